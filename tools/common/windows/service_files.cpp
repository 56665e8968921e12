/*
 * Reads files up to a limit and makes paths absolute, leaving the reading, path and wording work
 * to shared helpers; a file that is not there is answered apart from one that fails to open or
 * read, so callers can treat absence as an ordinary case.
 */
#include "tools/common/windows/service_files.h"

#include <windows.h>

#include "tools/common/resolved_path.h"
#include "tools/common/windows/checked_file.h"
#include "tools/common/windows/unique_handle.h"
#include "tools/common/windows/windows_text.h"

namespace qvignition::service {

using tools::UniqueHandle;

FileRead ReadFileUpTo(const std::wstring& path, size_t limit, std::string& text,
                      std::string& error) {
    const UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD failure = GetLastError();
        // Only the file's own absence counts: a missing folder on the way gives
        // ERROR_PATH_NOT_FOUND, which comes back as Unreadable with its words in `error`.
        if (failure == ERROR_FILE_NOT_FOUND) return FileRead::Missing;
        error = tools::WindowsErrorText(failure);
        return FileRead::Unreadable;
    }
    if (const DWORD failure = tools::ReadFileAtMost(file.get(), limit, text);
        failure != ERROR_SUCCESS) {
        error = tools::WindowsErrorText(failure);
        return FileRead::Unreadable;
    }
    return FileRead::Read;
}

std::wstring ResolveInFolder(const std::wstring& folder, const std::string& path) {
    return tools::ResolvedPath(folder, tools::Wide(path));
}

}  // namespace qvignition::service
