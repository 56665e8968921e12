/*
 * Declares the `service` command with its subcommands, options and help, and hands a parsed
 * command line to the function that carries it out. The constructor ties each option to a member,
 * the parser fills those members, and Run then finds the chosen subcommand and passes its values
 * on. Run therefore makes sense only after parsing. Options whose absence matters keep their
 * CLI::Option pointer, because the member alone cannot tell a value given from one left out.
 */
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
    // The option's count decides, not the value, so a string's content never stands for "not
    // given". The callee receives nullopt and picks its own default.
    return option->count() > 0 ? std::optional(value) : std::nullopt;
}

// Shared by the help of `service` and of `service hold`, so that both state the same rule.
constexpr char kCommandsExitCode[] = "that command's exit code once it has run";
constexpr char kFailedStep[] =
    "a failed step (the service is not installed, access denied, or the state not reached "
    "within 30 s)";

// A service subcommand, whose help ends with its own exit codes.
CLI::App* AddSubcommand(CLI::App* service, const std::string& name, const std::string& description,
                        const std::vector<ExitCode>& exitCodes, const std::string& besides = "") {
    // The parent owns the new subcommand; the pointer returned is only for adding options and for
    // asking later whether it was chosen.
    CLI::App* command = service->add_subcommand(name, description);
    command->footer(ExitCodesFooter(exitCodes, besides));
    return command;
}

// start, stop and restart: the state asked for, or a failed step.
CLI::App* AddStateCommand(CLI::App* service, const std::string& name,
                          const std::string& description, const std::string& reached) {
    // Only the wording of success differs between the three; failure and usage read the same for
    // each.
    return AddSubcommand(
        service, name, description,
        {{kExitOk, reached}, {kExitFailed, kFailedStep}, {kExitUsage, kBadArguments}});
}
}  // namespace

