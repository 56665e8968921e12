// The service's actions in-process under Wine through fakes of the calls they
// make: each action's calls and their arguments, hibernation and sleep as the
// power capabilities allow, failures and their reasons, and the real calls
// where Wine answers them.
#include <gtest/gtest.h>
#include <windows.h>
// After <windows.h>, which it needs.
#include <powrprof.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/windows/service_parts_fixture.h"
#include "tools/common/windows/windows_text.h"
#include "tools/contract/windows/power_capabilities.h"
#include "tools/service/windows/action_table.h"
#include "tools/service/windows/command_runner.h"

namespace qvignition::test {
namespace {

using service::CommandOutcome;
using service::CommandRequest;
using tools::Utf8;

// What the fake calls were given, in order, as text, and what they answer.
std::vector<std::string> actionCalls;
// The fakes are reached through plain function pointers, which carry no state, so their answers
// live at namespace scope. A new answer added here also has to be reset in SetUp, or it leaks from
// one test into the next.
DWORD privilegeError = ERROR_SUCCESS;
BOOL shutdownResult = TRUE;
BOOL abortResult = TRUE;
BOOLEAN capabilitiesResult = TRUE;  // FALSE: GetPwrCapabilities fails with ERROR_MOD_NOT_FOUND
SYSTEM_POWER_CAPABILITIES powerCapabilities{};
BOOLEAN suspendResult = TRUE;  // FALSE: SetSuspendState fails with ERROR_NOT_SUPPORTED

// Unlike the other fakes, this one hands its error back as the return value and leaves the
// thread's last error alone.
DWORD RecordPrivilege() {
    actionCalls.push_back("enable SeShutdownPrivilege");
    return privilegeError;
}
// The signature and calling convention must match the Windows function exactly, or the address
// does not fit the table of calls below.
BOOL WINAPI RecordShutdown(LPWSTR machine, LPWSTR message, DWORD timeout, BOOL force, BOOL reboot,
                           DWORD reason) {
    // The text takes ten characters and the terminator, because a DWORD never needs more than
    // eight hexadecimal digits, so sixteen bytes are enough.
    char reasonText[16];
    std::snprintf(reasonText, sizeof reasonText, "0x%08lx", reason);
    actionCalls.push_back("InitiateSystemShutdownExW(" + std::string(machine ? "machine" : "NULL") +
                          ", " + Utf8(message) + ", " + std::to_string(timeout) + ", " +
                          std::to_string(force) + ", " + std::to_string(reboot) + ", " +
                          reasonText + ")");
    // The error is set last, after the strings above are built, because their allocations may call
    // Windows functions that change the thread's last error. Access denied is error 5, the number
    // AFailedShutdownSaysWhy looks for.
    if (!shutdownResult) SetLastError(ERROR_ACCESS_DENIED);
    return shutdownResult;
}
// A null machine name means the local computer, which is what the tests expect to see recorded as
// NULL.
BOOL WINAPI RecordAbort(LPWSTR machine) {
    actionCalls.push_back("AbortSystemShutdownW(" + std::string(machine ? "machine" : "NULL") +
                          ")");
    if (!abortResult) SetLastError(ERROR_NO_SHUTDOWN_IN_PROGRESS);
    return abortResult;
}
BOOLEAN WINAPI RecordCapabilities(PSYSTEM_POWER_CAPABILITIES capabilities) {
    actionCalls.push_back("GetPwrCapabilities");
    // On failure the caller's structure stays as it was, so code that read it after a FALSE would
    // not get the values arranged in powerCapabilities.
    if (!capabilitiesResult) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    *capabilities = powerCapabilities;
    return TRUE;
}
BOOLEAN WINAPI RecordSuspend(BOOLEAN hibernate, BOOLEAN force, BOOLEAN wakeEventsOff) {
    // BOOLEAN is an unsigned char, which std::to_string promotes to int, so the flags are recorded
    // as 1 and 0 and not as characters.
    actionCalls.push_back("SetSuspendState(" + std::to_string(hibernate) + ", " +
                          std::to_string(force) + ", " + std::to_string(wakeEventsOff) + ")");
    if (!suspendResult) SetLastError(ERROR_NOT_SUPPORTED);
    return suspendResult;
}
// The timeout and the stop handle are recorded only as present or absent. The Command case expects
// "until the stop" without "with a timeout", so a service command must be given the handle and no
// time limit.
CommandOutcome RecordCommand(const CommandRequest& request) {
    actionCalls.push_back("run " + request.commandLine + " in " + Utf8(request.folder) +
                          (request.timeout ? " with a timeout" : "") +
                          (request.stop ? " until the stop" : ""));
    CommandOutcome outcome;
    outcome.end = CommandOutcome::End::Exited;
    // A nonzero exit code on purpose: the Command case still expects an empty failure, so the exit
    // code is left in the outcome's command and not turned into a reason.
    outcome.exitCode = 4;
    return outcome;
}
// The initialisers are matched by position, so they must follow the order of the members of
// ActionCalls.
constexpr service::ActionCalls kRecordingCalls{&RecordPrivilege, &RecordShutdown,
                                               &RecordAbort,     &RecordCapabilities,
                                               &RecordSuspend,   &RecordCommand};

class ActionTableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The log and the answers outlive each test, so all of them are set again here. The
        // starting point is a PC that can both sleep and hibernate and on which each call
        // succeeds; a test then changes only the answers it is about.
        actionCalls.clear();
        privilegeError = ERROR_SUCCESS;
        shutdownResult = TRUE;
        abortResult = TRUE;
        capabilitiesResult = TRUE;
        powerCapabilities = SYSTEM_POWER_CAPABILITIES{};
        powerCapabilities.SystemS3 = TRUE;
        powerCapabilities.SystemS4 = TRUE;
        powerCapabilities.HiberFilePresent = TRUE;
        suspendResult = TRUE;
    }
    static service::ActionOutcome Perform(service::ServiceAction action, bool dryRun) {
        // The configured action is another: the one given is done.
        service::ServiceConfig config;
        // If PerformAction looked at the configuration instead of its argument, every case would
        // run the command and the recorded calls would differ.
        config.action = service::ServiceAction::Command;
        // The grace period and the 300 passed below both end up in the shutdown call: 45 as its
        // timeout and 300 in the message, "off for 300 s". Different numbers show that the two are
        // not mixed up.
        config.graceSeconds = 45;
        config.command = "shutdown-tool /now";
        CommandRequest request;
        request.folder = L"C:\\svc";
        // This pseudo handle is not null, which is what makes RecordCommand add "until the stop",
        // and it needs no closing.
        request.stop = GetCurrentProcess();  // any handle: only passed on
        return service::PerformAction(
            action, config, dryRun, 300, request,
            [](const std::string& call) { actionCalls.push_back("announce " + call); },
            kRecordingCalls);
    }
};

