#include "tools/common/windows/protected_file.h"

#include <sddl.h>
#include <windows.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "tools/common/windows/checked_file.h"
#include "tools/common/windows/unique_handle.h"
#include "tools/common/windows/windows_text.h"

namespace qvignition::tools {

namespace {

// The protected access list in Windows' form, made once for the process.
struct Protection {
    UniqueLocal<> descriptor;
    DWORD error = ERROR_SUCCESS;  // why it could not be made
};

Protection MakeProtection(const wchar_t* text) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
        return {nullptr, GetLastError()};
    }
    return {UniqueLocal<>(descriptor)};
}

// With Administrators as the owner, then without an owner.
const std::array<Protection, 2>& Protections() {
    static const std::array<Protection, 2> made{MakeProtection(kProtectedFileAccess),
                                                MakeProtection(kProtectedFileAccess + 4)};
    return made;
}

// Removes the file `path` names, through its own handle, unless it is a link
// or not the file it names. False with the reason in `error`.
bool RemoveStaleFile(const std::wstring& path, std::string& error) {
    const UniqueHandle stale(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                         nullptr));
    if (!stale) {
        error = "cannot open the old " + Utf8(path) + ": " + WindowsErrorText(GetLastError());
        return false;
    }
    if (const std::string elsewhere = NotTheFileNamed(stale.get(), path); !elsewhere.empty()) {
        error = "the old " + Utf8(path) + " is not removed: " + elsewhere;
        return false;
    }
    FILE_DISPOSITION_INFO remove{TRUE};
    if (!SetFileInformationByHandle(stale.get(), FileDispositionInfo, &remove, sizeof remove)) {
        error = "cannot remove the old " + Utf8(path) + ": " + WindowsErrorText(GetLastError());
        return false;
    }
    return true;
}

}  // namespace

// Only an administrator's elevated token may name Administrators as the owner;
// other callers (a console run by a user) own what they create.
HANDLE CreateProtectedFile(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags,
                           std::string& error, DWORD moreSharing) {
    for (const Protection& protection : Protections()) {
        if (!protection.descriptor) {
            error = "cannot make the access list: " + WindowsErrorText(protection.error);
            return INVALID_HANDLE_VALUE;
        }
        SECURITY_ATTRIBUTES security{sizeof security, protection.descriptor.get(), FALSE};
        const HANDLE file =
            CreateFileW(path.c_str(), access, FILE_SHARE_READ | moreSharing, &security, disposition,
                        FILE_ATTRIBUTE_NORMAL | flags, nullptr);
        const DWORD failure = GetLastError();
        if (file != INVALID_HANDLE_VALUE || failure != ERROR_INVALID_OWNER) {
            if (file == INVALID_HANDLE_VALUE) {
                error = (disposition == OPEN_EXISTING || disposition == OPEN_ALWAYS
                             ? "cannot open "
                             : "cannot create ") +
                        Utf8(path) + ": " + WindowsErrorText(failure);
                SetLastError(failure);
            }
            return file;
        }
    }
    error = "cannot open " + Utf8(path) + ": " + WindowsErrorText(ERROR_INVALID_OWNER);
    SetLastError(ERROR_INVALID_OWNER);
    return INVALID_HANDLE_VALUE;
}

bool RenameOpenFile(HANDLE file, const std::wstring& target) {
    const size_t nameBytes = target.size() * sizeof(wchar_t);
    // FILE_RENAME_INFO already has room for one character of the name, so the zero-filled buffer
    // keeps a null after the copied text.
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    // Counted in bytes and without the null: a target of 12 characters gives 24.
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(rename->FileName, target.data(), nameBytes);
    return SetFileInformationByHandle(file, FileRenameInfo, rename,
                                      static_cast<DWORD>(buffer.size()));
}

bool ReplaceProtectedFile(const std::wstring& path, const std::string& content,
                          std::string& error) {
    const std::wstring temporary = path + L".tmp";
    const auto fail = [&](const char* step, const std::wstring& file) {
        error = std::string(step) + " " + Utf8(file) + ": " + WindowsErrorText(GetLastError());
        return false;
    };
    UniqueHandle file(CreateProtectedFile(temporary, GENERIC_WRITE | DELETE, CREATE_NEW,
                                          FILE_FLAG_OPEN_REPARSE_POINT, error));
    // One left by a power cut is removed through its own handle once it is
    // known to be the file it names, so a link there is never followed; then
    // the new file is made again.
    if (!file && GetLastError() == ERROR_FILE_EXISTS) {
        if (!RemoveStaleFile(temporary, error)) return false;
        file.reset(CreateProtectedFile(temporary, GENERIC_WRITE | DELETE, CREATE_NEW,
                                       FILE_FLAG_OPEN_REPARSE_POINT, error));
    }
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