// The options below hold references to this object's members, so it must stay alive and in place
// from here until parsing and Run are done.
ServiceCommand::ServiceCommand(CLI::App& app)
    : Command(app, "service",
              "Install and manage the ignition service qvignition-service.exe, which shuts the PC "
              "down after the ignition has been off for a set time.",
              {{kExitOk, "success"},
               {kExitFailed, "a failed step or a fault in the configuration"},
               {kExitUsage, "bad arguments or a file that cannot be read"},
               {kExitReadFailed, "(status) the service reads the vehicle or an input unknown"},
               {kExitHoldEndedByBudget,
                "(hold without a command) the holds' budget ended the hold before its seconds"}},
              std::string("hold with a command: ") + kCommandsExitCode) {
    // Exactly one subcommand must be given: `service` alone is refused while parsing, before Run
    // is called.
    command_->require_subcommand(1);
    install_ = AddSubcommand(
        command_, "install",
        "Register qvignition-service.exe from this program's folder as the service qvignition "
        "(automatic start, LocalSystem, restarted on failure) and its event log source; an "
        "installed service is brought up to date.",
        {{kExitOk, "installed or brought up to date"},
         {kExitFailed,
          "a failed step, a configuration with faults, or a folder the service would refuse: "
          "nothing installed"},
         {kExitUsage, "bad arguments, or the --config file cannot be read"}});
    // The option is kept beside its value so that Run can tell an install without --config from
    // one with it.
    installConfigOption_ = install_->add_option(
        "--config", installConfig_,
        "a configuration, checked first (any fault: nothing is installed), then copied beside "
        "the service as qvignition-service.json that only SYSTEM and Administrators may change");
    uninstall_ = AddSubcommand(
        command_, "uninstall",
        "Stop the service if it runs and remove it, ending any countdown it kept; its "
        "configuration, state and log stay in its folder.",
        {{kExitOk, "removed, or not installed"},
         {kExitFailed, "a failed step (access denied, the service not stopped in time)"},
         {kExitUsage, kBadArguments}});
    upgrade_ = AddSubcommand(
        command_, "upgrade",
        "Replace the installed service's program and DLLs with those of a newer SDK: stop the "
        "service, check the new files, copy each beside the installed one and then put it in "
        "its place (a failure leaves the installed files), keep the configuration, state and "
        "log, and start the service again if it ran.",
        {{kExitOk, "the files replaced, and the service running again if it ran"},
         {kExitFailed,
          "a failed step (the service not installed, not stopped or not started again, a new "
          "file missing, no 64-bit image or older than the installed one, an installed file in "
          "use), and nothing replaced unless only the start failed"},
         {kExitUsage, "bad arguments, or FOLDER holds no qvignition-service.exe"}});
    // Being required, FOLDER is always set once parsing succeeds, so Run passes it on directly and
    // no option pointer is kept.
    upgrade_
        ->add_option("FOLDER", upgradeFolder_,
                     "the new SDK's folder, whose bin\\ holds the files, or that bin\\ itself")
        ->required();
    upgrade_->add_flag("--allow-older", upgradeAllowOlder_,
                       "replace a file also with an older version");
    start_ = AddStateCommand(command_, "start", "Start the service and wait until it runs.",
                             "the service runs");
    stop_ = AddStateCommand(command_, "stop", "Stop the service and wait until it has stopped.",
                            "the service has stopped, or was not running");
    restart_ = AddStateCommand(
        command_, "restart",
        "Stop the service if it runs and wait until it has stopped, then start it and wait until "
        "it runs.",
        "the service runs again");
    status_ = AddSubcommand(
        command_, "status",
        "The service's state; when it runs, the vehicle (and why it is unknown), each input, "
        "the countdown, whether it is armed, the warning and how many user sessions show it, "
        "the holds and how the last run ended, as the service sees them; the last action it "
        "took; its moments in local time. While the service does not run, a console run of "
        "this user's own (qvignition-service.exe --console) is read instead.",
        {{kExitOk, "the service runs and reads every input"},
         {kExitFailed,
          "the service is not installed or not running, or its pipe does not answer or is "
          "served by another process"},
         {kExitUsage, kBadArguments},
         {kExitReadFailed, "the service runs, but reads the vehicle or an input unknown"}});
    // A flag needs no kept option: false already says that it was not given.
    status_->add_flag("--json", statusJson_,
                      "print one JSON document for fleet tools instead of text lines");
    events_ = AddSubcommand(
        command_, "events",
        "Print the service's events (one JSON object per line) as they come; while the service "
        "does not run, those of a console run of this user's own.",
        {{kExitOk, "the --count lines came"},
         {kExitFailed,
          "the service is not running or closed the pipe, the pipe is served by another process "
          "or busy, or no line came within --timeout"},
         {kExitUsage, kBadArguments}});
    eventCountOption_ = events_->add_option("--count", eventCount_, "end after N lines");
    // Zero and negative counts are refused while parsing. To read without a limit the option is
    // left out, which Run passes on as nullopt.
    eventCountOption_->check(CLI::Range(1, INT_MAX));
    eventTimeoutOption_ = events_->add_option("--timeout", eventTimeoutSeconds_,
                                              "end with exit 1 when no line comes within SECONDS");
    // Accepts 1 to 86400 seconds (24 * 3600). Without the option no timeout is passed on at all,
    // rather than the longest one.
    eventTimeoutOption_->type_name("SECONDS")->check(CLI::Range(1, kLongestEventTimeoutSeconds));
    checkConfig_ = AddSubcommand(
        command_, "check-config",
        "Check a service configuration; each fault with its line and column. Warns of each "
        "configured input beyond the board's count, as qvignition.dll beside the service gives "
        "it.",
        {{kExitOk, "no fault (warnings change nothing)"},
         {kExitFailed, "faults, or no installed service to take the file from"},
         {kExitUsage, "bad arguments, or the file cannot be read"}});
    // FILE may be left out; Run then passes nullopt, which stands for the installed service's own
    // file.
    checkedFileOption_ = checkConfig_->add_option(
        "FILE", checkedFile_,
        "the configuration (default: qvignition-service.json beside the installed service)");
    // The codes in this table for a hold without a command do not apply once COMMAND has run,
    // since its own code is then returned; the footer's last line says so.
    hold_ = AddSubcommand(
        command_, "hold",
        "Hold the service's action back while COMMAND runs, and exit with its exit code; "
        "without a command until Ctrl+C or until the seconds have passed. The service also ends "
        "the hold when its seconds run out, when this program ends, or when the holds' budget "
        "(max_hold_seconds from when the off-delay ran out) ends, which this program tells. "
        "While the service does not run, a console run of this user's own holds instead.",
        {{kExitOk, "without a command, the hold ended by Ctrl+C or its seconds"},
         {kExitFailed,
          "the hold is refused, the service cannot be reached or COMMAND cannot be started"},
         {kExitUsage, kBadArguments},
         {kExitHoldEndedByBudget,
          "without a command, the holds' budget ended the hold before its seconds, and the "
          "service's action goes ahead"}},
        std::string("with a command: ") + kCommandsExitCode);
    holdReasonOption_ = hold_->add_option(
        "--reason", holdReason_,
        "why, as the service logs it: 1 to 200 characters (default: the command line, or "
        "\"qvignition-cli service hold\")");
    // A CLI11 validator accepts the value when its function returns an empty string and otherwise
    // shows the returned text as the error, so the words of HoldReasonFault reach the user. The
    // empty description adds nothing to the help.
    holdReasonOption_->check(
        CLI::Validator([](const std::string& reason) { return HoldReasonFault(reason); }, ""));
    holdSecondsOption_ = hold_->add_option(
        "--seconds", holdSeconds_,
        "hold at most this long (default: max_hold_seconds of the installed configuration)");
    // CLI::Range deduces one type for both bounds, so the 1 is spelled as int64_t to match the
    // limit; a plain 1 would not compile.
    holdSecondsOption_->check(CLI::Range(int64_t{1}, service::kHoldSecondsLimit));
    // Takes every remaining word as a list. After -- the parser no longer looks for options, so in
    // `hold -- backup --seconds 5` the --seconds belongs to backup and not to the hold. An empty
    // list means a hold without a command.
    hold_->add_option("COMMAND", holdCommand_,
                      "the program and its arguments, after --; run as they are, without cmd.exe");
}

