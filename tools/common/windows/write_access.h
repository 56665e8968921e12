// The rule of who may change an object (tools/common/write_access_rule.h) on
// Windows' own security descriptors, files, folders and keys.
#pragma once

#include <windows.h>

#include <string>

#include "tools/common/write_access_rule.h"

namespace qvignition::tools {

// The owner and access list of `descriptor` as the rule reads them.
ObjectSecurity ReadObjectSecurity(PSECURITY_DESCRIPTOR descriptor);

// Whether the account is a member of the local Administrators group, also
// through another group (NetUserGetLocalGroups).
bool IsAdministratorAccount(const std::string& sid);

// "" when only trusted principals may change the object that `descriptor`
// protects; otherwise who else may, in words: "Everyone (S-1-1-0) may change
// it (write data, delete)".
std::string WhoElseMayChange(PSECURITY_DESCRIPTOR descriptor, GuardedKind kind);

// The same for the file or folder open as `object` (opened with READ_CONTROL),
// or why its security cannot be read.
std::string WhoElseMayChangeObject(HANDLE object, GuardedKind kind);

}  // namespace qvignition::tools
