// The service commands' lines: text between Windows' UTF-16 and the console's
// ANSI code page, as the rest of the tool prints it, and the failure line.
#pragma once

#include <string>

#include "tools/cli/windows/service_control.h"

namespace qvignition::cli {

// A path or name for a console line.
std::string ConsoleText(const std::wstring& text);
// A path given on the command line.
std::wstring FromArgument(const std::string& argument);

// Prints "qvignition-cli: <line>" on standard error; returns the exit code 1.
int Fail(const std::string& line);
int Fail(const ServiceFailure& failure);

}  // namespace qvignition::cli
