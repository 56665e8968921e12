// Text on Linux: every narrow text is UTF-8, whatever the locale, so a service
// in the C locale and a tool in a UTF-8 terminal convert alike.
#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/platform.h"
#include "text/utf8.h"

namespace qvignition::platform {

namespace {

constexpr char16_t kReplacement = u'\uFFFD';

bool IsHighSurrogate(uint32_t unit) {
    return unit >= 0xD800 && unit < 0xDC00;
}
bool IsLowSurrogate(uint32_t unit) {
    return unit >= 0xDC00 && unit < 0xE000;
}

// The character whose units start at `at`, and how many units it takes; a
// lone surrogate gives nothing.
std::optional<uint32_t> CodePointAt(const char16_t* units, size_t size, size_t& at) {
    const uint32_t unit = units[at++];
    if (IsHighSurrogate(unit) && at < size && IsLowSurrogate(units[at])) {
        return 0x10000 + ((unit - 0xD800) << 10) + (units[at++] - 0xDC00);
    }
    if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) return std::nullopt;
    return unit;
}

// The character whose bytes start at `at`, moving `at` past it; nothing, with
// `at` past one byte, when the bytes there start no valid sequence.
std::optional<uint32_t> DecodeAt(const char* bytes, size_t size, size_t& at) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    size_t length;
    uint32_t codePoint;
    uint32_t least;
    if (lead < 0x80) {
        ++at;
        return lead;
    } else if (lead >= 0xC2 && lead < 0xE0) {
        length = 2, codePoint = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        length = 3, codePoint = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead < 0xF5) {
        length = 4, codePoint = lead & 0x07, least = 0x10000;
    } else {
        ++at;
        return std::nullopt;
    }
    if (size - at < length) {
        ++at;
        return std::nullopt;
    }
    for (size_t next = 1; next < length; ++next) {
        const auto byte = static_cast<unsigned char>(bytes[at + next]);
        if ((byte & 0xC0) != 0x80) {
            ++at;
            return std::nullopt;
        }
        codePoint = codePoint << 6 | (byte & 0x3Fu);
    }
    if (codePoint < least || codePoint > 0x10FFFF || IsHighSurrogate(codePoint) ||
        IsLowSurrogate(codePoint)) {
        ++at;
        return std::nullopt;
    }
    at += length;
    return codePoint;
}

void AppendUnits(uint32_t codePoint, std::u16string& out) {
    if (codePoint < 0x10000) {
        out += static_cast<char16_t>(codePoint);
    } else {
        out += static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
        out += static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
    }
}

}  // namespace

std::string ToUtf8(const std::u16string& text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        text::AppendUtf8(CodePointAt(text.data(), text.size(), at).value_or(kReplacement), out);
    }
    return out;
}

std::u16string FromUtf8(const std::string& text) {
    std::u16string out;
    for (size_t at = 0; at < text.size();) {
        AppendUnits(DecodeAt(text.data(), text.size(), at).value_or(kReplacement), out);
    }
    return out;
}

std::string ToAnsiCodePage(const std::u16string& text) {
    return ToUtf8(text);
}

std::u16string FromAnsiCodePage(const std::string& text) {
    return FromUtf8(text);
}

// As wcstombs: a character that no longer fits ends the text, unterminated.
size_t WideToNarrow(char* out, const char16_t* text, size_t size) {
    const size_t units = std::char_traits<char16_t>::length(text);
    size_t written = 0;
    for (size_t at = 0; at < units;) {
        const std::optional<uint32_t> codePoint = CodePointAt(text, units, at);
        if (!codePoint) return SIZE_MAX;
        std::string bytes;
        text::AppendUtf8(*codePoint, bytes);
        if (written + bytes.size() > size) return written;
        std::memcpy(out + written, bytes.data(), bytes.size());
        written += bytes.size();
    }
    if (written < size) out[written] = '\0';
    return written;
}

// As mbstowcs: a character whose units no longer fit ends the text, unterminated.
size_t NarrowToWide(char16_t* out, const char* text, size_t size) {
    const size_t bytes = std::strlen(text);
    size_t written = 0;
    for (size_t at = 0; at < bytes;) {
        const std::optional<uint32_t> codePoint = DecodeAt(text, bytes, at);
        if (!codePoint) return SIZE_MAX;
        std::u16string units;
        AppendUnits(*codePoint, units);
        if (written + units.size() > size) return written;
        units.copy(out + written, units.size());
        written += units.size();
    }
    if (written < size) out[written] = u'\0';
    return written;
}

}  // namespace qvignition::platform
