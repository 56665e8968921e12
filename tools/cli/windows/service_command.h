// qvignition-cli service ...: installs, runs and watches the ignition service
// (qvignition-service.exe) and checks its configuration.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/cli/command.h"

namespace qvignition::cli {

class ServiceCommand : public Command {
  public:
    explicit ServiceCommand(CLI::App& app);

    // Runs the chosen subcommand; returns the exit code.
    int Run() override;

  private:
    CLI::App* install_;
    CLI::App* uninstall_;
    CLI::App* upgrade_;
    std::string upgradeFolder_;
    bool upgradeAllowOlder_ = false;
    CLI::App* start_;
    CLI::App* stop_;
    CLI::App* restart_;
    CLI::App* status_;
    bool statusJson_ = false;
    CLI::App* events_;
    CLI::App* checkConfig_;
    CLI::App* hold_;
    std::string installConfig_;
    CLI::Option* installConfigOption_;
    int eventCount_ = 0;
    CLI::Option* eventCountOption_;
    int eventTimeoutSeconds_ = 0;
    CLI::Option* eventTimeoutOption_;
    std::string checkedFile_;
    CLI::Option* checkedFileOption_;
    std::string holdReason_;
    CLI::Option* holdReasonOption_;
    int64_t holdSeconds_ = 0;
    CLI::Option* holdSecondsOption_;
    std::vector<std::string> holdCommand_;
};

}  // namespace qvignition::cli
