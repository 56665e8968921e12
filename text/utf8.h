// The UTF-8 form of one Unicode code point, for the converters of every layer
// (the fake platform's, the tools' reading of UTF-16 files), and the code
// points of a UTF-8 text. A leaf: it includes nothing of the project.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvignition::text {

// Appends `codePoint` (at most U+10FFFF; a caller that pairs surrogates passes
// the character they make) to `text` in one to four bytes.
inline void AppendUtf8(uint32_t codePoint, std::string& text) {
    if (codePoint < 0x80) {
        text += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        text += static_cast<char>(0xC0 | (codePoint >> 6));
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        text += static_cast<char>(0xE0 | (codePoint >> 12));
        text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (codePoint >> 18));
        text += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// One character of a UTF-8 text: its code point and how many bytes it takes.
struct Utf8Character {
    uint32_t codePoint = 0;
    size_t length = 1;
};

// The character that starts at byte `at` of `text`, which is valid UTF-8 (as
// the JSON reader gives a string).
inline Utf8Character Utf8CharacterAt(const std::string& text, size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The lead byte keeps 7, 5, 4 or 3 bits of the code point, each later byte 6.
    uint32_t codePoint = length == 1 ? lead : lead & (0x7Fu >> length);
    for (size_t next = at + 1; next < at + length && next < text.size(); ++next) {
        codePoint = codePoint << 6 | (static_cast<unsigned char>(text[next]) & 0x3Fu);
    }
    return {codePoint, length};
}

}  // namespace qvignition::text
