// Windows errors in words, for the CLI's lines.
#pragma once

#include <windows.h>

#include <string>

namespace qvignition::cli {

// "Access is denied (error 5)": the system's text without its line end, and the
// number; the number alone when the system has no text for it.
std::string WindowsErrorText(DWORD error);

}  // namespace qvignition::cli
