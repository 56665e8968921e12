// What the service does when the delay has run out. Every Windows call that
// acts goes through one table, so that tests see each call and its arguments
// without shutting anything down.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "tools/contract/service_config.h"
#include "tools/contract/windows/power_capabilities.h"
#include "tools/service/windows/command_runner.h"

namespace qvignition::service {

// Windows records this reason for the shutdown: power, environment, planned.
constexpr DWORD kShutdownReason =
    SHTDN_REASON_MAJOR_POWER | SHTDN_REASON_MINOR_ENVIRONMENT | SHTDN_REASON_FLAG_PLANNED;

struct ActionCalls {
    // Enables SE_SHUTDOWN_NAME in the process token; ERROR_SUCCESS or the error.
    DWORD (*enableShutdownPrivilege)();
    BOOL(WINAPI* initiateSystemShutdownEx)
    (LPWSTR machine, LPWSTR message, DWORD timeoutSeconds, BOOL forceAppsClosed, BOOL reboot,
     DWORD reason);
    BOOL(WINAPI* abortSystemShutdown)(LPWSTR machine);
    tools::GetPwrCapabilitiesCall getPwrCapabilities;
    BOOLEAN(WINAPI* setSuspendState)(BOOLEAN hibernate, BOOLEAN force, BOOLEAN wakeEventsOff);
    CommandOutcome (*runCommand)(const CommandRequest& request);
};

// The real calls.
const ActionCalls& WindowsActionCalls();

struct ActionOutcome {
    // The call and its arguments, for the log:
    // InitiateSystemShutdownExW(NULL, "...", 30, TRUE, FALSE, 0x8006000c).
    std::string call;
    // "hibernate" or "sleep" cannot be done on this PC, as Windows' power
    // capabilities say: the call was not made, and `failure` says why.
    bool unavailable = false;
    // Why the action was not done, in words; empty when it was or in a dry run.
    std::string failure;
    // The action "command" as it ended; nothing in a dry run and for the others.
    std::optional<CommandOutcome> command;
};

// Does `action` (the configured one, or the fallback), or in a dry run only
// describes it; the rest of what it needs comes from `config`. `announce` gets
// the call and its arguments just before it is made (in a dry run, instead of
// it), so that the log and the state file have it even when the shutdown ends
// the service at once. Hibernation and sleep are first checked against the
// power capabilities (not in a dry run). `command` holds the folder, the stop
// event and the output sink for the action "command"; its command line is set
// here.
ActionOutcome PerformAction(ServiceAction action, const ServiceConfig& config, bool dryRun,
                            int64_t offForSeconds, CommandRequest command,
                            const std::function<void(const std::string& call)>& announce,
                            const ActionCalls& calls = WindowsActionCalls());

// The call that takes back a shutdown, for the log.
constexpr char kAbortShutdownCall[] = "AbortSystemShutdownW(NULL)";

// Takes back the shutdown begun by the action while its grace time runs, the
// shutdown privilege enabled first: empty, or why not in words (also when no
// shutdown is under way).
std::string AbortInitiatedShutdown(const ActionCalls& calls = WindowsActionCalls());

}  // namespace qvignition::service
