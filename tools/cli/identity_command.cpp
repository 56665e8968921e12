#include "tools/cli/identity_command.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "identity/board_identity.h"
#include "platform/platform.h"
#include "tools/cli/cache_report.h"
#include "tools/cli/library_output.h"
#include "tools/cli/report.h"

namespace qvignition::cli {

namespace {

using platform::IdentityValue;
using platform::StoredValueFault;

void PrintValue(IdentityValue value, const platform::StoredValue& stored, std::ostream& out) {
    out << "  " << platform::ToAnsiCodePage(platform::LayoutOf(value).name) << ": ";
    if (stored.fault != StoredValueFault::None) {
        out << "missing\n";
        return;
    }
    out << RegistryTypeName(stored.type) << ", " << Counted(stored.bytes.size(), "byte", "bytes")
        << ", as text " << Quoted(StoredText(stored.bytes)) << "\n    bytes:";
    for (const uint8_t byte : stored.bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", byte);
        out << hex;
    }
    out << "\n";
    const std::string note = JudgeCachedValue(value, stored).note;
    if (!note.empty()) out << "    " << note << "\n";
}

void PrintCache(const char* when, std::ostream& out) {
    out << "registry cache " << CacheKeyName() << " (64-bit view), " << when << ":";
    const StoredCache cache = ReadStoredCache();
    const std::string keyNote = CacheKeyNote(cache.name.fault);
    if (!keyNote.empty()) {
        out << " " << keyNote << "\n";
        return;
    }
    out << "\n";
    PrintValue(IdentityValue::Name, cache.name, out);
    PrintValue(IdentityValue::Serial, cache.serial, out);
}

}  // namespace

bool RunIdentity(std::ostream& out) {
    PrintCache("as the library finds it", out);

    char name[kBoardNameBufferSize] = {};
    char serial[kBoardSerialBufferSize] = {};
    std::vector<std::string> boardStrings;
    IdentitySource source;
    {
        const LibraryOutputToStandardError redirect;
        source = ReadBoardIdentity(name, serial, &boardStrings);
    }
    out << "board identity: ";
    PrintIdentity(std::string(name, strnlen(name, sizeof name)),
                  std::string(serial, strnlen(serial, sizeof serial)), source, boardStrings, "  ",
                  out);
    if (source == IdentitySource::Derived) PrintCache("after the derivation", out);
    return source != IdentitySource::Unavailable;
}

}  // namespace qvignition::cli
