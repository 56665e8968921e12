// The service subcommands, each printing its outcome and returning the exit code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvignition::cli {

int RunServiceInstall(const std::optional<std::string>& configFile);
int RunServiceUninstall();
int RunServiceStart();
int RunServiceStop();
// `json`: one JSON document for fleet tools instead of text lines.
int RunServiceStatus(bool json);
// Ends after `count` lines, or when the service closes the pipe.
int RunServiceEvents(std::optional<int> count);
// `file`: default the configuration beside the installed service.
int RunServiceCheckConfig(const std::optional<std::string>& file);
// Holds the action while `command` (its program first) runs, and returns its
// exit code; without a command until Ctrl+C or the hold's end. Defaults: the
// command line or the tool's own words as the reason, the seconds the installed
// configuration allows.
int RunServiceHold(const std::optional<std::string>& reason, std::optional<int64_t> seconds,
                   const std::vector<std::string>& command);
// Why the service would refuse `reason` (as given on the command line), or "".
std::string HoldReasonFault(const std::string& reason);

}  // namespace qvignition::cli
