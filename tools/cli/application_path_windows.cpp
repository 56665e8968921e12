/*
 * Turns a given path into an absolute one and accepts it only if it names something that exists
 * and is not a folder. On failure the result is empty and error holds the reason; on success error
 * is left untouched.
 */
#include <windows.h>

#include <vector>

#include "platform/platform.h"
#include "platform/windows/long_path.h"
#include "tools/cli/doctor.h"

namespace qvignition::cli {

std::optional<std::u16string> ApplicationPath(const std::string& given, std::string& error) {
    const std::u16string text = platform::FromAnsiCodePage(given);
    const auto* wide = reinterpret_cast<const wchar_t*>(text.c_str());
    // The size asked for counts the terminator; the length written does not.
    std::vector<wchar_t> buffer(GetFullPathNameW(wide, 0, nullptr, nullptr));
    // An empty buffer means that the sizing call already failed.
    const DWORD length = buffer.empty() ? 0
                                        : GetFullPathNameW(wide, static_cast<DWORD>(buffer.size()),
                                                           buffer.data(), nullptr);
    // A length that reaches the buffer size means the path did not fit, so the buffer holds no
    // usable result.
    if (length == 0 || length >= buffer.size()) {
        error = "is not a path";
        return std::nullopt;
    }
    const std::u16string path(reinterpret_cast<const char16_t*>(buffer.data()), length);
    // The openable form serves this lookup only; messages and the result carry the plain full
    // path.
    const DWORD attributes =
        GetFileAttributesW(reinterpret_cast<const wchar_t*>(platform::OpenablePath(path).c_str()));
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = "no such file: " + platform::ToAnsiCodePage(path);
        return std::nullopt;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        error = "a folder, not an executable: " + platform::ToAnsiCodePage(path);
        return std::nullopt;
    }
    return path;
}

}  // namespace qvignition::cli
