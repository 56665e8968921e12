#include "platform/linux/identity_text.h"

#include <vector>

#include "platform/platform.h"

namespace qvignition::platform {

std::u16string IdentityFileUnits(std::string bytes) {
    if (!bytes.empty() && bytes.back() == '\n') bytes.pop_back();
    return FromUtf8(bytes);
}

std::optional<std::u16string> IdentityValueRead(IdentityValue value, const std::u16string& units) {
    if (units.size() * sizeof(char16_t) > LayoutOf(value).readBytes) return std::nullopt;
    return units.substr(0, units.find(u'\0'));
}

std::string IdentityFileBytes(IdentityValue value, const std::u16string& text) {
    std::u16string stored(StoredUnits(value, text).data());
    // A character cut in two at the stored size is not stored in half: UTF-8
    // has no half, and its replacement would read back as another name.
    if (!stored.empty() && stored.back() >= 0xD800 && stored.back() < 0xDC00) stored.pop_back();
    return ToUtf8(stored) + "\n";
}

}  // namespace qvignition::platform
