// Files and folders checked on the handle they are then used through. Each is
// opened sharing neither writing nor deletion (a folder shares writing, so that
// files can still be made and renamed in it), so while the handle is held no
// one can change or replace the object between its check and its use.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/common/windows/unique_handle.h"
#include "tools/common/write_access_rule.h"

namespace qvignition::tools {

// An object that others than the trusted principals may change.
struct Refusal {
    std::string object;  // what and where: "the service folder C:\Program Files\qvignition"
    std::string why;     // who may change it, or why that cannot be known
    std::wstring path;   // the file, folder or key at fault
    std::string fix;     // what to do about it, when its checker knows: "let only ..."
    // "refused: <object>: <why>".
    std::string Text() const { return "refused: " + object + ": " + why; }
    // "; to mend it, <fix>"; nothing without a fix.
    std::string Mend() const { return fix.empty() ? "" : "; to mend it, " + fix; }
};

// Whether `path` names an existing file (not a folder).
bool IsFile(const std::wstring& path);

enum class CheckedOpen { Held, Missing, Refused, Unreadable };

// Opens `path` (a file, or a folder for the Folder kinds) for reading and
// checks that it is the object its path names (no link or junction) and who
// may change it. Held: `handle` holds it. Missing: there is no such
// object. Refused: `why` says who else may change it. Unreadable: `why` says
// why it cannot be opened, or its access list read.
// `shareAll`: only a look at who may change it, beside a program that holds it
// open for writing (the service's log, looked at by the CLI).
CheckedOpen OpenChecked(const std::wstring& path, GuardedKind kind, UniqueHandle& handle,
                        std::string& why, bool shareAll = false);

// Opens and checks the file `path` as OpenChecked does and reads it whole
// through the same handle, at most `limit` bytes: a longer file is Unreadable,
// with its first limit + 1 bytes in `text`, so that the caller can tell.
CheckedOpen ReadChecked(const std::wstring& path, size_t limit, std::string& text,
                        std::string& why);

// Reads the open `file` from where it stands into `text`, at most limit + 1
// bytes (see ReadAtMost). ERROR_SUCCESS, or the error of the read that failed.
DWORD ReadFileAtMost(HANDLE file, size_t limit, std::string& text);

// The path that the open `object` has on its volume, with every link and
// junction on the way resolved ("C:\Program Files\qvignition"); empty when it
// cannot be had.
std::wstring FinalPath(HANDLE object);

// "" when the open `file` (a file or a folder, opened with FILE_READ_ATTRIBUTES)
// is the very one that `path` names: not a link or a junction itself (a file
// opened with FILE_FLAG_OPEN_REPARSE_POINT), and reached through none on the
// way; otherwise where it leads instead, in words.
std::string NotTheFileNamed(HANDLE file, const std::wstring& path);

// "" when the open `file` has one name only; otherwise, in words, that it has
// more (hard links), each of which what is written to it would change.
std::string OtherNamesOf(HANDLE file);

// The folder of `path` ("C:\a\b.txt" gives "C:\a"); empty for a root.
std::wstring ParentOf(const std::wstring& path);

// The folders that protect what lies in `folder`: the folder itself (or, while
// it is not there, the nearest folder above it that is) and every folder above
// it to the volume's root, each checked and added to `held`. A folder reached
// through a link or a junction is refused. `what` names the folder in a
// refusal: "the service folder".
// `withFoldersAbove` false: the folder alone (or the nearest one above while it
// is not there), for a folder whose only danger is a file put into it.
std::optional<Refusal> CheckFolderChain(const std::wstring& folder, const std::string& what,
                                        std::vector<UniqueHandle>& held,
                                        bool withFoldersAbove = true);

}  // namespace qvignition::tools
