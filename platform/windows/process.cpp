/*
 * Supplies the Win32 and C runtime services for finding the running executable, reading a file
 * whole and converting between UTF-16 and narrow text. Strings are held as char16_t and
 * reinterpreted as wchar_t just for a call. ReadTextFile sends its path through OpenablePath, so a
 * long absolute path needs no preparation by the caller. The code-page pair converts by the
 * system's ANSI code page, while the last two functions follow the C runtime's current locale, so
 * their results can differ.
 */
#include <share.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/long_path.h"

namespace qvignition::platform {

namespace {
const wchar_t* Wide(const char16_t* text) {
    return reinterpret_cast<const wchar_t*>(text);
}

// Closes the file on every way out of ReadTextFile, an exception from append included; unique_ptr
// does not call it for a null pointer.
struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};
}  // namespace

bool ExecutablePath(std::u16string& path) {
    // GetModuleFileNameW truncates without a terminator when the buffer is short,
    // so grow the buffer until the whole path fits.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return false;
        // A length equal to the buffer size means truncation: a path of 260 units fills the first
        // buffer, returns 260 and is asked for again with 520.
        if (length < buffer.size()) {
            path.assign(reinterpret_cast<const char16_t*>(buffer.data()), length);
            return true;
        }
        // Doubling from 260 first passes this limit at 33280, so that size is still tried before
        // giving up.
        if (buffer.size() >= 32768) return false;  // longer than any Windows path
        buffer.resize(buffer.size() * 2);
    }
}

std::u16string OpenablePath(const std::u16string& path) {
    // MAX_PATH is 260 and counts the terminator, so 259 units is the longest path left alone.
    if (path.size() < MAX_PATH) return path;
    const bool drive = path.size() >= 3 && path[1] == u':' && path[2] == u'\\';
    if (drive) return u"\\\\?\\" + path;
    // A UNC path, but not one already in a device or extended-length form.
    const bool unc = path.compare(0, 2, u"\\\\") == 0 && path.compare(0, 4, u"\\\\?\\") != 0 &&
                     path.compare(0, 4, u"\\\\.\\") != 0;
    // Dropping one leading backslash turns \\server\share into \\?\UNC\server\share.
    if (unc) return u"\\\\?\\UNC" + path.substr(1);
    return path;
}

bool ReadTextFile(const std::u16string& path, std::string& content) {
    const std::u16string openable = OpenablePath(path);
    // Text mode turns CR LF into LF, so `content` can be shorter than the file; _SH_DENYNO lets
    // others keep the file open for writing.
    std::unique_ptr<FILE, FileCloser> file(_wfsopen(Wide(openable.c_str()), L"rt", _SH_DENYNO));
    if (!file) return false;
    content.clear();
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file.get())) > 0) content.append(chunk, got);
    return true;
}

std::string ToAnsiCodePage(const std::u16string& text) {
    if (text.empty()) return std::string();
    const int units = static_cast<int>(text.size());
    // The first call measures and the second fills. With an explicit length no terminator is
    // counted; a length of 0 would be an error, hence the early return.
    const int bytes =
        WideCharToMultiByte(CP_ACP, 0, Wide(text.c_str()), units, nullptr, 0, nullptr, nullptr);
    std::string out(bytes > 0 ? bytes : 0, '\0');
    if (bytes > 0) {
        WideCharToMultiByte(CP_ACP, 0, Wide(text.c_str()), units, out.data(), bytes, nullptr,
                            nullptr);
    }
    return out;
}

std::u16string FromAnsiCodePage(const std::string& text) {
    if (text.empty()) return std::u16string();
    const int bytes = static_cast<int>(text.size());
    const int units = MultiByteToWideChar(CP_ACP, 0, text.data(), bytes, nullptr, 0);
    std::u16string out(units > 0 ? units : 0, u'\0');
    if (units > 0) {
        MultiByteToWideChar(CP_ACP, 0, text.data(), bytes, reinterpret_cast<wchar_t*>(out.data()),
                            units);
    }
    return out;
}

// `size` counts bytes of `out`. A result equal to `size` means no terminator was written, and
// (size_t)-1 that a character has no form in the locale.
size_t WideToNarrow(char* out, const char16_t* text, size_t size) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    return wcstombs(out, Wide(text), size);
}

size_t NarrowToWide(char16_t* out, const char* text, size_t size) {
    return mbstowcs(reinterpret_cast<wchar_t*>(out), text, size);
}

}  // namespace qvignition::platform
