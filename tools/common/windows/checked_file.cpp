/*
 * Opens files and folders on Windows and checks them on the open handle: the type, the real path
 * and the access rights are asked of the handle, so the answers belong to the object that is then
 * used. ReadChecked and CheckFolderChain both go through OpenChecked, which settles that the
 * object is the one named before it looks at who may change it. The checks report in text, where
 * an empty string means passed, so a query that fails gives its error as a reason and the object
 * is turned down. CheckFolderChain hands its handles to the caller, and the protection lasts while
 * they stay open.
 */
#include "tools/common/windows/checked_file.h"

#include <optional>
#include <vector>

#include "tools/common/bounded_read.h"
#include "tools/common/windows/windows_text.h"
#include "tools/common/windows/write_access.h"

namespace qvignition::tools {

namespace {

// OpenChecked opens a kind not listed here as a file, so a new folder kind has to be added here
// too.
bool IsFolderKind(GuardedKind kind) {
    return kind == GuardedKind::Folder || kind == GuardedKind::FolderAbove;
}

// "\\?\C:\a" and "\\?\UNC\server\share" as the paths Windows shows elsewhere.
std::wstring WithoutExtendedPrefix(const std::wstring& path) {
    // This test comes first, as the shorter prefix below matches too and would leave
    // "UNC\server\share". The prefix has 8 characters; substr(7) keeps its last backslash, and the
    // one put before it gives "\\server\share".
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\" + path.substr(7);
    if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
    return path;
}

}  // namespace

bool IsFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // A failed query counts as no file. The attributes are those of a link itself, so a link to a
    // file gives true here although OpenChecked refuses it.
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// With any result but Held, `handle` is left empty. Missing leaves `why` as it was, so a caller
// that reports it needs words of its own.
CheckedOpen OpenChecked(const std::wstring& path, GuardedKind kind, UniqueHandle& handle,
                        std::string& why, bool shareAll) {
    const bool folder = IsFolderKind(kind);
    // A program that already has the file open for writing makes this open fail with a sharing
    // violation, which ends as Unreadable unless `shareAll` is set.
    const DWORD sharing = shareAll ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                          : folder ? FILE_SHARE_READ | FILE_SHARE_WRITE
                                   : FILE_SHARE_READ;
    // A file link is opened itself, and so refused below; a folder reached
    // through a junction has another path than the one it is named by.
    handle.reset(
        CreateFileW(path.c_str(), GENERIC_READ | READ_CONTROL, sharing, nullptr, OPEN_EXISTING,
                    folder ? FILE_FLAG_BACKUP_SEMANTICS : FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle) {
        const DWORD error = GetLastError();
        // The first error means that the last name is missing, the second that a folder on the way
        // is. CheckFolderChain needs both as Missing to climb more than one level.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return CheckedOpen::Missing;
        }
        why = "it cannot be opened: " + WindowsErrorText(error);
        return CheckedOpen::Unreadable;
    }
    // The attributes alone: the whole information costs a look at the volume too.
    FILE_ATTRIBUTE_TAG_INFO information{};
    if (!GetFileInformationByHandleEx(handle.get(), FileAttributeTagInfo, &information,
                                      sizeof information)) {
        why = "it cannot be read: " + WindowsErrorText(GetLastError());
        handle.reset();
        return CheckedOpen::Unreadable;
    }
    // FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder but opens a file as well, so a
    // successful open does not prove the type.
    const bool isFolder = (information.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (isFolder != folder) {
        why = folder ? "it is a file, not a folder" : "it is a folder, not a file";
        handle.reset();
        return CheckedOpen::Refused;
    }
    why = NotTheFileNamed(handle.get(), path);
    if (why.empty()) why = WhoElseMayChangeObject(handle.get(), kind);
    if (!why.empty()) {
        handle.reset();
        return CheckedOpen::Refused;
    }
    return CheckedOpen::Held;
}

// Held means here that the text was read: the handle closes on return, and the file may change
// after that.
CheckedOpen ReadChecked(const std::wstring& path, size_t limit, std::string& text,
                        std::string& why) {
    UniqueHandle file;
    const CheckedOpen opened = OpenChecked(path, GuardedKind::File, file, why);
    if (opened != CheckedOpen::Held) return opened;
    if (const DWORD failure = ReadFileAtMost(file.get(), limit, text); failure != ERROR_SUCCESS) {
        why = "it cannot be read: " + WindowsErrorText(failure);
        return CheckedOpen::Unreadable;
    }
    // The one byte read beyond the limit tells the cases apart: with a limit of 100, a file of 100
    // bytes gives 100 and passes, a longer one gives 101.
    if (text.size() > limit) {
        why = "it is longer than " + std::to_string(limit) + " bytes";
        return CheckedOpen::Unreadable;
    }
    return CheckedOpen::Held;
}

DWORD ReadFileAtMost(HANDLE file, size_t limit, std::string& text) {
    DWORD failure = ERROR_SUCCESS;
    ReadAtMost(limit, text, [&](char* buffer, size_t most) -> std::optional<size_t> {
        DWORD got = 0;
        // At the end of the file ReadFile succeeds with `got` 0, so an empty result is no failure.
        // The error is fetched at once, before another call can replace it.
        if (ReadFile(file, buffer, static_cast<DWORD>(most), &got, nullptr)) return got;
        failure = GetLastError();
        return std::nullopt;
    });
    return failure;
}

std::wstring FinalPath(HANDLE object) {
    std::vector<wchar_t> buffer(32768);
    const DWORD length =
        GetFinalPathNameByHandleW(object, buffer.data(), static_cast<DWORD>(buffer.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // The call gives 0 when it fails and the size it needs when the buffer is too short; on
    // success the length leaves out the closing NUL.
    if (length == 0 || length >= buffer.size()) return std::wstring();
    return WithoutExtendedPrefix(std::wstring(buffer.data(), length));
}

std::string NotTheFileNamed(HANDLE file, const std::wstring& path) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag)) {
        return "it cannot be read: " + WindowsErrorText(GetLastError());
    }
    // This sees a link only when the handle was opened on the link itself. A handle that went
    // through one shows the target's attributes, and the comparison of paths below has to find it:
    // C:\link leading to D:\data opens as "D:\data".
    if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return "it is a link or a junction, which is never followed";
    }
    // The path in full, with short (8.3) names in their long form, as the
    // final path gives it. The long form is looked up only when the full path
    // differs, as it walks every folder on the way.
    std::vector<wchar_t> full(32768);
    DWORD length =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    // A failure or a path too long leaves `named` empty, which never counts as the same, so the
    // object is refused.
    std::wstring named(full.data(), length < full.size() ? length : 0);
    const std::wstring opened = FinalPath(file);
    // Captures by reference, so the second call compares the long form put into `named` in
    // between. Case is ignored, as Windows file names usually do.
    const auto same = [&] {
        return !opened.empty() && !named.empty() &&
               CompareStringOrdinal(opened.c_str(), -1, named.c_str(), -1, TRUE) == CSTR_EQUAL;
    };
    if (!same()) {
        std::vector<wchar_t> longer(32768);
        length = GetLongPathNameW(named.c_str(), longer.data(), static_cast<DWORD>(longer.size()));
        if (length > 0 && length < longer.size()) named.assign(longer.data(), length);
    }
    if (!same()) {
        return "it leads to " +
               (opened.empty() ? std::string("a place that cannot be named") : Utf8(opened)) +
               ", not to the one its path names (a link or a junction on the way)";
    }
    return std::string();
}

