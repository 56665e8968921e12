#include "tools/cli/windows/service_command.h"

#include <climits>
#include <iostream>

#include "tools/cli/exit_codes.h"
#include "tools/cli/windows/service_subcommands.h"
#include "tools/contract/control_protocol.h"

namespace qvignition::cli {

namespace {
// A day: longer waits are better made by a scheduled task.
constexpr int kLongestEventTimeoutSeconds = 24 * 3600;

std::optional<std::string> Given(const CLI::Option* option, const std::string& value) {
    return option->count() > 0 ? std::optional(value) : std::nullopt;
}
}  // namespace

ServiceCommand::ServiceCommand(CLI::App& app)
    : Command(app, "service",
              "Install and manage the ignition service qvignition-service.exe, which shuts the PC "
              "down after the ignition has been off for a set time. Exit 0 success, 1 a failed "
              "step or a fault, 2 bad arguments or an unreadable file, 3 (status) an input reads "
              "unknown; hold exits with its command's exit code.") {
    command_->require_subcommand(1);
    install_ = command_->add_subcommand(
        "install",
        "Register qvignition-service.exe from this program's folder as the service qvignition "
        "(automatic start, LocalSystem, restarted on failure) and its event log source; an "
        "installed service is brought up to date.");
    installConfigOption_ = install_->add_option(
        "--config", installConfig_,
        "a configuration, checked first (any fault: nothing is installed), then copied beside "
        "the service as qvignition-service.json that only SYSTEM and Administrators may change");
    uninstall_ = command_->add_subcommand(
        "uninstall", "Stop the service if it runs and remove it; its files stay in its folder.");
    start_ = command_->add_subcommand("start", "Start the service and wait until it runs.");
    stop_ = command_->add_subcommand("stop", "Stop the service and wait until it has stopped.");
    restart_ = command_->add_subcommand(
        "restart",
        "Stop the service if it runs and wait until it has stopped, then start it and wait until "
        "it runs.");
    status_ = command_->add_subcommand(
        "status",
        "The service's state; when it runs, the vehicle (and why it is unknown), each input, "
        "the countdown, whether it is armed, the holds and how the last run ended, as the "
        "service sees them; the last action it took.");
    status_->add_flag("--json", statusJson_,
                      "print one JSON document for fleet tools instead of text lines");
    events_ = command_->add_subcommand(
        "events", "Print the service's events (one JSON object per line) as they come.");
    eventCountOption_ = events_->add_option("--count", eventCount_, "end after N lines");
    eventCountOption_->check(CLI::Range(1, INT_MAX));
    eventTimeoutOption_ = events_->add_option("--timeout", eventTimeoutSeconds_,
                                              "end with exit 1 when no line comes within SECONDS");
    eventTimeoutOption_->type_name("SECONDS")->check(CLI::Range(1, kLongestEventTimeoutSeconds));
    checkConfig_ = command_->add_subcommand(
        "check-config",
        "Check a service configuration; each fault with its line and column. Exit 0 clean, 1 "
        "faults, 2 the file cannot be read.");
    checkedFileOption_ = checkConfig_->add_option(
        "FILE", checkedFile_,
        "the configuration (default: qvignition-service.json beside the installed service)");
    hold_ = command_->add_subcommand(
        "hold",
        "Hold the service's action back while COMMAND runs, and exit with its exit code; "
        "without a command until Ctrl+C or until the seconds have passed (exit 0). The service "
        "also ends the hold when its seconds run out or this program ends. Exit 1: the hold is "
        "refused, the service cannot be reached or COMMAND cannot be started.");
    holdReasonOption_ = hold_->add_option(
        "--reason", holdReason_,
        "why, as the service logs it: 1 to 200 characters (default: the command line, or "
        "\"qvignition-cli service hold\")");
    holdReasonOption_->check(
        CLI::Validator([](const std::string& reason) { return HoldReasonFault(reason); }, ""));
    holdSecondsOption_ = hold_->add_option(
        "--seconds", holdSeconds_,
        "hold at most this long (default: max_hold_seconds of the installed configuration)");
    holdSecondsOption_->check(CLI::Range(int64_t{1}, service::kHoldSecondsLimit));
    hold_->add_option("COMMAND", holdCommand_,
                      "the program and its arguments, after --; run as they are, without cmd.exe");
}

int ServiceCommand::Run() {
    if (*install_) return RunServiceInstall(Given(installConfigOption_, installConfig_));
    if (*uninstall_) return RunServiceUninstall();
    if (*start_) return RunServiceStart();
    if (*stop_) return RunServiceStop();
    if (*restart_) return RunServiceRestart();
    if (*status_) return RunServiceStatus(statusJson_);
    if (*events_) {
        return RunServiceEvents(
            eventCountOption_->count() > 0 ? std::optional(eventCount_) : std::nullopt,
            eventTimeoutOption_->count() > 0
                ? std::optional(std::chrono::seconds(eventTimeoutSeconds_))
                : std::nullopt);
    }
    if (*checkConfig_) return RunServiceCheckConfig(Given(checkedFileOption_, checkedFile_));
    if (*hold_) {
        return RunServiceHold(
            Given(holdReasonOption_, holdReason_),
            holdSecondsOption_->count() > 0 ? std::optional(holdSeconds_) : std::nullopt,
            holdCommand_);
    }
    return kExitUsage;
}

}  // namespace qvignition::cli
