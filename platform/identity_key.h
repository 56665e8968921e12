// Where and how the board identity is cached: two REG_SZ values under this key
// of HKEY_LOCAL_MACHINE, in the 64-bit registry view. Installers, the tools and
// the tests rely on these exact names and sizes, so they are defined here once,
// for every backend.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvignition::platform {

inline constexpr char16_t kIdentityKey[] = u"SOFTWARE\\VELK";
inline constexpr char16_t kIdentityNameValue[] = u"SystemConfiguration";
inline constexpr char16_t kIdentitySerialValue[] = u"SerialNumber";

// The registry type of the values as the library stores them: REG_SZ.
inline constexpr uint32_t kRegistryString = 1;

// The two values of the identity cache.
enum class IdentityValue { Name, Serial };

struct IdentityValueLayout {
    const char16_t* name;  // the value's name under kIdentityKey
    // It is read through a zero-filled buffer of this many bytes: a longer
    // value cannot be read.
    uint32_t readBytes;
    // It is stored as this many bytes: the text, then NUL units.
    uint32_t storedBytes;
};

constexpr IdentityValueLayout LayoutOf(IdentityValue value) {
    return value == IdentityValue::Name ? IdentityValueLayout{kIdentityNameValue, 22, 20}
                                        : IdentityValueLayout{kIdentitySerialValue, 4, 2};
}

// The units a value is stored from: the text's first units up to the stored
// size, NUL units after them, and one NUL unit more beyond the stored bytes.
inline std::vector<char16_t> StoredUnits(IdentityValue value, const std::u16string& text) {
    std::vector<char16_t> units(LayoutOf(value).storedBytes / sizeof(char16_t) + 1, u'\0');
    text.copy(units.data(), units.size() - 1);
    return units;
}

}  // namespace qvignition::platform