// A hard link is no reparse point and has a valid path of its own, so NotTheFileNamed cannot
// notice it; only the link count shows it.
std::string OtherNamesOf(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file, &information)) {
        return "it cannot be read: " + WindowsErrorText(GetLastError());
    }
    if (information.nNumberOfLinks <= 1) return std::string();
    return "it has " + std::to_string(information.nNumberOfLinks) +
           " names (hard links), and what is written to it would change the file under each of "
           "them";
}

// A drive root keeps its backslash, since "C:" alone means the current folder on that drive. The
// result gets shorter with each call until it is empty, which ends the loops in CheckFolderChain.
std::wstring ParentOf(const std::wstring& path) {
    std::wstring trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == L'\\') trimmed.pop_back();
    const size_t slash = trimmed.rfind(L'\\');
    // "C:\" was trimmed to "C:" and ends here, as does a bare name without a folder.
    if (slash == std::wstring::npos) return std::wstring();
    // "C:\a" gives "C:\"; "C:\" has none.
    if (slash == 2 && trimmed[1] == L':') return trimmed.size() > 3 ? trimmed.substr(0, 3) : L"";
    // "\\server\share" is a root.
    if (trimmed.rfind(L"\\\\", 0) == 0 && trimmed.find(L'\\', 2) == slash) return std::wstring();
    return trimmed.substr(0, slash);
}

// Nothing returned means that the checks passed. After a refusal `held` may still have the handles
// of folders that passed before it.
std::optional<Refusal> CheckFolderChain(const std::wstring& folder, const std::string& what,
                                        std::vector<UniqueHandle>& held, bool withFoldersAbove) {
    UniqueHandle handle;
    std::string why;
    // A folder that is not there yet is protected by the one that would hold
    // it: whoever may add a subfolder there may make it.
    std::wstring existing = folder;
    for (;;) {
        const CheckedOpen opened = OpenChecked(existing, GuardedKind::Folder, handle, why);
        if (opened == CheckedOpen::Held) break;
        // With only C:\a there, C:\a\b\c is tried first, then C:\a\b, then C:\a, which is held.
        // Refused and Unreadable do not climb: a folder that exists but fails must not be passed
        // over for its parent.
        if (opened == CheckedOpen::Missing && !ParentOf(existing).empty()) {
            existing = ParentOf(existing);
            continue;
        }
        if (opened == CheckedOpen::Missing) why = "there is no such folder";
        return Refusal{what + " " + Utf8(existing), why, existing, ""};
    }
    // The walk upwards starts from the path the handle really has, and it must be read before the
    // handle is moved into `held`.
    const std::wstring final = FinalPath(handle.get());
    if (final.empty()) {
        return Refusal{what + " " + Utf8(existing), "where it lies cannot be had", existing, ""};
    }
    held.push_back(std::move(handle));
    if (!withFoldersAbove) return std::nullopt;
    // From C:\a\b this checks C:\a and then C:\, under the FolderAbove kind instead of Folder.
    for (std::wstring above = ParentOf(final); !above.empty(); above = ParentOf(above)) {
        const std::string object =
            "the folder " + Utf8(above) + " above " + what + " " + Utf8(final);
        switch (OpenChecked(above, GuardedKind::FolderAbove, handle, why)) {
            case CheckedOpen::Held:
                held.push_back(std::move(handle));
                break;
            case CheckedOpen::Missing:
                return Refusal{object, "it cannot be found", above, ""};
            case CheckedOpen::Refused:
            case CheckedOpen::Unreadable:
                return Refusal{object, why, above, ""};
        }
    }
    return std::nullopt;
}

}  // namespace qvignition::tools
