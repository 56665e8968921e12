// The UTF-8 form of one Unicode code point, for the converters of every layer
// (the fake platform's, the tools' reading of UTF-16 files). A leaf: it
// includes nothing of the project.
#pragma once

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

}  // namespace qvignition::text
