/*
 * Joins and splits paths as plain text, without asking the file system.
 */
#include "platform/paths.h"

#include "platform/platform.h"

namespace qvignition::platform {

std::u16string JoinPath(const std::u16string& folder, const std::u16string& name) {
    return folder + PathSeparator() + name;
}

std::u16string FolderOfPath(const std::u16string& path) {
    const size_t last = path.rfind(PathSeparator());
    return last == std::u16string::npos ? std::u16string() : path.substr(0, last);
}

// A path ending in a separator gives an empty name; on Linux "/a/b" gives "b".
std::u16string FileNameOfPath(const std::u16string& path) {
    const size_t last = path.rfind(PathSeparator());
    return last == std::u16string::npos ? path : path.substr(last + 1);
}

}  // namespace qvignition::platform
