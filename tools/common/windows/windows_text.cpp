/*
 * Converts between the UTF-16 of Windows calls and UTF-8, and words error codes. The platform
 * functions work on char16_t, while wchar_t on Windows is a separate type of the same 16 bits, so
 * the text is copied unit by unit between the two.
 */
#include "tools/common/windows/windows_text.h"

#include "platform/platform.h"
#include "profile/profile_location.h"
#include "tools/common/windows/unique_handle.h"

namespace qvignition::tools {

std::string Utf8(const std::wstring& text) {
    return platform::ToUtf8(std::u16string(text.begin(), text.end()));
}

std::wstring Wide(const std::string& utf8) {
    const std::u16string units = platform::FromUtf8(utf8);
    return std::wstring(units.begin(), units.end());
}

std::string WindowsErrorText(DWORD error) {
    wchar_t* text = nullptr;
    // Windows allocates the buffer, which owned frees. For an unknown code text stays null and
    // length 0, so only "error N" is returned.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    const UniqueLocal<wchar_t> owned(text);
    std::wstring words(text ? text : L"", length);
    // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "Access
    // is denied (error 5)".
    while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' ||
                              words.back() == L' ' || words.back() == L'.')) {
        words.pop_back();
    }
    const std::string code = "error " + std::to_string(error);
    return words.empty() ? code : Utf8(words) + " (" + code + ")";
}

std::wstring ExecutableFolder() {
    std::u16string path;
    if (!platform::ExecutablePath(path)) return std::wstring();
    const std::u16string folder = qvignition::ExecutableFolder(path);
    return std::wstring(folder.begin(), folder.end());
}

}  // namespace qvignition::tools
