// Command lines that the tools run for the user (the service's actions, the
// off command of `qvignition-cli watch`) go through the system's cmd.exe, so
// that shell syntax works in them; and the standard handles that a command
// started by the tools is given.
#pragma once

#include <windows.h>

#include <string>

#include "tools/common/windows/unique_handle.h"

namespace qvignition::tools {

// The command line that runs `commandLine` (UTF-8):
// "<system folder>\cmd.exe" /d /s /c "<commandLine>".
std::wstring ShellCommandLine(const std::string& commandLine);

// Start-up information that hands a command `input` as its standard input and
// `output` as its standard output and standard error; or `errors` as its
// standard error.
STARTUPINFOW StartupWithHandles(HANDLE input, HANDLE output);
STARTUPINFOW StartupWithHandles(HANDLE input, HANDLE output, HANDLE errors);

// A copy of one of this process's standard handles (STD_INPUT_HANDLE, ...)
// that a command inherits; none when this process has no such handle.
UniqueHandle InheritableCopy(DWORD standardHandle);

}  // namespace qvignition::tools
