// Windows opens a path of MAX_PATH units or more only in its extended-length
// form, unless the host executable declares itself long-path aware, which a DLL
// cannot do for its host.
#pragma once

#include <string>

namespace qvignition::platform {

// The extended-length form (\\?\C:\..., \\?\UNC\server\share\...) of a long
// absolute path; any other path as it is.
std::u16string OpenablePath(const std::u16string& path);

}  // namespace qvignition::platform
