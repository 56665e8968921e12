// The service subcommands, each printing its outcome and returning the exit code.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvignition::cli {

int RunServiceInstall(const std::optional<std::string>& configFile);
int RunServiceUninstall();
// Replaces the installed service's program and DLLs with those in `folder`
// (a newer SDK's folder, whose bin\ is taken, or that bin\ itself), stopping
// the service for it and starting it again when it ran; `allowOlder`: also
// with a file older than the installed one.
int RunServiceUpgrade(const std::string& folder, bool allowOlder);
int RunServiceStart();
int RunServiceStop();
// Stops the service if it runs (waiting), then starts it (waiting).
int RunServiceRestart();
// `json`: one JSON document for fleet tools instead of text lines.
int RunServiceStatus(bool json);
// Ends after `count` lines, when the service closes the pipe, or (exit 1) when
// no line comes within `timeout`.
int RunServiceEvents(std::optional<int> count, std::optional<std::chrono::seconds> timeout);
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
