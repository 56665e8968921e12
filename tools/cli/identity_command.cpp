#include "tools/cli/identity_command.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "identity/board_identity.h"
#include "platform/platform.h"
#include "tools/cli/report.h"

namespace qvignition::cli {

namespace {

using platform::IdentityValue;
using platform::StoredValueFault;

const char* TypeName(uint32_t type) {
    // The registry's value types by number.
    switch (type) {
        case platform::kRegistryString:
            return "REG_SZ";
        case 2:
            return "REG_EXPAND_SZ";
        case 3:
            return "REG_BINARY";
        case 4:
            return "REG_DWORD";
        case 7:
            return "REG_MULTI_SZ";
        case 11:
            return "REG_QWORD";
        default:
            return nullptr;
    }
}

// The bytes as UTF-16 text up to the first NUL unit, in the ANSI code page.
std::string TextOf(const std::vector<uint8_t>& bytes) {
    std::u16string units;
    for (size_t at = 0; at + 1 < bytes.size(); at += 2) {
        const char16_t unit = static_cast<char16_t>(bytes[at] | bytes[at + 1] << 8);
        if (unit == u'\0') break;
        units += unit;
    }
    return platform::ToAnsiCodePage(units);
}

void PrintValue(IdentityValue value, const platform::StoredValue& stored, std::ostream& out) {
    out << "  " << platform::ToAnsiCodePage(platform::LayoutOf(value).name) << ": ";
    if (stored.fault != StoredValueFault::None) {
        out << "missing\n";
        return;
    }
    if (const char* typeName = TypeName(stored.type)) {
        out << typeName;
    } else {
        out << "type " << stored.type;
    }
    out << ", " << Counted(stored.bytes.size(), "byte", "bytes") << ", as text "
        << Quoted(TextOf(stored.bytes)) << "\n    bytes:";
    for (const uint8_t byte : stored.bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", byte);
        out << hex;
    }
    out << "\n";
}

void PrintCache(const char* when, std::ostream& out) {
    out << "registry cache " << CacheKeyName() << " (64-bit view), " << when << ":";
    const platform::StoredValue name = platform::ReadStoredIdentityValue(IdentityValue::Name);
    if (name.fault == StoredValueFault::KeyMissing ||
        name.fault == StoredValueFault::AccessDenied) {
        out << " the key does not exist or cannot be opened\n";
        return;
    }
    out << "\n";
    PrintValue(IdentityValue::Name, name, out);
    PrintValue(IdentityValue::Serial, platform::ReadStoredIdentityValue(IdentityValue::Serial),
               out);
}

}  // namespace

bool RunIdentity(std::ostream& out) {
    PrintCache("as the library finds it", out);

    char name[kBoardNameBufferSize] = {};
    char serial[kBoardSerialBufferSize] = {};
    std::vector<std::string> boardStrings;
    const IdentitySource source = ReadBoardIdentity(name, serial, &boardStrings);
    out << "board identity: ";
    PrintIdentity(std::string(name, strnlen(name, sizeof name)),
                  std::string(serial, strnlen(serial, sizeof serial)), source, boardStrings, "  ",
                  out);
    if (source == IdentitySource::Derived) PrintCache("after the derivation", out);
    return source != IdentitySource::Unavailable;
}

}  // namespace qvignition::cli
