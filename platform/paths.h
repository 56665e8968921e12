// Paths split and joined by the system's separator (platform::PathSeparator),
// for every layer and the tools.
#pragma once

#include <string>

namespace qvignition::platform {

// `name` inside `folder`.
std::u16string JoinPath(const std::u16string& folder, const std::u16string& name);
// The folder of `path`: the text before its last separator, or empty.
std::u16string FolderOfPath(const std::u16string& path);
// The last part of `path`: the text after its last separator, or all of it.
std::u16string FileNameOfPath(const std::u16string& path);

}  // namespace qvignition::platform
