// The service's configuration as installed: a file that only SYSTEM and the
// Administrators may change, because the service runs its commands as LocalSystem.
#pragma once

#include <string>

namespace qvignition::cli {

// Replaces `path` as a whole with `content` (a power cut leaves the old or the
// new file), then gives it a protected access list: SYSTEM and Administrators
// full control, authenticated users read, nothing inherited. False with
// `error` in words when it cannot.
bool WriteProtectedFile(const std::wstring& path, const std::string& content, std::string& error);

}  // namespace qvignition::cli
