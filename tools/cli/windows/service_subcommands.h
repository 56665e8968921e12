// The service subcommands, each printing its outcome and returning the exit code.
#pragma once

#include <optional>
#include <string>

namespace qvignition::cli {

int RunServiceInstall(const std::optional<std::string>& configFile);
int RunServiceUninstall();
int RunServiceStart();
int RunServiceStop();
int RunServiceStatus();
// Ends after `count` lines, or when the service closes the pipe.
int RunServiceEvents(std::optional<int> count);
// `file`: default the configuration beside the installed service.
int RunServiceCheckConfig(const std::optional<std::string>& file);

}  // namespace qvignition::cli
