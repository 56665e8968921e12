#include "identity/board_identity.h"

#include <array>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace qvignition {

namespace {

using platform::IdentityValue;

// A derived name is the source's first ten characters, the serial its eleventh.
constexpr size_t kDerivedNameLength = 10;

// Converts cached text, writing at most one byte more than it has units.
void ConvertCachedText(char* out, const std::u16string& text) {
    platform::WideToNarrow(out, text.c_str(), text.size() + 1);
}

// Converts the narrow text with its terminator into zero-filled units and
// stores it. A failed store goes unreported: the identity is derived again
// next time.
void StoreDerivedValue(IdentityValue value, const char* text) {
    std::array<char16_t, kDerivedNameLength + 1> units{};
    platform::NarrowToWide(units.data(), text, std::strlen(text) + 1);
    platform::StoreIdentityValue(value, units.data());
}

}  // namespace

IdentitySource ReadBoardIdentity(char* name, char* serial, std::vector<std::string>* boardStrings,
                                 console::LineSink& lines) {
    if (boardStrings) boardStrings->clear();

    std::u16string cachedName;
    if (platform::ReadIdentityValue(IdentityValue::Name, cachedName)) {
        // A serial that cannot be read stays empty; the name alone is enough.
        std::u16string cachedSerial;
        platform::ReadIdentityValue(IdentityValue::Serial, cachedSerial);
        ConvertCachedText(name, cachedName);
        ConvertCachedText(serial, cachedSerial);
        return IdentitySource::Registry;
    }

    std::vector<std::string> ownStrings;
    auto& strings = boardStrings ? *boardStrings : ownStrings;
    platform::QueryConfigOptions(strings, lines);
    // Nothing to derive from; caching an empty identity would keep it for good.
    if (strings.empty()) return IdentitySource::Unavailable;
    const std::string& source =
        strings.size() >= 2 && strings[1].size() >= 2 ? strings[1] : strings[0];
    if (source.empty()) return IdentitySource::Unavailable;
    source.copy(name, kDerivedNameLength);
    if (source.size() > kDerivedNameLength) serial[0] = source[kDerivedNameLength];

    StoreDerivedValue(IdentityValue::Name, name);
    StoreDerivedValue(IdentityValue::Serial, serial);
    return IdentitySource::Derived;
}

}  // namespace qvignition
