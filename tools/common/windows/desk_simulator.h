// Whether a QvGeneralIo.dll is the project's desk simulator, which touches no
// hardware, rather than the board maker's library: the simulator's version
// resource says so in its FileDescription.
#pragma once

#include <string>

namespace qvignition::tools {

// True when the file at `path` has the desk simulator's version resource;
// false for any other file, a missing one, and when VERSION.dll cannot be had.
bool IsDeskSimulator(const std::wstring& path);

}  // namespace qvignition::tools
