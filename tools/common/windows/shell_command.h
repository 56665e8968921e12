// Command lines that the tools run for the user (the service's actions, the
// off command of `qvignition-cli watch`) go through the system's cmd.exe, so
// that shell syntax works in them.
#pragma once

#include <windows.h>

#include <string>

namespace qvignition::tools {

// The command line that runs `commandLine` (UTF-8):
// "<system folder>\cmd.exe" /d /s /c "<commandLine>".
std::wstring ShellCommandLine(const std::string& commandLine);

// Start-up information that hands a command `input` as its standard input and
// `output` as its standard output and standard error.
STARTUPINFOW StartupWithHandles(HANDLE input, HANDLE output);

}  // namespace qvignition::tools
