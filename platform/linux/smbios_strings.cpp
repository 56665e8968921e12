/*
 * Checks a raw SMBIOS entry and cuts out its strings, and picks the instance number out of an
 * entry's folder name. The two functions share only the constants below. Either gives nothing
 * rather than a partial result.
 */
#include "platform/linux/smbios_strings.h"

#include <cstdint>

namespace qvignition::platform {

namespace {
constexpr uint8_t kOptionsType = 12;
constexpr size_t kHeaderBytes = 4;     // type, length, handle
constexpr size_t kFormattedBytes = 5;  // the header and the string count
constexpr size_t kCountOffset = 4;
constexpr char kPrefix[] = "12-";
}  // namespace

std::optional<std::vector<std::string>> ParseSmbiosOptions(const std::string& raw) {
    if (raw.size() < kFormattedBytes) return std::nullopt;
    const auto length = static_cast<uint8_t>(raw[1]);
    if (static_cast<uint8_t>(raw[0]) != kOptionsType || length < kFormattedBytes ||
        length > raw.size()) {
        return std::nullopt;
    }
    static_assert(kCountOffset >= kHeaderBytes);
    const auto count = static_cast<uint8_t>(raw[kCountOffset]);
    std::vector<std::string> strings;
    // The strings start where the formatted area ends. With length 5, count 2 and "A", NUL, "BC",
    // NUL after it, the ends found are 6 and 9.
    size_t at = length;
    while (strings.size() < count) {
        const size_t end = raw.find('\0', at);
        // A string must end before the data does, and an empty one ends the set.
        if (end == std::string::npos || end == at) return std::nullopt;
        strings.push_back(raw.substr(at, end - at));
        at = end + 1;
    }
    return strings;
}

std::optional<unsigned long> SmbiosOptionsInstance(const std::string& name) {
    const std::string prefix = kPrefix;
    if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size()) {
        return std::nullopt;
    }
    unsigned long instance = 0;
    for (size_t at = prefix.size(); at < name.size(); ++at) {
        // The bound is tested before multiplying, so a 64-bit instance cannot wrap. "12-03" gives
        // 3.
        if (name[at] < '0' || name[at] > '9' || instance > 0xFFFFFFFFul) return std::nullopt;
        instance = instance * 10 + static_cast<unsigned long>(name[at] - '0');
    }
    return instance;
}

}  // namespace qvignition::platform