// A dry run expects the announcement alone. Not even the power capabilities are asked for then.
struct ActionCase {
    const char* name;
    service::ServiceAction action;
    bool dryRun;
    std::vector<std::string> expected;  // the calls, and "announce <call>" before each
};

// The fixture already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class ActionCallsTest : public ActionTableTest, public ::testing::WithParamInterface<ActionCase> {};

// The announcement is worded like source code, with quotes and TRUE or FALSE, while RecordShutdown
// writes the message bare and the flags as numbers. The Shutdown case therefore holds the same
// call in two spellings.
const char kShutdownCall[] =
    "InitiateSystemShutdownExW(NULL, \"qvignition: the ignition has been off for 300 s\", 45, "
    "TRUE, "
    "FALSE, 0x8006000c)";

TEST_P(ActionCallsTest, EachActionMakesItsCallsWithTheirArgumentsAfterSayingSo) {
    const ActionCase& test = GetParam();
    const service::ActionOutcome outcome = Perform(test.action, test.dryRun);
    // Comparing the whole log checks the order and also that nothing else was called.
    EXPECT_EQ(actionCalls, test.expected);
    EXPECT_EQ(outcome.failure, "");
    EXPECT_FALSE(outcome.unavailable);
    // The command's outcome is there only when a command really ran, so a caller must check for it
    // before reading an exit code.
    EXPECT_EQ(outcome.command.has_value(),
              test.action == service::ServiceAction::Command && !test.dryRun);
}

