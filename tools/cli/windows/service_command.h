// qvignition-cli service ...: installs, runs and watches the ignition service
// (qvignition-service.exe) and checks its configuration.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

namespace qvignition::cli {

class ServiceCommand {
  public:
    explicit ServiceCommand(CLI::App& app);
    ServiceCommand(const ServiceCommand&) = delete;
    ServiceCommand& operator=(const ServiceCommand&) = delete;

    // True when the command line chose "service".
    bool Chosen() const { return command_->parsed(); }
    // Runs the chosen subcommand; returns the exit code.
    int Run() const;

  private:
    CLI::App* command_;
    CLI::App* install_;
    CLI::App* uninstall_;
    CLI::App* start_;
    CLI::App* stop_;
    CLI::App* status_;
    CLI::App* events_;
    CLI::App* checkConfig_;
    std::string installConfig_;
    CLI::Option* installConfigOption_;
    int eventCount_ = 0;
    CLI::Option* eventCountOption_;
    std::string checkedFile_;
    CLI::Option* checkedFileOption_;
};

}  // namespace qvignition::cli
