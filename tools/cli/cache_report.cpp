/*
 * Explains in words how the library treats the cached name and serial. ReadStoredCache fetches
 * both raw values, and CacheNotes turns them into notes: a fault of the key ends the report,
 * otherwise JudgeCachedValue rules on the name and, if that is usable, on the serial. The wording
 * follows Names(), since the cache may be a registry key, whose values can carry a terminator, or
 * files, whose values have none.
 */
#include "tools/cli/cache_report.h"

#include "platform/identity_key.h"
#include "tools/cli/report.h"

namespace qvignition::cli {

namespace {

using platform::IdentityValue;
using platform::LayoutOf;
using platform::StoredValue;
using platform::StoredValueFault;

// The longest text the library reads for `value`: in the registry with and
// without the terminator that `reg add` and installers store; in a file of
// the cache, which has none, counted in the UTF-16 units of its text.
std::string Limits(IdentityValue value) {
    // The limit is kept in bytes and reported in UTF-16 units. Were readBytes 22, that would be 11
    // units: ten characters and a terminator in the registry, or 11 characters without one.
    const uint32_t units = LayoutOf(value).readBytes / sizeof(char16_t);
    const std::string what = value == IdentityValue::Name ? "a name" : "a serial";
    if (!Names().terminatedValues) {
        return what + " is at most " + Counted(units, "character", "characters") +
               ", counted in UTF-16 units";
    }
    return what + " is at most " + Counted(units - 1, "character", "characters") +
           " when stored with its terminator (as reg add stores it), " + std::to_string(units) +
           " only without one";
}

}  // namespace

std::string CachedValueName(IdentityValue value) {
    return platform::ToAnsiCodePage(LayoutOf(value).name);
}

std::string RegistryTypeName(uint32_t type) {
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
            return "type " + std::to_string(type);
    }
}

std::string StoredText(const std::vector<uint8_t>& bytes) {
    std::u16string units;
    // Units are put together low byte first, so 41 00 gives U+0041. The bound needs a whole pair,
    // so an odd last byte is dropped: 41 00 42 gives "A", and empty input gives empty text.
    for (size_t at = 0; at + 1 < bytes.size(); at += 2) {
        const char16_t unit = static_cast<char16_t>(bytes[at] | bytes[at + 1] << 8);
        if (unit == u'\0') break;
        units += unit;
    }
    return platform::ToAnsiCodePage(units);
}

std::string CacheKeyNote(StoredValueFault fault) {
    switch (fault) {
        case StoredValueFault::KeyMissing:
            return std::string("the ") + Names().cacheHolder + " does not exist";
        case StoredValueFault::AccessDenied:
            return std::string("the ") + Names().cacheHolder +
                   " cannot be opened for reading (access denied)";
        // A missing value means the key itself could be opened, so it gives no note here;
        // CacheNotes takes the empty string as leave to judge the values.
        case StoredValueFault::None:
        case StoredValueFault::ValueMissing:
            break;
    }
    return std::string();
}

CachedValueVerdict JudgeCachedValue(IdentityValue value, const StoredValue& stored) {
    // Every fault reads as "missing" here, even a key that could not be opened, so a caller has to
    // rule out key faults with CacheKeyNote first.
    if (stored.fault != StoredValueFault::None) return {false, "missing"};
    const uint32_t readBytes = LayoutOf(value).readBytes;
    // A value of exactly readBytes still fits. Size is tested before type, so an overlong value is
    // rejected whatever its type.
    if (stored.bytes.size() > readBytes) {
        // A file of the cache is counted in characters, a registry value in bytes.
        const std::string held = Names().terminatedValues
                                     ? std::to_string(stored.bytes.size()) +
                                           " bytes, more than the " + std::to_string(readBytes) +
                                           " bytes the library reads it through"
                                     : std::to_string(stored.bytes.size() / sizeof(char16_t)) +
                                           " characters, more than the library reads";
        return {false, "not used: it holds " + held + "; " + Limits(value)};
    }
    // A wrong type does not make the value unusable: the verdict stays used and only carries a
    // note.
    if (stored.type != platform::kRegistryString) {
        return {true, "not REG_SZ but " + RegistryTypeName(stored.type) +
                          ": the library reads its bytes as UTF-16 text all the same"};
    }
    return {true, std::string()};
}

StoredCache ReadStoredCache() {
    return {platform::ReadStoredIdentityValue(IdentityValue::Name),
            platform::ReadStoredIdentityValue(IdentityValue::Serial)};
}

std::vector<std::string> CacheNotes(const StoredCache& cache) {
    // Only the name's fault is consulted for the key, as both values lie under the same one. When
    // the key cannot be read, its note replaces those of the values.
    const std::string keyNote = CacheKeyNote(cache.name.fault);
    if (!keyNote.empty()) return {CacheKeyName() + ": " + keyNote};
    std::vector<std::string> notes;
    // The effect is added only for a value that is not used; one that is read despite its type
    // gets its note alone, and a plain REG_SZ value adds nothing.
    const auto note = [&](IdentityValue value, const CachedValueVerdict& verdict,
                          const char* effect) {
        if (verdict.note.empty()) return;
        notes.push_back(CachedValueName(value) + " " + verdict.note + (verdict.used ? "" : effect));
    };
    const CachedValueVerdict name = JudgeCachedValue(IdentityValue::Name, cache.name);
    // Without the name the library derives both values and reads no serial.
    note(IdentityValue::Name, name, ", so the identity is derived from the board strings");
    if (name.used) {
        note(IdentityValue::Serial, JudgeCachedValue(IdentityValue::Serial, cache.serial),
             ", so the serial is empty");
    }
    return notes;
}

}  // namespace qvignition::cli