// The announcement for a command shows the full shell command line, but the runner receives the
// configured text "shutdown-tool /now" as it stands.
INSTANTIATE_TEST_SUITE_P(
    Cases, ActionCallsTest,
    ::testing::Values(
        ActionCase{"Shutdown",
                   service::ServiceAction::Shutdown,
                   false,
                   {std::string("announce ") + kShutdownCall, "enable SeShutdownPrivilege",
                    "InitiateSystemShutdownExW(NULL, qvignition: the ignition has been off for 300 "
                    "s, 45, 1, 0, 0x8006000c)"}},
        ActionCase{"Hibernate",
                   service::ServiceAction::Hibernate,
                   false,
                   {"announce SetSuspendState(TRUE, FALSE, FALSE)", "GetPwrCapabilities",
                    "SetSuspendState(1, 0, 0)"}},
        ActionCase{"Sleep",
                   service::ServiceAction::Sleep,
                   false,
                   {"announce SetSuspendState(FALSE, FALSE, FALSE)", "GetPwrCapabilities",
                    "SetSuspendState(0, 0, 0)"}},
        ActionCase{
            "Command",
            service::ServiceAction::Command,
            false,
            {"announce " + Utf8(service::ShellCommandLine("shutdown-tool /now")) + " in C:\\svc",
             "run shutdown-tool /now in C:\\svc until the stop"}},
        ActionCase{"ShutdownDryRun",
                   service::ServiceAction::Shutdown,
                   true,
                   {std::string("announce ") + kShutdownCall}},
        ActionCase{"HibernateDryRun",
                   service::ServiceAction::Hibernate,
                   true,
                   {"announce SetSuspendState(TRUE, FALSE, FALSE)"}},
        ActionCase{"SleepDryRun",
                   service::ServiceAction::Sleep,
                   true,
                   {"announce SetSuspendState(FALSE, FALSE, FALSE)"}},
        ActionCase{
            "CommandDryRun",
            service::ServiceAction::Command,
            true,
            {"announce " + Utf8(service::ShellCommandLine("shutdown-tool /now")) + " in C:\\svc"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Hibernation and sleep as the power capabilities and the call itself answer.
struct SuspendCase {
    const char* name;
    service::ServiceAction action;
    // A plain function pointer is enough because the lambdas capture nothing and change only the
    // namespace-scope answers.
    void (*arrange)();  // sets what the fakes answer
    bool suspendCalled;
    // True when the capabilities rule the action out, false when the call was tried and failed.
    // The failure text gives the reason in both situations.
    bool unavailable;
    std::string failure;
};

class SuspendTest : public ActionTableTest, public ::testing::WithParamInterface<SuspendCase> {};

TEST_P(SuspendTest, TheCallIsMadeOnlyWhenThePowerCapabilitiesDoNotRuleItOut) {
    const SuspendCase& test = GetParam();
    // Runs after SetUp, so it takes something away from a PC that can do everything.
    test.arrange();
    const service::ActionOutcome outcome = Perform(test.action, false);
    const std::string call = test.action == service::ServiceAction::Hibernate
                                 ? "(TRUE, FALSE, FALSE)"
                                 : "(FALSE, FALSE, FALSE)";
    // The announcement comes before the capabilities are checked, so an action that turns out to
    // be impossible has still been announced.
    std::vector<std::string> expected = {"announce SetSuspendState" + call, "GetPwrCapabilities"};
    if (test.suspendCalled) {
        expected.push_back(test.action == service::ServiceAction::Hibernate
                               ? "SetSuspendState(1, 0, 0)"
                               : "SetSuspendState(0, 0, 0)");
    }
    EXPECT_EQ(actionCalls, expected);
    EXPECT_EQ(outcome.call, "SetSuspendState" + call);
    EXPECT_EQ(outcome.unavailable, test.unavailable);
    EXPECT_EQ(outcome.failure, test.failure);
}

// The system's wording comes from WindowsErrorText, so the cases fix only the words around it.
const std::string kCapabilitiesFailed =
    "GetPwrCapabilities failed: " + tools::WindowsErrorText(ERROR_MOD_NOT_FOUND);

// Hibernation needs S4 and the hibernation file, sleep needs S3 alone. Each missing piece is also
// tried on the action that does not need it, which must then go ahead.
INSTANTIATE_TEST_SUITE_P(
    Cases, SuspendTest,
    ::testing::Values(
        SuspendCase{"HibernateWithoutS4", service::ServiceAction::Hibernate,
                    [] { powerCapabilities.SystemS4 = FALSE; }, false, true,
                    "this PC cannot hibernate (no S4 hibernation state; `powercfg "
                    "/availablesleepstates` says why)"},
        SuspendCase{"HibernateWithoutHibernationFile", service::ServiceAction::Hibernate,
                    [] { powerCapabilities.HiberFilePresent = FALSE; }, false, true,
                    "hibernation is switched off on this PC; `powercfg /hibernate on` (as an "
                    "administrator) turns it on"},
        // As under Wine: hibernation without S3 sleep.
        SuspendCase{"HibernateWithoutS3", service::ServiceAction::Hibernate,
                    [] { powerCapabilities.SystemS3 = FALSE; }, true, false, ""},
        SuspendCase{"SleepWithoutS3", service::ServiceAction::Sleep,
                    [] { powerCapabilities.SystemS3 = FALSE; }, false, true,
                    "this PC cannot sleep (no S3 sleep state; on PCs with modern standby, use "
                    "hibernate or shutdown)"},
        SuspendCase{"SleepWithoutHibernation", service::ServiceAction::Sleep,
                    [] {
                        // Both hibernation answers go at once, and sleep must still be called
                        // because S3 is left.
                        powerCapabilities.SystemS4 = FALSE;
                        powerCapabilities.HiberFilePresent = FALSE;
                    },
                    true, false, ""},
        // Tried when Windows cannot say: the capabilities' failure is told only
        // when the call fails too.
        SuspendCase{"HibernateWhenTheCapabilitiesCannotBeHad", service::ServiceAction::Hibernate,
                    [] { capabilitiesResult = FALSE; }, true, false, ""},
        SuspendCase{"SleepFailingWhenTheCapabilitiesCannotBeHad", service::ServiceAction::Sleep,
                    [] {
                        // Nothing has ruled sleep out, so the call is made and unavailable stays
                        // false. The call's own error comes first in the reason, followed by why
                        // the capabilities could not be read.
                        capabilitiesResult = FALSE;
                        suspendResult = FALSE;
                    },
                    true, false,
                    tools::WindowsErrorText(ERROR_NOT_SUPPORTED) +
                        "; whether this PC can sleep cannot be told: " + kCapabilitiesFailed},
        SuspendCase{"HibernateFailing", service::ServiceAction::Hibernate,
                    [] { suspendResult = FALSE; }, true, false,
                    tools::WindowsErrorText(ERROR_NOT_SUPPORTED)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ActionTableTest, AFailedShutdownSaysWhy) {
    privilegeError = ERROR_NOT_ALL_ASSIGNED;
    service::ActionOutcome outcome = Perform(service::ServiceAction::Shutdown, false);
    // The privilege request must be the last entry, since the shutdown call may not follow when
    // the privilege is refused.
    EXPECT_EQ(actionCalls.back(), "enable SeShutdownPrivilege")
        << "shut down without the privilege";
    EXPECT_TRUE(Contains(outcome.failure, "the shutdown privilege cannot be enabled: "))
        << outcome.failure;
    EXPECT_TRUE(Contains(outcome.failure, "(error 1300)")) << outcome.failure;

    // The log still holds the first attempt's calls, so this half looks only at the outcome.
    privilegeError = ERROR_SUCCESS;
    shutdownResult = FALSE;
    outcome = Perform(service::ServiceAction::Shutdown, false);
    EXPECT_TRUE(Contains(outcome.failure, "(error 5)")) << outcome.failure;
}

TEST_F(ActionTableTest, AbortingTheShutdownEnablesThePrivilegeFirstAndSaysWhyItFails) {
    EXPECT_EQ(service::AbortInitiatedShutdown(kRecordingCalls), "");
    EXPECT_EQ(actionCalls, (std::vector<std::string>{"enable SeShutdownPrivilege",
                                                     "AbortSystemShutdownW(NULL)"}));

    actionCalls.clear();
    abortResult = FALSE;
    EXPECT_EQ(service::AbortInitiatedShutdown(kRecordingCalls),
              tools::WindowsErrorText(ERROR_NO_SHUTDOWN_IN_PROGRESS));

    // Cleared so that the comparison at the end sees this attempt alone. abortResult is still
    // FALSE, yet the reason must be the privilege's error, because the abort is never reached.
    actionCalls.clear();
    privilegeError = ERROR_NOT_ALL_ASSIGNED;
    EXPECT_EQ(service::AbortInitiatedShutdown(kRecordingCalls),
              "the shutdown privilege cannot be enabled: " +
                  tools::WindowsErrorText(ERROR_NOT_ALL_ASSIGNED));
    EXPECT_EQ(actionCalls, std::vector<std::string>{"enable SeShutdownPrivilege"});
}

// Uses the real call, which changes only this process's token and starts no shutdown. It succeeds
// only if the account running the test holds the privilege.
TEST(ActionTable, TheShutdownPrivilegeIsEnabled) {
    EXPECT_EQ(service::WindowsActionCalls().enableShutdownPrivilege(),
              static_cast<DWORD>(ERROR_SUCCESS));
}

// POWRPROF.dll's own answer, as Wine gives it: hibernation, no S3 sleep.
TEST(ActionTable, ThePowerCapabilitiesComeFromTheSystemFolder) {
    const auto getPwrCapabilities = service::WindowsActionCalls().getPwrCapabilities;
    EXPECT_EQ(
        tools::CheckActionAvailability(service::ServiceAction::Hibernate, getPwrCapabilities).words,
        "");
    const tools::ActionAvailability sleep =
        tools::CheckActionAvailability(service::ServiceAction::Sleep, getPwrCapabilities);
    EXPECT_TRUE(sleep.unavailable) << sleep.words;
    // Empty words mean that nothing stands against the action. Shutdown gets them on the same
    // system that has just ruled sleep out.
    EXPECT_EQ(
        tools::CheckActionAvailability(service::ServiceAction::Shutdown, getPwrCapabilities).words,
        "");
}

}  // namespace
}  // namespace qvignition::test
