// Text between the Windows calls (UTF-16) and the tools' lines (UTF-8).
#pragma once

#include <windows.h>

#include <string>

namespace qvignition::tools {

std::string Utf8(const std::wstring& text);
std::wstring Wide(const std::string& utf8);

// The words Windows has for an error code, without the closing full stop, and
// the code itself: "Access denied (error 5)".
std::string WindowsErrorText(DWORD error);

// The folder of the running executable, without a trailing backslash; empty
// when its path cannot be had.
std::wstring ExecutableFolder();

}  // namespace qvignition::tools
