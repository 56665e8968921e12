#include "tools/common/resolved_path.h"

#include <algorithm>

namespace qvignition::tools {

std::wstring ResolvedPath(const std::wstring& folder, const std::wstring& path) {
    std::wstring wide = path;
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    const bool absolute =
        (wide.size() >= 2 && wide[1] == L':') || (!wide.empty() && wide[0] == L'\\');
    if (!absolute) wide = folder + L"\\" + wide;
    // A leading "\\" opens a network or device path ("\\server", "\\.\"): it stays.
    const size_t kept = wide.rfind(L"\\\\", 0) == 0 ? 2 : 1;
    std::wstring resolved;
    for (size_t at = 0; at < wide.size(); ++at) {
        if (at < kept || wide[at] != L'\\' || wide[at - 1] != L'\\') resolved += wide[at];
    }
    for (size_t dot = resolved.find(L"\\.\\", kept); dot != std::wstring::npos;
         dot = resolved.find(L"\\.\\", dot)) {
        resolved.erase(dot, 2);
    }
    if (resolved.size() > kept + 1 && resolved.compare(resolved.size() - 2, 2, L"\\.") == 0) {
        resolved.pop_back();
    }
    return resolved;
}

}  // namespace qvignition::tools
