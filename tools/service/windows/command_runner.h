// Command lines of the configuration (the action "command", each before-action
// command) run through cmd.exe /c with no window, in the service's folder, with
// their standard output and error handed over line by line. Their output comes
// through a pipe of its own for each command, under a random name, that only
// the service's own user may open.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "tools/common/windows/shell_command.h"

namespace qvignition::service {

struct CommandRequest {
    std::string commandLine;  // UTF-8, given to cmd.exe as it is
    std::wstring folder;      // its current directory
    // A command still running after this long is ended with every process it started.
    std::optional<std::chrono::seconds> timeout;
    // Signalled when the service stops: the command is ended the same way.
    HANDLE stop = nullptr;
    // Each line of its output (standard output and error, in the order written).
    std::function<void(const std::string& line)> output;
};

struct CommandOutcome {
    // Failed: it could not be started, or the wait for it failed (then it was ended).
    enum class End { Exited, TimedOut, Stopped, Failed };
    End end = End::Failed;
    DWORD exitCode = 0;  // for Exited
    std::string error;   // for Failed: why, in words
};

CommandOutcome RunCommand(const CommandRequest& request);

using tools::ShellCommandLine;

}  // namespace qvignition::service
