#include "tools/common/text_encoding.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "text/utf8.h"

namespace qvignition::tools {

namespace {

// How many characters at the start a text without a byte-order mark is judged by.
constexpr size_t kCharactersJudged = 4;

// The length is passed because some marks contain NUL bytes, which would end a C string early. A
// text shorter than the mark compares unequal.
bool StartsWith(const std::string& bytes, const char* prefix, size_t length) {
    return bytes.compare(0, length, prefix, length) == 0;
}

// True when each of the first characters (of `unit` bytes) has its one
// nonzero byte at `place` and NUL bytes elsewhere. The text must hold one
// character at least.
bool NulBytesAround(const std::string& bytes, size_t unit, size_t place) {
    // A short text is judged by the whole characters it has: 7 bytes in units of 2 give 3, and the
    // odd byte is ignored.
    const size_t characters = std::min(kCharactersJudged, bytes.size() / unit);
    if (characters == 0) return false;
    for (size_t character = 0; character < characters; ++character) {
        for (size_t byte = 0; byte < unit; ++byte) {
            const bool nul = bytes[character * unit + byte] == '\0';
            // One byte out of pattern decides: a NUL at `place`, or a nonzero byte anywhere else
            // in the character.
            if (nul == (byte == place)) return false;
        }
    }
    return true;
}

std::string Hex(uint32_t unit) {
    // Room for "0x", four digits and the NUL: callers pass single UTF-16 units, at most 0xFFFF.
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(unit));
    return text;
}

bool IsHighSurrogate(uint32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(uint32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

TextEncoding DetectEncoding(const std::string& bytes) {
    // UTF-32 LE's mark begins with UTF-16 LE's: it is tried first.
    if (StartsWith(bytes, "\xFF\xFE\0\0", 4)) return TextEncoding::Utf32LeWithBom;
    if (StartsWith(bytes, "\0\0\xFE\xFF", 4)) return TextEncoding::Utf32BeWithBom;
    if (StartsWith(bytes, "\xEF\xBB\xBF", 3)) return TextEncoding::Utf8WithBom;
    if (StartsWith(bytes, "\xFF\xFE", 2)) return TextEncoding::Utf16LeWithBom;
    if (StartsWith(bytes, "\xFE\xFF", 2)) return TextEncoding::Utf16BeWithBom;
    // Without a mark this works only while the characters judged lie between 0x01 and 0xFF: {" in
    // UTF-16 LE is 7B 00 22 00. A text that opens with others, or an empty one, falls through to
    // Utf8.
    if (NulBytesAround(bytes, 4, 0)) return TextEncoding::Utf32LeWithoutBom;
    if (NulBytesAround(bytes, 4, 3)) return TextEncoding::Utf32BeWithoutBom;
    if (NulBytesAround(bytes, 2, 0)) return TextEncoding::Utf16LeWithoutBom;
    if (NulBytesAround(bytes, 2, 1)) return TextEncoding::Utf16BeWithoutBom;
    return TextEncoding::Utf8;
}

bool IsUtf8(TextEncoding encoding) {
    return encoding == TextEncoding::Utf8 || encoding == TextEncoding::Utf8WithBom;
}

bool IsUtf16WithBom(TextEncoding encoding) {
    return encoding == TextEncoding::Utf16LeWithBom || encoding == TextEncoding::Utf16BeWithBom;
}

std::string EncodingName(TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::Utf8:
            return "UTF-8";
        case TextEncoding::Utf8WithBom:
            return "UTF-8 with a BOM";
        case TextEncoding::Utf16LeWithBom:
            return "UTF-16 LE with a BOM";
        case TextEncoding::Utf16BeWithBom:
            return "UTF-16 BE with a BOM";
        case TextEncoding::Utf16LeWithoutBom:
            return "UTF-16 LE without a BOM";
        case TextEncoding::Utf16BeWithoutBom:
            return "UTF-16 BE without a BOM";
        case TextEncoding::Utf32LeWithBom:
            return "UTF-32 LE with a BOM";
        case TextEncoding::Utf32BeWithBom:
            return "UTF-32 BE with a BOM";
        case TextEncoding::Utf32LeWithoutBom:
            return "UTF-32 LE without a BOM";
        case TextEncoding::Utf32BeWithoutBom:
            return "UTF-32 BE without a BOM";
    }
    return "UTF-8";
}

std::string DescribeEncoding(TextEncoding encoding) {
    const std::string name = EncodingName(encoding);
    switch (encoding) {
        case TextEncoding::Utf16LeWithoutBom:
            return "looks like " + name + " (a NUL byte after each of its first characters)";
        case TextEncoding::Utf16BeWithoutBom:
            return "looks like " + name + " (a NUL byte before each of its first characters)";
        case TextEncoding::Utf32LeWithoutBom:
            return "looks like " + name + " (three NUL bytes after each of its first characters)";
        case TextEncoding::Utf32BeWithoutBom:
            return "looks like " + name + " (three NUL bytes before each of its first characters)";
        default:
            return "is " + name;
    }
}

Utf8Conversion ConvertUtf16ToUtf8(const std::string& bytes, TextEncoding encoding) {
    const bool bigEndian = encoding == TextEncoding::Utf16BeWithBom;
    const auto unitAt = [&](size_t at) {
        const auto first = static_cast<unsigned char>(bytes[at]);
        const auto second = static_cast<unsigned char>(bytes[at + 1]);
        return static_cast<uint32_t>(bigEndian ? first << 8 | second : second << 8 | first);
    };
    Utf8Conversion conversion;
    conversion.text.reserve(bytes.size() * 3 / 2);
    DecodingFault place;  // of the next character
    size_t at = 2;        // past the byte-order mark
    for (; at + 1 < bytes.size(); at += 2) {
        uint32_t codePoint = unitAt(at);
        if (IsHighSurrogate(codePoint)) {
            const bool paired = at + 3 < bytes.size() && IsLowSurrogate(unitAt(at + 2));
            if (!paired) {
                place.rule = "the high surrogate " + Hex(codePoint) +
                             " is not followed by a low one (0xDC00..0xDFFF): it is no character";
                conversion.fault = place;
                return conversion;
            }
            at += 2;
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (unitAt(at) - 0xDC00);
        } else if (IsLowSurrogate(codePoint)) {
            place.rule = "the low surrogate " + Hex(codePoint) +
                         " follows no high one (0xD800..0xDBFF): it is no character";
            conversion.fault = place;
            return conversion;
        }
        text::AppendUtf8(codePoint, conversion.text);
        if (codePoint == '\n') {
            ++place.line;
            place.column = 1;
        } else {
            ++place.column;
        }
    }
    if (at < bytes.size()) {
        place.rule = "the text ends in a single byte, half a UTF-16 character";
        conversion.fault = place;
    }
    return conversion;
}

CharacterColumns::CharacterColumns(const std::string& utf8) {
    for (size_t at = 0; at < utf8.size(); ++at) {
        // Continuation bytes have the form 10xxxxxx. Their indexes are stored in ascending order,
        // which the binary searches below depend on.
        if ((static_cast<unsigned char>(utf8[at]) & 0xC0) == 0x80) continuations_.push_back(at);
    }
}

// Bytes less continuation bytes gives the characters that start in the range. For "aéb" (61 C3 A9
// 62) the only continuation is at 2, so [0, 4) holds 4 - 1 = 3 characters. `begin` must not be
// greater than `end`.
size_t CharacterColumns::CharactersBetween(size_t begin, size_t end) const {
    const auto first = std::lower_bound(continuations_.begin(), continuations_.end(), begin);
    const auto last = std::lower_bound(first, continuations_.end(), end);
    return end - begin - static_cast<size_t>(last - first);
}

}  // namespace qvignition::tools
