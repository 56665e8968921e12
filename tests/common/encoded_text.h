// Texts as editors and shells save them: UTF-16 and UTF-32 in either byte
// order, with or without a byte-order mark.
#pragma once

#include <string>

namespace qvignition::test {

enum class ByteOrder { Little, Big };

// `units` (UTF-16 units, or UTF-32 characters) `width` bytes each; a leading
// byte-order mark when `withMark`.
inline std::string Encoded(const std::u32string& units, size_t width, ByteOrder order,
                           bool withMark) {
    std::string bytes;
    const auto append = [&](char32_t unit) {
        for (size_t byte = 0; byte < width; ++byte) {
            const size_t shift = 8 * (order == ByteOrder::Little ? byte : width - 1 - byte);
            bytes += static_cast<char>((unit >> shift) & 0xFF);
        }
    };
    if (withMark) append(U'\xFEFF');
    for (const char32_t unit : units) append(unit);
    return bytes;
}

inline std::string Utf16(const std::u16string& text, ByteOrder order, bool withMark = true) {
    return Encoded(std::u32string(text.begin(), text.end()), 2, order, withMark);
}

inline std::string Utf32(const std::u32string& text, ByteOrder order, bool withMark = true) {
    return Encoded(text, 4, order, withMark);
}

}  // namespace qvignition::test
