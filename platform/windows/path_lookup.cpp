// What a path given to a tool names, by its full form. Apart from the
// library's own calls, so that the DLL imports nothing for it.
#include <windows.h>

#include <vector>

#include "platform/platform.h"
#include "platform/windows/long_path.h"
#include "platform/windows/wide.h"

namespace qvignition::platform {

PathKind LookUpPath(const std::u16string& path, std::u16string& fullPath) {
    // The size asked for counts the terminator; the length written does not.
    std::vector<wchar_t> buffer(GetFullPathNameW(Wide(path.c_str()), 0, nullptr, nullptr));
    const DWORD length =
        buffer.empty() ? 0
                       : GetFullPathNameW(Wide(path.c_str()), static_cast<DWORD>(buffer.size()),
                                          buffer.data(), nullptr);
    if (length == 0 || length >= buffer.size()) return PathKind::NotAPath;
    fullPath.assign(Units(buffer.data()), length);
    const DWORD attributes = GetFileAttributesW(Wide(OpenablePath(fullPath).c_str()));
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Folder : PathKind::File;
}

}  // namespace qvignition::platform
