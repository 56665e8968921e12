// Executable paths: the host process's own, and the full path of another
// program as it would get its own.
#include <windows.h>

#include <vector>

#include "platform/platform.h"
#include "platform/windows/long_path.h"
#include "platform/windows/wide.h"

namespace qvignition::platform {

bool ExecutablePath(std::u16string& path) {
    // GetModuleFileNameW truncates without a terminator when the buffer is short,
    // so grow the buffer until the whole path fits.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return false;
        if (length < buffer.size()) {
            path.assign(Units(buffer.data()), length);
            return true;
        }
        if (buffer.size() >= 32768) return false;  // longer than any Windows path
        buffer.resize(buffer.size() * 2);
    }
}

PathKind LookUpPath(const std::u16string& path, std::u16string& fullPath) {
    // The size asked for counts the terminator; the length written does not.
    std::vector<wchar_t> buffer(GetFullPathNameW(Wide(path.c_str()), 0, nullptr, nullptr));
    const DWORD length =
        buffer.empty() ? 0
                       : GetFullPathNameW(Wide(path.c_str()), static_cast<DWORD>(buffer.size()),
                                          buffer.data(), nullptr);
    if (length == 0 || length >= buffer.size()) return PathKind::NotAPath;
    fullPath.assign(Units(buffer.data()), length);
    const DWORD attributes = GetFileAttributesW(Wide(OpenablePath(fullPath).c_str()));
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Folder : PathKind::File;
}

}  // namespace qvignition::platform
