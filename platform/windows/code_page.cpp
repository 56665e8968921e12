// Text conversion: the system ANSI code page, UTF-8, and the process's current
// locale.
#include <windows.h>

#include <cstdlib>

#include "platform/platform.h"
#include "platform/windows/wide.h"

namespace qvignition::platform {

namespace {

// Both conversions ask for the size first, then convert.
std::string Encode(UINT codePage, const std::u16string& text) {
    // WideCharToMultiByte fails on a source length of zero, so an empty text gets its answer here.
    if (text.empty()) return std::string();
    const int units = static_cast<int>(text.size());
    // The length is passed explicitly, so a NUL inside the text is converted like any other unit
    // and no terminator is counted. In UTF-8 the single unit U+00E9 gives 2 bytes here.
    const int bytes =
        WideCharToMultiByte(codePage, 0, Wide(text.c_str()), units, nullptr, 0, nullptr, nullptr);
    // A count of 0 means the conversion failed; the result is then an empty string, the same as
    // for empty input.
    std::string out(bytes > 0 ? bytes : 0, '\0');
    if (bytes > 0) {
        WideCharToMultiByte(codePage, 0, Wide(text.c_str()), units, out.data(), bytes, nullptr,
                            nullptr);
    }
    return out;
}

std::u16string Decode(UINT codePage, const std::string& text) {
    if (text.empty()) return std::u16string();
    const int bytes = static_cast<int>(text.size());
    // Counts UTF-16 units, not characters: a four-byte UTF-8 sequence gives 2, a surrogate pair.
    const int units = MultiByteToWideChar(codePage, 0, text.data(), bytes, nullptr, 0);
    std::u16string out(units > 0 ? units : 0, u'\0');
    if (units > 0) {
        MultiByteToWideChar(codePage, 0, text.data(), bytes, Wide(out.data()), units);
    }
    return out;
}

}  // namespace

std::string ToAnsiCodePage(const std::u16string& text) {
    return Encode(CP_ACP, text);
}

std::u16string FromAnsiCodePage(const std::string& text) {
    return Decode(CP_ACP, text);
}

std::string ToUtf8(const std::u16string& text) {
    return Encode(CP_UTF8, text);
}

std::u16string FromUtf8(const std::string& text) {
    return Decode(CP_UTF8, text);
}

size_t WideToNarrow(char* out, const char16_t* text, size_t size) {
    // No terminator is written when the converted text fills all `size` bytes, so the caller must
    // end the text itself.
    return wcstombs(out, Wide(text), size);
}

size_t NarrowToWide(char16_t* out, const char* text, size_t size) {
    return mbstowcs(Wide(out), text, size);
}

}  // namespace qvignition::platform
