// The files of a folder, for a tool's hints. Apart from the library's own
// calls, so that the DLL imports nothing for it.
#include <windows.h>

#include <algorithm>
#include <memory>

#include "platform/platform.h"
#include "platform/windows/long_path.h"
#include "platform/windows/wide.h"

namespace qvignition::platform {

namespace {
struct FindCloser {
    void operator()(HANDLE find) const { FindClose(find); }
};
using FindHandle = std::unique_ptr<void, FindCloser>;
}  // namespace

bool ListFolderFiles(const std::u16string& folder, std::vector<std::u16string>& names) {
    WIN32_FIND_DATAW found{};
    const HANDLE first =
        FindFirstFileExW(Wide(OpenablePath(folder + u"\\*").c_str()), FindExInfoBasic, &found,
                         FindExSearchNameMatch, nullptr, 0);
    if (first == INVALID_HANDLE_VALUE) return false;
    const FindHandle find(first);
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            names.emplace_back(Units(found.cFileName));
        }
    } while (FindNextFileW(find.get(), &found));
    std::sort(names.begin(), names.end());
    return true;
}

}  // namespace qvignition::platform
