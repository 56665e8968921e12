/*
 * Reports the board identity between two looks at its cache. The cache is read first, then the
 * identity, and the cache a second time only when the identity was derived, since deriving may
 * change what is stored. Both forms of the report, text and JSON, are made from these same
 * readings, and both take their verdict on a stored value from JudgeCachedValue.
 */
#include "tools/cli/identity_command.h"

#include <cstdio>
#include <cstring>
#include <optional>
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

// " 4B 00 45 00": each byte in hexadecimal after a blank.
std::string HexBytes(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (const uint8_t byte : bytes) {
        // Room for the blank, two digits and the terminating zero.
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", byte);
        text += hex;
    }
    return text;
}

void PrintValue(IdentityValue value, const platform::StoredValue& stored, std::ostream& out) {
    out << "  " << CachedValueName(value) << ": ";
    // Whatever the fault, the text says the same word, and the type and bytes are shown only for a
    // value without one.
    if (stored.fault != StoredValueFault::None) {
        out << "missing\n";
        return;
    }
    out << RegistryTypeName(stored.type) << ", " << Counted(stored.bytes.size(), "byte", "bytes")
        << ", as text " << Quoted(StoredText(stored.bytes))
        << "\n    bytes:" << HexBytes(stored.bytes) << "\n";
    const std::string note = JudgeCachedValue(value, stored).note;
    if (!note.empty()) out << "    " << note << "\n";
}

void PrintCache(const StoredCache& cache, const char* when, std::ostream& out) {
    out << Names().cache << " " << CacheKeyName() << Names().cacheView << ", " << when << ":";
    // The fault of the name value alone decides whether the key gets a note. With a note, neither
    // value is printed.
    const std::string keyNote = CacheKeyNote(cache.name.fault);
    if (!keyNote.empty()) {
        out << " " << keyNote << "\n";
        return;
    }
    out << "\n";
    PrintValue(IdentityValue::Name, cache.name, out);
    PrintValue(IdentityValue::Serial, cache.serial, out);
}

OrderedJson ValueJson(IdentityValue value, const platform::StoredValue& stored) {
    const bool present = stored.fault == StoredValueFault::None;
    const CachedValueVerdict verdict = JudgeCachedValue(value, stored);
    // Gives null for an absent value, so that the document has the same fields either way. The
    // argument is worked out before the choice, for an absent value too.
    const auto ifPresent = [present](OrderedJson field) { return present ? field : OrderedJson(); };
    // HexBytes starts with a blank, which the document drops: 4B 00 instead of a blank and 4B 00.
    // An empty text is kept apart, as substr(1) would throw on it.
    const std::string hex = HexBytes(stored.bytes);
    return {{"value", CachedValueName(value)},
            {"present", present},
            {"type", ifPresent(RegistryTypeName(stored.type))},
            {"byte_count", ifPresent(stored.bytes.size())},
            {"bytes", ifPresent(hex.empty() ? hex : hex.substr(1))},
            {"text", ifPresent(StoredText(stored.bytes))},
            {"read_bytes", platform::LayoutOf(value).readBytes},
            {"used", verdict.used},
            {"note", verdict.note.empty() ? OrderedJson() : OrderedJson(verdict.note)}};
}

OrderedJson CacheJson(const StoredCache& cache) {
    const std::string keyNote = CacheKeyNote(cache.name.fault);
    // Stays an empty array, not null, when the key has a note.
    OrderedJson values = OrderedJson::array();
    if (keyNote.empty()) {
        values.push_back(ValueJson(IdentityValue::Name, cache.name));
        values.push_back(ValueJson(IdentityValue::Serial, cache.serial));
    }
    return {{"key", CacheKeyName()},
            {"view", Names().cacheJsonView ? OrderedJson(Names().cacheJsonView) : OrderedJson()},
            {"readable", keyNote.empty()},
            {"note", keyNote.empty() ? OrderedJson() : OrderedJson(keyNote)},
            {"values", std::move(values)}};
}

}  // namespace

bool RunIdentity(const IdentityOptions& options, std::ostream& out) {
    // Must come before ReadBoardIdentity, which may store a derived identity; later, the report
    // would show the new values as the ones found.
    const StoredCache before = ReadStoredCache();
    char nameBuffer[kBoardNameBufferSize] = {};
    char serialBuffer[kBoardSerialBufferSize] = {};
    std::vector<std::string> boardStrings;
    IdentitySource source;
    {
        // The inner block ends the redirection before the report is written. Were it still in
        // force, a report on standard output would land on standard error.
        const LibraryOutputToStandardError redirect;
        source = ReadBoardIdentity(nameBuffer, serialBuffer, &boardStrings);
    }
    // strnlen stops at the buffer's end, so a text that fills the buffer without a terminating
    // zero is still read within bounds.
    const std::string name(nameBuffer, strnlen(nameBuffer, sizeof nameBuffer));
    const std::string serial(serialBuffer, strnlen(serialBuffer, sizeof serialBuffer));
    const bool derived = source == IdentitySource::Derived;
    // Empty unless the identity was derived: the JSON field is then null, and the text has no
    // second cache part.
    const std::optional<StoredCache> after =
        derived ? std::optional(ReadStoredCache()) : std::nullopt;
    if (options.json) {
        PrintJson({{"cache", CacheJson(before)},
                   {"identity", IdentityJson(name, serial, source, boardStrings)},
                   {"cache_after_derivation", after ? CacheJson(*after) : OrderedJson()},
                   {"found", source != IdentitySource::Unavailable}},
                  out);
    } else {
        PrintCache(before, "as the library finds it", out);
        out << "board identity: ";
        PrintIdentity(name, serial, source, boardStrings, "  ", out);
        if (after) PrintCache(*after, "after the derivation", out);
    }
    // A cache that is missing or unusable does not fail the command as long as an identity was
    // found.
    return source != IdentitySource::Unavailable;
}

}  // namespace qvignition::cli
