// A file that a LocalSystem program decides by (the service's configuration
// and its state), replaced as a whole so that a power cut at any moment leaves
// the old or the new content, and protected from the moment it exists.
#pragma once

#include <windows.h>

#include <string>

namespace qvignition::tools {

// SYSTEM and Administrators may change it, authenticated users read it, nothing
// inherited; owned by Administrators.
constexpr wchar_t kProtectedFileAccess[] = L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;AU)";

// CreateFileW with `disposition` (CREATE_NEW, OPEN_ALWAYS) and `flags`,
// sharing reading and `moreSharing`, that gives a file it creates the protected
// access list. INVALID_HANDLE_VALUE with the reason in `error` when it fails.
HANDLE CreateProtectedFile(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags,
                           std::string& error, DWORD moreSharing = 0);

// Renames the open `file` (opened with DELETE) to `target`, replacing what is
// there: a link there is replaced, never followed. False with GetLastError set.
bool RenameOpenFile(HANDLE file, const std::wstring& target);

// Writes `content` to a new <path>.tmp made with the protected access list
// (never an existing file or a link: a stale one is removed first), flushes it
// to the disk and renames it over `path` through its own handle. False with
// the reason in `error` when any step fails; `path` is then as it was.
bool ReplaceProtectedFile(const std::wstring& path, const std::string& content, std::string& error);

}  // namespace qvignition::tools