// A CLI::App converts to true when it was parsed on the command line, so the first match is the
// subcommand the user chose. The result of its function becomes the exit code unchanged.
int ServiceCommand::Run() {
    if (*install_) return RunServiceInstall(Given(installConfigOption_, installConfig_));
    if (*uninstall_) return RunServiceUninstall();
    if (*upgrade_) return RunServiceUpgrade(upgradeFolder_, upgradeAllowOlder_);
    if (*start_) return RunServiceStart();
    if (*stop_) return RunServiceStop();
    if (*restart_) return RunServiceRestart();
    if (*status_) return RunServiceStatus(statusJson_);
    if (*events_) {
        // Both limits are numbers, which Given does not take, so the same test of the count is
        // written out here. The timeout becomes a chrono duration only when it was given.
        return RunServiceEvents(
            eventCountOption_->count() > 0 ? std::optional(eventCount_) : std::nullopt,
            eventTimeoutOption_->count() > 0
                ? std::optional(std::chrono::seconds(eventTimeoutSeconds_))
                : std::nullopt);
    }
    if (*checkConfig_) return RunServiceCheckConfig(Given(checkedFileOption_, checkedFile_));
    if (*hold_) {
        // Without --seconds nullopt is passed on, leaving the default length to the hold itself
        // instead of sending whatever the member holds.
        return RunServiceHold(
            Given(holdReasonOption_, holdReason_),
            holdSecondsOption_->count() > 0 ? std::optional(holdSeconds_) : std::nullopt,
            holdCommand_);
    }
    // Parsing demands a subcommand, so this line is reached only when one was added in the
    // constructor without a branch above.
    return kExitUsage;
}

}  // namespace qvignition::cli
