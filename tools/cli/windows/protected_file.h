// The service's configuration as installed: a file that only SYSTEM and the
// Administrators may change, because the service runs its commands as LocalSystem.
#pragma once

#include <windows.h>

#include <string>

namespace qvignition::cli {

// Writes `content` to `path` with a protected access list (SYSTEM and
// Administrators full control, authenticated users read, nothing inherited).
// The content goes to a temporary file beside it, flushed, then moved over the
// old file, so `path` is always either the old file or the new one. False with
// `error` set when it cannot.
bool WriteProtectedFile(const std::wstring& path, const std::string& content, DWORD& error);

}  // namespace qvignition::cli
