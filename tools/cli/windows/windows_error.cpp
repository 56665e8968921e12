/*
 * Turns a Windows error code into the system's message followed by the number, converted to the
 * ANSI code page.
 */
#include "tools/cli/windows/windows_error.h"

#include <memory>

#include "platform/platform.h"

namespace qvignition::cli {

namespace {
// FormatMessageW allocates the buffer itself here, and such a buffer has to be released with
// LocalFree.
struct LocalFreer {
    void operator()(wchar_t* text) const { LocalFree(text); }
};
}  // namespace

std::string WindowsErrorText(DWORD error) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // Owned before the early return, so both ways out free it; a null pointer is not passed to the
    // deleter.
    const std::unique_ptr<wchar_t, LocalFreer> owned(buffer);
    const std::string number = "error " + std::to_string(error);
    if (length == 0) return number;
    std::u16string text(reinterpret_cast<const char16_t*>(buffer), length);
    // System messages end in a full stop and a line break, which would split the caller's line.
    while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u' ' ||
                             text.back() == u'.')) {
        text.pop_back();
    }
    return platform::ToAnsiCodePage(text) + " (" + number + ")";
}

}  // namespace qvignition::cli
