// A path as the service and its management both resolve it against the
// service's folder: one form for one place, so that a check made on the path
// and the file opened later agree.
#pragma once

#include <string>

namespace qvignition::tools {

// `path` made absolute against `folder` unless it already names its own place
// ("C:\...", "C:...", "\\server\...", "\..."), with "/" as "\", each run of
// separators as one (a leading "\\" stays), and the "." names left out.
std::wstring ResolvedPath(const std::wstring& folder, const std::wstring& path);

}  // namespace qvignition::tools
