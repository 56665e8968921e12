// The bytes of the identity cache's values as the registry holds them, for the
// tests and benchmarks of every platform that set up or look into the cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvignition::harness {

// The UTF-16 units of `text` as bytes (each unit low byte first), with
// `nulUnits` NUL units after them.
inline std::vector<uint8_t> Utf16Bytes(const std::u16string& text, size_t nulUnits = 0) {
    std::vector<uint8_t> bytes;
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    bytes.insert(bytes.end(), nulUnits * sizeof(char16_t), 0);
    return bytes;
}

}  // namespace qvignition::harness
