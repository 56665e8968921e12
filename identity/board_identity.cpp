#include "identity/board_identity.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "identity/config_query.h"
#include "platform/identity_key.h"
#include "platform/platform.h"

namespace qvignition {

namespace {

using platform::kIdentityKey;
constexpr const char16_t* kNameValue = platform::kIdentityNameValue;
constexpr const char16_t* kSerialValue = platform::kIdentitySerialValue;

// Always the 64-bit view, also from a 32-bit process.
constexpr uint32_t kReadRights = 0x0001 | 0x0100;    // KEY_QUERY_VALUE | KEY_WOW64_64KEY
constexpr uint32_t kWriteRights = 0xF003F | 0x0100;  // KEY_ALL_ACCESS | KEY_WOW64_64KEY

// The cache is read through buffers of 22 and 4 bytes.
constexpr size_t kCachedNameUnits = 11;
constexpr size_t kCachedSerialUnits = 2;
// A derived name is the source's first ten characters, the serial its eleventh.
constexpr size_t kDerivedNameLength = 10;
constexpr uint32_t kStoredNameBytes = 20;
constexpr uint32_t kStoredSerialBytes = 2;

// Opens the key, reads `valueName` into the first `maxUnits` units of the
// zero-filled `units` and closes the key. On failure the units are zero again.
bool ReadCachedValue(const char16_t* valueName, char16_t* units, size_t maxUnits) {
    const auto key = platform::OpenLocalMachineKey(kIdentityKey, kReadRights);
    const auto size = static_cast<uint32_t>(maxUnits * sizeof(char16_t));
    if (key && platform::QueryRegistryValue(key, valueName, units, size)) return true;
    // A value too large for the buffer may leave part of itself behind.
    std::fill_n(units, maxUnits, u'\0');
    return false;
}

// Converts terminated UTF-16 text, writing at most one byte more than it has units.
void ConvertCachedText(char* out, const char16_t* text) {
    platform::WideToNarrow(out, text, std::char_traits<char16_t>::length(text) + 1);
}

// Converts the narrow text with its terminator into zero-filled units, so that the
// units after a short text are NUL, and stores the first `byteCount` bytes.
void StoreDerivedValue(const char16_t* valueName, const char* text, uint32_t byteCount) {
    std::array<char16_t, kDerivedNameLength + 1> units{};
    platform::NarrowToWide(units.data(), text, std::strlen(text) + 1);
    StoreIdentityValue(valueName, units.data(), byteCount);
}

}  // namespace

IdentitySource ReadBoardIdentity(char* name, char* serial, std::vector<std::string>* boardStrings) {
    if (boardStrings) boardStrings->clear();

    std::array<char16_t, kCachedNameUnits + 1> cachedName{};
    if (ReadCachedValue(kNameValue, cachedName.data(), kCachedNameUnits)) {
        // A serial that cannot be read stays empty; the name alone is enough.
        std::array<char16_t, kCachedSerialUnits + 1> cachedSerial{};
        ReadCachedValue(kSerialValue, cachedSerial.data(), kCachedSerialUnits);
        ConvertCachedText(name, cachedName.data());
        ConvertCachedText(serial, cachedSerial.data());
        return IdentitySource::Registry;
    }

    std::vector<std::string> ownStrings;
    auto& strings = boardStrings ? *boardStrings : ownStrings;
    QueryConfigOptions(strings);
    // Nothing to derive from; caching an empty identity would keep it for good.
    if (strings.empty()) return IdentitySource::Unavailable;
    const std::string& source =
        strings.size() >= 2 && strings[1].size() >= 2 ? strings[1] : strings[0];
    if (source.empty()) return IdentitySource::Unavailable;
    source.copy(name, kDerivedNameLength);
    if (source.size() > kDerivedNameLength) serial[0] = source[kDerivedNameLength];

    // A failed store goes unreported: the identity is derived again next time.
    StoreDerivedValue(kNameValue, name, kStoredNameBytes);
    StoreDerivedValue(kSerialValue, serial, kStoredSerialBytes);
    return IdentitySource::Derived;
}

bool StoreIdentityValue(const char16_t* valueName, const void* data, uint32_t byteCount) {
    const auto key = platform::OpenLocalMachineKey(kIdentityKey, kWriteRights);
    return key && platform::SetRegistryString(key, valueName, data, byteCount);
}

}  // namespace qvignition
