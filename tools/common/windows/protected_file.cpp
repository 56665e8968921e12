#include "tools/common/windows/protected_file.h"

#include <sddl.h>
#include <windows.h>

#include <cstring>
#include <memory>
#include <vector>

#include "tools/common/windows/unique_handle.h"
#include "tools/common/windows/windows_text.h"

namespace qvignition::tools {

namespace {

struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};

// Only an administrator's elevated token may name Administrators as the owner;
// other callers (a console run by a user) own what they create.
HANDLE CreateProtected(const std::wstring& path, std::string& error) {
    for (const wchar_t* access : {kProtectedFileAccess, kProtectedFileAccess + 4}) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(access, SDDL_REVISION_1,
                                                                  &descriptor, nullptr)) {
            error = "cannot make the access list: " + WindowsErrorText(GetLastError());
            return INVALID_HANDLE_VALUE;
        }
        const std::unique_ptr<void, LocalFreer> owned(descriptor);
        SECURITY_ATTRIBUTES security{sizeof security, descriptor, FALSE};
        const HANDLE file =
            CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, &security, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_INVALID_OWNER) {
            if (file == INVALID_HANDLE_VALUE) {
                error = "cannot create " + Utf8(path) + ": " + WindowsErrorText(GetLastError());
            }
            return file;
        }
    }
    error = "cannot create " + Utf8(path) + ": " + WindowsErrorText(ERROR_INVALID_OWNER);
    return INVALID_HANDLE_VALUE;
}

// Renames the open `file` to `target`, replacing what is there (a link there is
// replaced, never followed).
bool RenameOpenFile(HANDLE file, const std::wstring& target) {
    const size_t nameBytes = target.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(rename->FileName, target.data(), nameBytes);
    return SetFileInformationByHandle(file, FileRenameInfo, rename,
                                      static_cast<DWORD>(buffer.size()));
}

}  // namespace

bool ReplaceProtectedFile(const std::wstring& path, const std::string& content,
                          std::string& error) {
    const std::wstring temporary = path + L".tmp";
    const auto fail = [&](const char* step, const std::wstring& file) {
        error = std::string(step) + " " + Utf8(file) + ": " + WindowsErrorText(GetLastError());
        return false;
    };
    // Left by a power cut; removing it removes a link, never what it leads to.
    if (!DeleteFileW(temporary.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        return fail("cannot remove the old", temporary);
    }
    const UniqueHandle file(CreateProtected(temporary, error));
    if (!file) return false;
    DWORD written = 0;
    if (!WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written,
                   nullptr) ||
        written != content.size()) {
        return fail("cannot write", temporary);
    }
    if (!FlushFileBuffers(file.get())) return fail("cannot flush", temporary);
    if (!RenameOpenFile(file.get(), path)) {
        const DWORD renameError = GetLastError();
        FILE_DISPOSITION_INFO remove{TRUE};
        SetFileInformationByHandle(file.get(), FileDispositionInfo, &remove, sizeof remove);
        SetLastError(renameError);
        return fail("cannot move the new file over", path);
    }
    return true;
}

}  // namespace qvignition::tools
