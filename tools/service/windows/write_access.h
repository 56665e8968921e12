// The service runs commands as LocalSystem, so whoever may change its
// configuration or its folder decides what the machine runs. Only SYSTEM,
// Administrators, TrustedInstaller and the file's own owner may write them.
#pragma once

#include <windows.h>

#include <string>

namespace qvignition::service {

// "" when no other principal may write `path` (a file or a folder); otherwise
// why not, in words: "Everyone (S-1-1-0) may write it", or that its access list
// cannot be read.
std::string WhoElseMayWrite(const std::wstring& path);

// The same for the owner and access list of `descriptor`.
std::string WhoElseMayWrite(PSECURITY_DESCRIPTOR descriptor);

}  // namespace qvignition::service
