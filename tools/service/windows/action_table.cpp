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
    return GetLastError();
}

// SetSuspendState of POWRPROF.dll, loaded from the system folder for the call.
// A DLL or function that cannot be had fails the call with the loader's error.
BOOLEAN WINAPI SetSuspendStateFromSystemFolder(BOOLEAN hibernate, BOOLEAN force,
                                               BOOLEAN wakeEventsOff) {
    std::string failure;
    const auto powerLibrary = tools::SystemLibrary::Load(L"POWRPROF.dll", failure);
    decltype(&SetSuspendState) setSuspendState = nullptr;
    if (!powerLibrary || !powerLibrary->Find("SetSuspendState", setSuspendState, failure)) {
        return FALSE;
    }
    return setSuspendState(hibernate, force, wakeEventsOff);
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
    if (const DWORD error = calls.enableShutdownPrivilege(); error != ERROR_SUCCESS) {
        outcome.failure = "the shutdown privilege cannot be enabled: " + WindowsErrorText(error);
        return outcome;
    }
    if (!calls.initiateSystemShutdownEx(nullptr, message.data(), grace, forceAppsClosed, reboot,
                                        kShutdownReason)) {
        outcome.failure = WindowsErrorText(GetLastError());
    }
    return outcome;
}

ActionOutcome Hibernate(bool dryRun, const Announce& announce, const ActionCalls& calls) {
    ActionOutcome outcome;
    outcome.call = "SetSuspendState(TRUE, FALSE, FALSE)";
    announce(outcome.call);
    // Returns after the PC has woken again.
    if (!dryRun && !calls.setSuspendState(TRUE, FALSE, FALSE)) {
        outcome.failure = WindowsErrorText(GetLastError());
    }
    return outcome;
}

ActionOutcome Command(const ServiceConfig& config, bool dryRun, CommandRequest request,
                      const Announce& announce, const ActionCalls& calls) {
    ActionOutcome outcome;
    outcome.call = Utf8(ShellCommandLine(config.command)) + " in " + Utf8(request.folder);
    announce(outcome.call);
    if (dryRun) return outcome;
    request.commandLine = config.command;
    outcome.command = calls.runCommand(request);
    if (outcome.command->end == CommandOutcome::End::Failed)
        outcome.failure = outcome.command->error;
    return outcome;
}

}  // namespace

const ActionCalls& WindowsActionCalls() {
    static const ActionCalls calls{&EnableShutdownPrivilege, &InitiateSystemShutdownExW,
                                   &SetSuspendStateFromSystemFolder, &RunCommand};
    return calls;
}

ActionOutcome PerformAction(const ServiceConfig& config, bool dryRun, int64_t offForSeconds,
                            CommandRequest command, const Announce& announce,
                            const ActionCalls& calls) {
    switch (config.action) {
        case ServiceAction::Hibernate:
        case ServiceAction::Sleep:
            return Hibernate(dryRun, announce, calls);
        case ServiceAction::Command:
            return Command(config, dryRun, std::move(command), announce, calls);
        case ServiceAction::Shutdown:
            break;
    }
    return Shutdown(config, dryRun, offForSeconds, announce, calls);
}

}  // namespace qvignition::service
