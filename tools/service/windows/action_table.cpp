/*
 * Carries out the action that is due, or only describes it in a dry run. PerformAction picks one
 * of three paths; each builds the text of its call, announces it, returns if the run is dry, and
 * only then goes on to its checks and calls through the ActionCalls table. A call can therefore be
 * announced and still not be made, and the outcome's failure then says why. AbortInitiatedShutdown
 * takes back what the shutdown path began.
 */
#include "tools/service/windows/action_table.h"

#include <powrprof.h>

#include <cstdio>

#include "tools/common/windows/system_library.h"
#include "tools/common/windows/unique_handle.h"
#include "tools/common/windows/windows_text.h"

namespace qvignition::service {

using tools::UniqueHandle;

namespace {

using tools::Utf8;
using tools::WindowsErrorText;

DWORD EnableShutdownPrivilege() {
    HANDLE opened = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &opened)) {
        return GetLastError();
    }
    // Each return below reads the last error before this handle is closed, so closing it cannot
    // change the result.
    const UniqueHandle token(opened);
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &privileges.Privileges[0].Luid)) {
        return GetLastError();
    }
    // Succeeds also when the privilege is not held; the error then says so.
    if (!AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr)) {
        return GetLastError();
    }
    // ERROR_SUCCESS, or ERROR_NOT_ALL_ASSIGNED when the token lacks the privilege. No other call
    // may come in between, or it could overwrite that.
    return GetLastError();
}

// SetSuspendState of POWRPROF.dll, loaded from the system folder for the call.
BOOLEAN WINAPI SetSuspendStateFromSystemFolder(BOOLEAN hibernate, BOOLEAN force,
                                               BOOLEAN wakeEventsOff) {
    return tools::CallSystemFunction<decltype(SetSuspendState)>(
        L"POWRPROF.dll", "SetSuspendState", BOOLEAN(FALSE), hibernate, force, wakeEventsOff);
}

// Empty, or why the shutdown privilege cannot be had.
std::string ShutdownPrivilegeFailure(const ActionCalls& calls) {
    const DWORD error = calls.enableShutdownPrivilege();
    if (error == ERROR_SUCCESS) return std::string();
    return "the shutdown privilege cannot be enabled: " + WindowsErrorText(error);
}

const char* Flag(bool value) {
    return value ? "TRUE" : "FALSE";
}

std::string Hex(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lx", value);
    return text;
}

using Announce = std::function<void(const std::string& call)>;

ActionOutcome Shutdown(const ServiceConfig& config, bool dryRun, int64_t offForSeconds,
                       const Announce& announce, const ActionCalls& calls) {
    std::wstring message =
        L"qvignition: the ignition has been off for " + std::to_wstring(offForSeconds) + L" s";
    const DWORD grace = static_cast<DWORD>(config.graceSeconds);
    // Applications get the grace time; then Windows closes what is still open.
    const bool forceAppsClosed = true;
    const bool reboot = false;
    ActionOutcome outcome;
    outcome.call = "InitiateSystemShutdownExW(NULL, \"" + Utf8(message) + "\", " +
                   std::to_string(grace) + ", " + Flag(forceAppsClosed) + ", " + Flag(reboot) +
                   ", " + Hex(kShutdownReason) + ")";
    announce(outcome.call);
    if (dryRun) return outcome;
    // The privilege comes first, as Windows refuses the shutdown without it. A failure here leaves
    // the shutdown uncalled.
    outcome.failure = ShutdownPrivilegeFailure(calls);
    if (!outcome.failure.empty()) return outcome;
    // Success means only that the shutdown has begun: the call returns while the grace time still
    // runs, and AbortInitiatedShutdown can take it back during that time.
    if (!calls.initiateSystemShutdownEx(nullptr, message.data(), grace, forceAppsClosed, reboot,
                                        kShutdownReason)) {
        outcome.failure = WindowsErrorText(GetLastError());
    }
    return outcome;
}

// Hibernation or sleep. Returns after the PC has woken again.
ActionOutcome Suspend(ServiceAction action, bool dryRun, const Announce& announce,
                      const ActionCalls& calls) {
    const bool hibernate = action == ServiceAction::Hibernate;
    const bool force = false;
    const bool wakeEventsOff = false;
    ActionOutcome outcome;
    outcome.call = std::string("SetSuspendState(") + Flag(hibernate) + ", " + Flag(force) + ", " +
                   Flag(wakeEventsOff) + ")";
    announce(outcome.call);
    if (dryRun) return outcome;
    // Three cases: known to be impossible, so the call is skipped; known to be possible; or not
    // known, with words set but unavailable false, where the call is tried and the words are added
    // if it fails.
    const tools::ActionAvailability availability =
        tools::CheckActionAvailability(action, calls.getPwrCapabilities);
    if (availability.unavailable) {
        outcome.unavailable = true;
        outcome.failure = availability.words;
        return outcome;
    }
    if (!calls.setSuspendState(hibernate, force, wakeEventsOff)) {
        outcome.failure = WindowsErrorText(GetLastError());
        // Tried although Windows could not say whether it can be done.
        if (!availability.words.empty()) outcome.failure += "; " + availability.words;
    }
    return outcome;
}

ActionOutcome Command(const ServiceConfig& config, bool dryRun, CommandRequest request,
                      const Announce& announce, const ActionCalls& calls) {
    ActionOutcome outcome;
    outcome.call = Utf8(ShellCommandLine(config.command)) + " in " + Utf8(request.folder);
    announce(outcome.call);
    if (dryRun) return outcome;
    // The raw command goes in, since RunCommand wraps it for the shell itself; passing the
    // announced text would wrap it twice.
    request.commandLine = config.command;
    outcome.command = calls.runCommand(request);
    // Only a command that could not be started or waited for counts as a failure. A timeout, a
    // stop or a non-zero exit code leaves failure empty and is told in outcome.command.
    if (outcome.command->end == CommandOutcome::End::Failed)
        outcome.failure = outcome.command->error;
    return outcome;
}

}  // namespace

const ActionCalls& WindowsActionCalls() {
    // Filled by position, so the order must follow the fields of ActionCalls. Being static, the
    // table stays valid for callers that keep the reference.
    static const ActionCalls calls{&EnableShutdownPrivilege,
                                   &InitiateSystemShutdownExW,
                                   &AbortSystemShutdownW,
                                   &tools::GetPwrCapabilitiesFromSystemFolder,
                                   &SetSuspendStateFromSystemFolder,
                                   &RunCommand};
    return calls;
}

ActionOutcome PerformAction(ServiceAction action, const ServiceConfig& config, bool dryRun,
                            int64_t offForSeconds, CommandRequest command, const Announce& announce,
                            const ActionCalls& calls) {
    // There is no default case, so a value outside the list also ends in Shutdown.
    switch (action) {
        case ServiceAction::Hibernate:
        case ServiceAction::Sleep:
            return Suspend(action, dryRun, announce, calls);
        case ServiceAction::Command:
            return Command(config, dryRun, std::move(command), announce, calls);
        case ServiceAction::Shutdown:
            break;
    }
    return Shutdown(config, dryRun, offForSeconds, announce, calls);
}

std::string AbortInitiatedShutdown(const ActionCalls& calls) {
    // Enables the privilege itself, so the abort does not depend on Shutdown having done so
    // before.
    if (std::string failure = ShutdownPrivilegeFailure(calls); !failure.empty()) return failure;
    if (!calls.abortSystemShutdown(nullptr)) return WindowsErrorText(GetLastError());
    return std::string();
}

}  // namespace qvignition::service
