// The service program's Windows pieces in-process under Wine: the command
// runner, the action table, the warning to user sessions, the event pipe and
// the CLI's client of it, the write-access check, the log, the atomic file
// replacement, the run-time loader of qvignition.dll and the event log source.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <powrprof.h>
#include <sddl.h>
#include <windows.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "tests/windows/collected.h"
#include "tests/windows/event_client.h"
#include "tests/windows/service_fixture.h"
#include "tests/windows/test_folder.h"
#include "tools/cli/windows/service_pipe_client.h"
#include "tools/common/windows/checked_file.h"
#include "tools/common/windows/event_log_source.h"
#include "tools/common/windows/protected_file.h"
#include "tools/common/windows/qvignition_library.h"
#include "tools/common/windows/unique_handle.h"
#include "tools/common/windows/windows_text.h"
#include "tools/common/windows/write_access.h"
#include "tools/contract/windows/power_capabilities.h"
#include "tools/service/windows/action_table.h"
#include "tools/service/windows/command_runner.h"
#include "tools/service/windows/event_pipe.h"
#include "tools/service/windows/service_log.h"
#include "tools/service/windows/session_messages.h"

namespace qvignition::test {
namespace {

using namespace std::chrono_literals;
using service::CommandOutcome;
using service::CommandRequest;
using tools::Utf8;

// Binary mode keeps CR LF as it was written, which the log tests look for. A file that cannot be
// opened reads as an empty string, the same as an empty file.
std::string ReadWholeFile(const std::wstring& path) {
    std::ifstream file(path.c_str(), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The stream is a temporary: it is flushed and closed at the end of the statement, so the whole
// text is in the file before the next line checks it or hands it to a command. Older content is
// cut away first, and a failure to write is not reported.
void WriteWholeFile(const std::wstring& path, const std::string& text) {
    std::ofstream(path.c_str(), std::ios::binary | std::ios::trunc) << text;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Lets a test state how often something was logged: 0 for no fault at all, 1 for a message that
// must not be repeated. A line that holds the text twice counts once.
size_t CountContaining(const std::vector<std::string>& lines, const std::string& part) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return Contains(line, part); });
}

// This process's user as SDDL names it: "S-1-5-21-...".
std::string OwnUser() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    // Owned from here on, so that both returns below give the token back.
    const tools::UniqueHandle owned(token);
    // TOKEN_USER and the SID it points to both land in this buffer. A SID has at most 68 bytes, so
    // 256 is ample, but User.Sid is valid only as long as the buffer is, which is why the text is
    // made here.
    unsigned char user[256];
    DWORD size = 0;
    wchar_t* sid = nullptr;
    if (!GetTokenInformation(token, TokenUser, user, sizeof user, &size) ||
        !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &sid)) {
        // No access list names a user "?", so a failure here shows up as a failed comparison in
        // the test that puts this text into the access list it expects.
        return "?";
    }
    const std::string text = Utf8(sid);
    // ConvertSidToStringSidW allocates the text and leaves it to its caller to free with
    // LocalFree. The UTF-8 copy has to be made first.
    LocalFree(sid);
    return text;
}

// Tests declare it before the logs, handles and libraries that use files in it. Locals are
// destroyed in reverse order, so those have let go of their files by the time the destructor
// removes the tree.
class ScratchFolder {
  public:
    ScratchFolder() : path_(MakeTempFolder(L"qvp")) {}
    ~ScratchFolder() { RemoveTree(path_); }
    const std::wstring& path() const { return path_; }
    std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

  private:
    std::wstring path_;
};

// --- The command runner ---

class CommandRunnerTest : public ::testing::Test {
  protected:
    // Runs one command in the scratch folder and collects its output in output_. An omitted
    // timeout or stop stays unset in the request, so that just the command's own end is left to
    // finish the run. The caller is blocked until then, which is why the stop test sets its event
    // from a second thread.
    CommandOutcome Run(const std::string& commandLine,
                       std::optional<std::chrono::seconds> timeout = std::nullopt,
                       HANDLE stop = nullptr) {
        CommandRequest request;
        request.commandLine = commandLine;
        request.folder = folder_.path();
        request.timeout = timeout;
        request.stop = stop;
        request.output = [this](const std::string& line) { output_.Add(line); };
        // No service:: is needed: the compiler also looks for the function in the namespace of its
        // argument's type, CommandRequest.
        return RunCommand(request);
    }
    // Quoted, so that a build folder with a space in its path stays one word on the command line.
    std::string Helper() const { return "\"" + Utf8(ThisFolder()) + "\\service_helper.exe\""; }

    ScratchFolder folder_;
    // Filled while Run is still busy. The stop test reads it from another thread at the same time,
    // so it has to stay a sink that can be waited on, not a plain vector.
    LineSink output_;
};

TEST_F(CommandRunnerTest, OutputAndErrorComeLineByLineAndTheExitCodeIsKept) {
    // The echo texts end where the next character takes over: "one" stops directly at the &, while
    // the blank before 1>&2 belongs to the text, hence "two " with a space in the expected lines.
    // The second echo goes to standard error, so its place between the others shows that both
    // streams arrive in one order.
    const CommandOutcome outcome = Run("echo one& echo two 1>&2& echo three& exit /b 7");
    EXPECT_EQ(outcome.end, CommandOutcome::End::Exited);
    EXPECT_EQ(outcome.exitCode, 7u);
    EXPECT_EQ(output_.lines(), (std::vector<std::string>{"one", "two ", "three"}));
}

TEST_F(CommandRunnerTest, RunsInTheGivenFolderWithQuotesKept) {
    // The file ends its line with CR LF, yet the expected output is "here": the runner has to
    // strip both characters. The blank in the name is what puts the quotes to the test.
    WriteWholeFile(folder_ / L"marker file.txt", "here\r\n");
    // Without its quotes the name would reach type as two files, "marker" and "file.txt". As the
    // name is relative, it is found only if the command runs in the requested folder.
    const CommandOutcome outcome = Run("type \"marker file.txt\"");
    EXPECT_EQ(outcome.end, CommandOutcome::End::Exited);
    EXPECT_EQ(outcome.exitCode, 0u);
    EXPECT_EQ(output_.lines(), std::vector<std::string>{"here"});
}

// The command's child still runs when the timeout ends the command; both go.
TEST_F(CommandRunnerTest, ACommandThatOverrunsIsEndedWithTheProcessesItStarted) {
    const std::wstring pidFile = folder_ / L"child.pid";
    // The helper starts a child that sleeps 600 s and then sleeps as long itself, so neither can
    // end on its own within the 2 s. Whatever ends them is the timeout.
    const CommandOutcome outcome = Run(Helper() + " spawn \"" + Utf8(pidFile) + "\"", 2s);
    EXPECT_EQ(outcome.end, CommandOutcome::End::TimedOut);
    // No waiting is needed, since Run has returned and the line must have been collected by then.
    // The helper prints it after writing the child's process id, so the file read next is
    // complete.
    ASSERT_TRUE(output_.WaitFor("spawned", 0ms));
    const DWORD child = std::stoul(ReadWholeFile(pidFile));
    // A null handle means that no process has this id any more, which is the wanted result too. If
    // the process can still be opened, it gets up to 10 s to finish, because a process that is
    // being terminated does not vanish at once.
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, child);
    if (process) {
        EXPECT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0) << "the child still runs";
        CloseHandle(process);
    }
}

TEST_F(CommandRunnerTest, AStopEndsARunningCommand) {
    const HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The stop is set only after the command's first line has arrived, so it meets a command that
    // is running and not one that is yet to start. This needs a thread of its own, as this one is
    // blocked inside Run.
    std::thread stopper([&] {
        if (output_.WaitFor("started")) SetEvent(stop);
    });
    // There is no timeout here: a stop that went unheeded would keep the run going for the
    // helper's full 600 s and then give Exited instead of Stopped.
    const CommandOutcome outcome =
        Run("echo started& " + Helper() + " sleep 600", std::nullopt, stop);
    // Joined before the event is closed, since the thread may still be inside SetEvent when Run
    // returns.
    stopper.join();
    CloseHandle(stop);
    EXPECT_EQ(outcome.end, CommandOutcome::End::Stopped);
}

TEST_F(CommandRunnerTest, AFolderThatIsNotThereFailsWithTheReason) {
    // Built by hand because Run would fill in the scratch folder, which exists. The command itself
    // would succeed anywhere, so the failure can come only from the folder. No output callback is
    // set, as nothing is expected to run.
    CommandRequest request;
    request.commandLine = "echo never";
    request.folder = folder_ / L"missing";
    const CommandOutcome outcome = RunCommand(request);
    EXPECT_EQ(outcome.end, CommandOutcome::End::Failed);
    EXPECT_TRUE(Contains(outcome.error, "cmd.exe cannot be started: ")) << outcome.error;
    EXPECT_TRUE(Contains(outcome.error, "(error ")) << outcome.error;
}

// Whoever knows the service's process id could take the names its output
// pipes had, one by one: none of them is in the way of a command.
TEST_F(CommandRunnerTest, PipesTakenUnderPredictableNamesBlockNoCommand) {
    // Holds the pipes open to the end of the test, so that their names are still taken while the
    // command runs.
    std::vector<tools::UniqueHandle> taken;
    for (int number = 1; number <= 64; ++number) {
        // In a process with the id 1234 the names run from \\.\pipe\qvignition-command-1234-1 to
        // \\.\pipe\qvignition-command-1234-64. A runner that took any of these for its output pipe
        // would find it occupied and fail the command.
        const std::wstring name = L"\\\\.\\pipe\\qvignition-command-" +
                                  std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(number);
        // Created with room for a single instance, so nobody can add a second one under the same
        // name while this handle is open.
        taken.emplace_back(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 0,
                                            4096, 0, nullptr));
        ASSERT_TRUE(taken.back()) << Utf8(name);
    }
    const CommandOutcome outcome = Run("echo ran");
    EXPECT_EQ(outcome.end, CommandOutcome::End::Exited) << outcome.error;
    EXPECT_EQ(output_.lines(), std::vector<std::string>{"ran"});
}

// As the command sees its standard output: a pipe under a name of 128 random
// bits, new for each command, that only this process's user may open.
TEST_F(CommandRunnerTest, EachCommandWritesToAPipeOfItsOwnThatOnlyThisUserMayOpen) {
    // 32 hexadecimal digits of 4 bits each make the 128 bits. In the raw string the two
    // backslashes are the pattern for one: the helper prints the name with a single leading
    // backslash, without the \\.\pipe part.
    const std::regex name(R"(pipe \\qvignition-command-[0-9a-f]{32})");
    std::vector<std::string> names;
    for (int command = 0; command < 2; ++command) {
        // A new sink for each round, because the check for exactly two lines would otherwise count
        // those of the first command as well.
        LineSink output;
        CommandRequest request;
        request.commandLine = Helper() + " describe-output";
        request.output = [&](const std::string& line) { output.Add(line); };
        const CommandOutcome outcome = RunCommand(request);
        ASSERT_EQ(outcome.end, CommandOutcome::End::Exited) << outcome.error;
        ASSERT_EQ(outcome.exitCode, 0u);
        const std::vector<std::string> lines = output.lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_TRUE(std::regex_match(lines[0], name)) << lines[0];
        // D:P is an access list protected against inherited entries. The one entry in brackets
        // allows (A) generic all (GA) to this process's own user. Comparing the whole text also
        // rules out a further entry for anybody else.
        EXPECT_EQ(lines[1], "access D:P(A;;GA;;;" + OwnUser() + ")");
        names.push_back(lines[0]);
    }
    // Both commands come from the same process, one right after the other, so a name made from the
    // process id alone would turn up twice here.
    EXPECT_NE(names[0], names[1]);
}

// --- The action table ---

// What the fake calls were given, in order, as text, and what they answer.
std::vector<std::string> actionCalls;
// ActionCalls takes plain function pointers, which cannot carry state, so the fakes read their
// answers from these globals and write to actionCalls. SetUp puts all of them back, and a new one
// has to be added there too, or a test would inherit what the one before it had set.
DWORD privilegeError = ERROR_SUCCESS;
BOOL shutdownResult = TRUE;
BOOL abortResult = TRUE;
BOOLEAN capabilitiesResult = TRUE;  // FALSE: GetPwrCapabilities fails with ERROR_MOD_NOT_FOUND
SYSTEM_POWER_CAPABILITIES powerCapabilities{};
BOOLEAN suspendResult = TRUE;  // FALSE: SetSuspendState fails with ERROR_NOT_SUPPORTED

// Answers with an error code directly, unlike the other fakes of Windows calls, which return FALSE
// and leave the code in the last error.
DWORD RecordPrivilege() {
    actionCalls.push_back("enable SeShutdownPrivilege");
    return privilegeError;
}
// Writes the arguments as they arrive: BOOL values come out as 1 and 0 and the message without
// quotes, whereas the announced text says TRUE and FALSE and quotes the message. A list of
// expected calls can thus tell the announcement from the call itself.
BOOL WINAPI RecordShutdown(LPWSTR machine, LPWSTR message, DWORD timeout, BOOL force, BOOL reboot,
                           DWORD reason) {
    char reasonText[16];
    std::snprintf(reasonText, sizeof reasonText, "0x%08lx", reason);
    actionCalls.push_back("InitiateSystemShutdownExW(" + std::string(machine ? "machine" : "NULL") +
                          ", " + Utf8(message) + ", " + std::to_string(timeout) + ", " +
                          std::to_string(force) + ", " + std::to_string(reboot) + ", " +
                          reasonText + ")");
    // The error code is set last, directly before returning, so that nothing in between can
    // overwrite what the caller reads with GetLastError. ERROR_ACCESS_DENIED is 5, the number the
    // failure test looks for.
    if (!shutdownResult) SetLastError(ERROR_ACCESS_DENIED);
    return shutdownResult;
}
BOOL WINAPI RecordAbort(LPWSTR machine) {
    actionCalls.push_back("AbortSystemShutdownW(" + std::string(machine ? "machine" : "NULL") +
                          ")");
    if (!abortResult) SetLastError(ERROR_NO_SHUTDOWN_IN_PROGRESS);
    return abortResult;
}
// On failure the caller's structure is left untouched, so code that read it regardless of the
// result would work on whatever it held before.
BOOLEAN WINAPI RecordCapabilities(PSYSTEM_POWER_CAPABILITIES capabilities) {
    actionCalls.push_back("GetPwrCapabilities");
    if (!capabilitiesResult) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    *capabilities = powerCapabilities;
    return TRUE;
}
// BOOLEAN is an unsigned char, but std::to_string receives it promoted to int, so the text shows
// the digits 1 and 0 and not a character.
BOOLEAN WINAPI RecordSuspend(BOOLEAN hibernate, BOOLEAN force, BOOLEAN wakeEventsOff) {
    actionCalls.push_back("SetSuspendState(" + std::to_string(hibernate) + ", " +
                          std::to_string(force) + ", " + std::to_string(wakeEventsOff) + ")");
    if (!suspendResult) SetLastError(ERROR_NOT_SUPPORTED);
    return suspendResult;
}
// Runs nothing. It notes whether a timeout and a stop were passed along: the expected text "run
// shutdown-tool /now in C:\svc until the stop" therefore also states that no timeout was added.
// The exit code 4 is a fixed answer.
CommandOutcome RecordCommand(const CommandRequest& request) {
    actionCalls.push_back("run " + request.commandLine + " in " + Utf8(request.folder) +
                          (request.timeout ? " with a timeout" : "") +
                          (request.stop ? " until the stop" : ""));
    CommandOutcome outcome;
    outcome.end = CommandOutcome::End::Exited;
    outcome.exitCode = 4;
    return outcome;
}
// Filled by position, in the order of the members of ActionCalls. All six signatures differ, so
// two entries that are swapped do not compile.
constexpr service::ActionCalls kRecordingCalls{&RecordPrivilege, &RecordShutdown,
                                               &RecordAbort,     &RecordCapabilities,
                                               &RecordSuspend,   &RecordCommand};

class ActionTableTest : public ::testing::Test {
  protected:
    // Starts from a PC that can do everything, with calls that all succeed. A case then takes away
    // just what it is about, for example SystemS4, and the rest of its expectations follows from
    // this state.
    void SetUp() override {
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
    // The numbers passed here return in the expected texts: 45 s of grace is the shutdown's
    // timeout argument, and 300 is the time in "the ignition has been off for 300 s". The
    // announcement is written to the same list as the fake calls, so comparing that list also
    // checks that the announcement comes first.
    static service::ActionOutcome Perform(service::ServiceAction action, bool dryRun) {
        // The configured action is another: the one given is done.
        service::ServiceConfig config;
        config.action = service::ServiceAction::Command;
        config.graceSeconds = 45;
        config.command = "shutdown-tool /now";
        CommandRequest request;
        request.folder = L"C:\\svc";
        request.stop = GetCurrentProcess();  // any handle: only passed on
        return service::PerformAction(
            action, config, dryRun, 300, request,
            [](const std::string& call) { actionCalls.push_back("announce " + call); },
            kRecordingCalls);
    }
};

// The name becomes the last part of the test's name, so it has to be unique within the suite and
// made of letters, digits and underscores.
struct ActionCase {
    const char* name;
    service::ServiceAction action;
    bool dryRun;
    std::vector<std::string> expected;  // the calls, and "announce <call>" before each
};

class ActionCallsTest : public ActionTableTest, public ::testing::WithParamInterface<ActionCase> {};

// The shutdown as it is announced, not as RecordShutdown notes it: the message is in quotes and
// the flags are words. The grace of 45 s and the 300 s come from Perform.
const char kShutdownCall[] =
    "InitiateSystemShutdownExW(NULL, \"qvignition: the ignition has been off for 300 s\", 45, "
    "TRUE, "
    "FALSE, 0x8006000c)";

// A dry run must leave nothing but the announcement in the list: not even the privilege is enabled
// or the power capabilities asked. In a real run the announcement precedes those preparations as
// well.
TEST_P(ActionCallsTest, EachActionMakesItsCallsWithTheirArgumentsAfterSayingSo) {
    const ActionCase& test = GetParam();
    const service::ActionOutcome outcome = Perform(test.action, test.dryRun);
    EXPECT_EQ(actionCalls, test.expected);
    EXPECT_EQ(outcome.failure, "");
    EXPECT_FALSE(outcome.unavailable);
    // The command's outcome is there exactly when a command was run. A dry run of it has none, and
    // neither has any other action.
    EXPECT_EQ(outcome.command.has_value(),
              test.action == service::ServiceAction::Command && !test.dryRun);
}

// The two texts of the command case differ on purpose. The announcement shows the complete shell
// line that ShellCommandLine makes, while the request handed to the runner still holds the bare
// command, so wrapping it for the shell is left to the runner.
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
    // Called in the test's body, after SetUp, and so changes the state of a fully capable PC.
    // Lambdas without captures convert to this pointer, which suffices because the answers are
    // globals.
    void (*arrange)();  // sets what the fakes answer
    bool suspendCalled;
    // Tells "this PC cannot do it" from "the call was made and failed": in the second case this
    // stays false and only the failure has text.
    bool unavailable;
    std::string failure;
};

class SuspendTest : public ActionTableTest, public ::testing::WithParamInterface<SuspendCase> {};

TEST_P(SuspendTest, TheCallIsMadeOnlyWhenThePowerCapabilitiesDoNotRuleItOut) {
    const SuspendCase& test = GetParam();
    test.arrange();
    const service::ActionOutcome outcome = Perform(test.action, false);
    // Written with TRUE and FALSE as the announcement has it. The recorded call further down shows
    // the same arguments as digits.
    const std::string call = test.action == service::ServiceAction::Hibernate
                                 ? "(TRUE, FALSE, FALSE)"
                                 : "(FALSE, FALSE, FALSE)";
    std::vector<std::string> expected = {"announce SetSuspendState" + call, "GetPwrCapabilities"};
    // The announcement and the question for the capabilities come in each case. Only the suspend
    // call itself is left out when the capabilities rule the action out.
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

// Made with the same WindowsErrorText as the other expected texts, so it follows whatever wording
// the system has for this error. ERROR_MOD_NOT_FOUND is what RecordCapabilities sets when it
// fails.
const std::string kCapabilitiesFailed =
    "GetPwrCapabilities failed: " + tools::WindowsErrorText(ERROR_MOD_NOT_FOUND);

// Hibernation depends on S4 and on the hibernation file, each with a message of its own, and sleep
// depends on S3 alone. The cases that remove what the other action needs expect the call to be
// made, with no failure, so a check that mixed up the two would show.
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
                        // Both things hibernation needs are gone at once, and sleep must not care
                        // about either.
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
                        // With both calls failing, the text starts with the error of
                        // SetSuspendState, as that is what stopped the action, and then adds why
                        // availability could not be determined. In the case before this one the
                        // suspend call succeeds, and the same trouble with the capabilities leaves
                        // the failure empty.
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
    // ERROR_NOT_ALL_ASSIGNED is error 1300, the number looked for below. The recorded list must
    // end with the privilege: if RecordShutdown had been reached, its entry would be the last one.
    privilegeError = ERROR_NOT_ALL_ASSIGNED;
    service::ActionOutcome outcome = Perform(service::ServiceAction::Shutdown, false);
    EXPECT_EQ(actionCalls.back(), "enable SeShutdownPrivilege")
        << "shut down without the privilege";
    EXPECT_TRUE(Contains(outcome.failure, "the shutdown privilege cannot be enabled: "))
        << outcome.failure;
    EXPECT_TRUE(Contains(outcome.failure, "(error 1300)")) << outcome.failure;

    // The second half gives the privilege back and lets the shutdown call fail instead. The
    // recorded calls of the first half are still in the list, so only the outcome is checked here.
    privilegeError = ERROR_SUCCESS;
    shutdownResult = FALSE;
    outcome = Perform(service::ServiceAction::Shutdown, false);
    EXPECT_TRUE(Contains(outcome.failure, "(error 5)")) << outcome.failure;
}

TEST_F(ActionTableTest, AbortingTheShutdownEnablesThePrivilegeFirstAndSaysWhyItFails) {
    // An empty string means success. Anything else is the reason, ready to be logged, and so the
    // return value needs no separate flag.
    EXPECT_EQ(service::AbortInitiatedShutdown(kRecordingCalls), "");
    EXPECT_EQ(actionCalls, (std::vector<std::string>{"enable SeShutdownPrivilege",
                                                     "AbortSystemShutdownW(NULL)"}));

    // The fakes append to one list, so it is emptied between the three attempts. Otherwise the
    // last comparison, which expects a single entry, would see the calls of the earlier ones too.
    actionCalls.clear();
    abortResult = FALSE;
    EXPECT_EQ(service::AbortInitiatedShutdown(kRecordingCalls),
              tools::WindowsErrorText(ERROR_NO_SHUTDOWN_IN_PROGRESS));

    actionCalls.clear();
    // The abort is still set up to fail as well, but the reason given must be the privilege, and
    // the list shows that AbortSystemShutdownW was not called at all.
    privilegeError = ERROR_NOT_ALL_ASSIGNED;
    EXPECT_EQ(service::AbortInitiatedShutdown(kRecordingCalls),
              "the shutdown privilege cannot be enabled: " +
                  tools::WindowsErrorText(ERROR_NOT_ALL_ASSIGNED));
    EXPECT_EQ(actionCalls, std::vector<std::string>{"enable SeShutdownPrivilege"});
}

TEST(ActionTable, TheShutdownPrivilegeIsEnabled) {
    // Takes the real table, not the recording one, but calls only the function that enables the
    // privilege, so the test machine is not shut down.
    EXPECT_EQ(service::WindowsActionCalls().enableShutdownPrivilege(),
              static_cast<DWORD>(ERROR_SUCCESS));
}

// POWRPROF.dll's own answer, as Wine gives it: hibernation, no S3 sleep.
TEST(ActionTable, ThePowerCapabilitiesComeFromTheSystemFolder) {
    // The pointer comes from the real table, so the answer is the system's own and not that of
    // RecordCapabilities. CheckActionAvailability judges an action from it without performing
    // anything.
    const auto getPwrCapabilities = service::WindowsActionCalls().getPwrCapabilities;
    EXPECT_EQ(
        tools::CheckActionAvailability(service::ServiceAction::Hibernate, getPwrCapabilities).words,
        "");
    const tools::ActionAvailability sleep =
        tools::CheckActionAvailability(service::ServiceAction::Sleep, getPwrCapabilities);
    EXPECT_TRUE(sleep.unavailable) << sleep.words;
    // Shutdown needs no sleep state, so nothing the power capabilities say may raise an objection
    // to it, even where sleep is ruled out.
    EXPECT_EQ(
        tools::CheckActionAvailability(service::ServiceAction::Shutdown, getPwrCapabilities).words,
        "");
}

// --- The warning to user sessions ---

// A session as the fake WTS calls list it.
struct FakeSession {
    DWORD id;
    WTS_CONNECTSTATE_CLASS state;
    const wchar_t* user;    // nullptr: its user cannot be queried
    const wchar_t* domain;  // nullptr: its domain cannot be queried
    DWORD response;         // what WTSSendMessageW answers; 0: it fails with ERROR_ACCESS_DENIED
};

// What the fake WTS calls answer and were given; the warner calls them from
// its threads.
struct FakeSessionState {
    // Guards all the members below. The fakes run on the warner's threads while the test's own
    // thread sets up sessions and reads messages, so both sides have to hold it.
    std::mutex mutex;
    std::vector<FakeSession> sessions;
    bool listingFails = false;
    std::vector<std::string> messages;  // each message sent, as text
    int allocations = 0;                // given out and not yet freed
    HANDLE shownEvent = nullptr;        // set when a message is sent
    HANDLE closeEvent = nullptr;        // when set up: each message stays until it is set
};
FakeSessionState fakeSessions;

// Locks the mutex itself, and std::mutex cannot be locked twice by one thread, so a caller must
// have released it first. That is why the fakes below copy what they need in a block of their own.
// An allocation for zero sessions counts too, so the warner has to free an empty list as well.
template <typename T>
T* FakeAllocation(size_t count) {
    std::lock_guard lock(fakeSessions.mutex);
    ++fakeSessions.allocations;
    return static_cast<T*>(LocalAlloc(LPTR, count * sizeof(T)));
}

// The count goes down on each call, so a block that is freed twice drives it below zero. The tests
// compare it with exactly 0, which shows both a leak and a surplus call.
void WINAPI FakeFreeMemory(PVOID memory) {
    std::lock_guard lock(fakeSessions.mutex);
    --fakeSessions.allocations;
    LocalFree(memory);
}

// Accepts just the arguments the warner is meant to pass: the current server, reserved 0 and
// version 1. Anything else fails like a broken listing, so a wrong call turns up in the tests as
// an answer "not reachable" instead of passing unnoticed.
BOOL WINAPI FakeEnumerateSessions(HANDLE server, DWORD reserved, DWORD version,
                                  PWTS_SESSION_INFOW* sessions, DWORD* count) {
    std::vector<FakeSession> listed;
    {
        std::lock_guard lock(fakeSessions.mutex);
        if (fakeSessions.listingFails || server != WTS_CURRENT_SERVER_HANDLE || reserved != 0 ||
            version != 1) {
            SetLastError(RPC_S_SERVER_UNAVAILABLE);
            return FALSE;
        }
        // Copied so that the mutex is free again before FakeAllocation locks it. The count and the
        // entries then come from one and the same state of the list.
        listed = fakeSessions.sessions;
    }
    *sessions = FakeAllocation<WTS_SESSION_INFOW>(listed.size());
    *count = static_cast<DWORD>(listed.size());
    for (size_t index = 0; index < listed.size(); ++index) {
        (*sessions)[index].SessionId = listed[index].id;
        (*sessions)[index].State = listed[index].state;
        (*sessions)[index].pWinStationName = const_cast<wchar_t*>(L"Console");
    }
    return TRUE;
}

// An empty name and a missing one are different answers: L"" succeeds and yields an empty text,
// nullptr makes the query fail. An unknown session fails in the same way. The size returned counts
// the terminating null, so L"FLEET" has 6 characters, which is 12 bytes on Windows.
BOOL WINAPI FakeQuerySession(HANDLE, DWORD session, WTS_INFO_CLASS infoClass, LPWSTR* buffer,
                             DWORD* bytes) {
    const wchar_t* text = nullptr;
    {
        std::lock_guard lock(fakeSessions.mutex);
        for (const FakeSession& fake : fakeSessions.sessions) {
            if (fake.id != session) continue;
            if (infoClass == WTSUserName) text = fake.user;
            if (infoClass == WTSDomainName) text = fake.domain;
        }
    }
    if (!text) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const size_t length = wcslen(text) + 1;
    *buffer = FakeAllocation<wchar_t>(length);
    wcscpy(*buffer, text);
    *bytes = static_cast<DWORD>(length * sizeof(wchar_t));
    return TRUE;
}

// The lengths arrive in bytes, without a terminator, and the text is cut to them. "qvignition" has
// 10 characters and thus 20 bytes: a warner that passed 10 by mistake would have "qvign" recorded,
// and the comparison would fail.
BOOL WINAPI FakeSendMessage(HANDLE, DWORD session, LPWSTR title, DWORD titleBytes, LPWSTR text,
                            DWORD textBytes, DWORD style, DWORD timeout, DWORD* response,
                            BOOL wait) {
    char styleText[16];
    std::snprintf(styleText, sizeof styleText, "0x%05lx", style);
    DWORD answer = 0;
    HANDLE closeEvent = nullptr;
    {
        std::lock_guard lock(fakeSessions.mutex);
        fakeSessions.messages.push_back(
            "session " + std::to_string(session) + ": " +
            Utf8(std::wstring(title, titleBytes / sizeof(wchar_t))) + " | " +
            Utf8(std::wstring(text, textBytes / sizeof(wchar_t))) + " | " + styleText + " " +
            std::to_string(timeout) + " s" + (wait ? " waiting" : ""));
        // A session that is not in the list leaves the answer 0, which below counts as a failed
        // call.
        for (const FakeSession& fake : fakeSessions.sessions) {
            if (fake.id == session) answer = fake.response;
        }
        // Taken out under the lock and waited for outside it. Waiting with the mutex held would
        // block the other sessions' threads and also the test, which needs it to read the
        // messages.
        closeEvent = fakeSessions.closeEvent;
        // Set after the message was added, so a test that was woken by this event finds the
        // message in the list.
        if (fakeSessions.shownEvent) SetEvent(fakeSessions.shownEvent);
    }
    // On the screen until the test closes it, bounded so that a warner that
    // waits for it fails instead of hanging.
    if (closeEvent) WaitForSingleObject(closeEvent, 30000);
    if (answer == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    *response = answer;
    return TRUE;
}

// Filled by position like kRecordingCalls: list the sessions, query one, free memory, send a
// message.
constexpr service::SessionCalls kFakeSessionCalls{&FakeEnumerateSessions, &FakeQuerySession,
                                                  &FakeFreeMemory, &FakeSendMessage};

std::string Describe(const service::SessionAnswer& answer) {
    using Kind = service::SessionAnswer::Kind;
    // Indexed with the value of the kind, so these words must stand in the order in which
    // SessionAnswer::Kind declares its values. A kind inserted there needs its word at the same
    // place here.
    const char* kinds[] = {"no session", "shown", "yes", "no", "not answered", "not reachable"};
    std::string text = "session " + std::to_string(answer.session) + " (" + answer.user +
                       "): " + kinds[static_cast<int>(answer.kind)];
    if (answer.kind == Kind::NotReachable) text += ": " + answer.error;
    return text;
}

// The answers a warning gets. `released` is set once the warner's threads
// have all let go of the callback, which each does when it has finished: then
// no answer can come any more.
class AnswerSink {
  public:
    // Call it once for each sink: the event is never reset, so after a first callback has gone it
    // would stay set while a second one is still in use. The callback also points back to this
    // sink, and that is why a test has to wait for the release before the sink is destroyed.
    std::function<void(const service::SessionAnswer&)> Callback() {
        struct Release {
            HANDLE event;
            ~Release() { SetEvent(event); }
        };
        // Copies of the callback share this one object, so its destructor runs when the last copy
        // goes. The local pointer here ends with the function and does not hold it up.
        std::shared_ptr<Release> release(new Release{released_.get()});
        return
            [this, release](const service::SessionAnswer& answer) { lines_.Add(Describe(answer)); };
    }
    // Meant to be called after the warner has been destroyed. The tests pass the callback to Warn
    // as a temporary and keep no copy, so what is left to wait for is the warner's own threads.
    // False after 30 s means that one of them still holds it.
    bool WaitUntilReleased() {
        return WaitForSingleObject(released_.get(), 30000) == WAIT_OBJECT_0;
    }
    // In order of the sessions: each comes on a thread of its own.
    std::vector<std::string> Sorted() {
        std::vector<std::string> lines = lines_.lines();
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    LineSink& lines() { return lines_; }

  private:
    LineSink lines_;
    tools::UniqueHandle released_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

class SessionWarnerTest : public ::testing::Test {
  protected:
    // The state is global and outlives a test. Emptying it here relies on each test having waited
    // until its threads were done, since a late one would otherwise still send messages or free
    // memory in the next test's count.
    void SetUp() override {
        std::lock_guard lock(fakeSessions.mutex);
        fakeSessions.sessions.clear();
        fakeSessions.listingFails = false;
        fakeSessions.messages.clear();
        fakeSessions.allocations = 0;
        fakeSessions.shownEvent = nullptr;
        fakeSessions.closeEvent = nullptr;
    }
    std::vector<std::string> Messages() {
        std::lock_guard lock(fakeSessions.mutex);
        // Copied and sorted because the messages are sent from several threads, whose order
        // differs from run to run.
        std::vector<std::string> messages = fakeSessions.messages;
        std::sort(messages.begin(), messages.end());
        return messages;
    }
    int Allocations() {
        std::lock_guard lock(fakeSessions.mutex);
        return fakeSessions.allocations;
    }
    static service::SessionWarning Warning(bool askToPostpone) {
        // The 45 returns as "45 s" in the recorded messages. It is the time the message may stay
        // on the screen, while the 60 s in the text are only words to the warner.
        return {L"qvignition", L"Shutdown in 60 s.", 45, askToPostpone};
    }
};

struct WarnCase {
    const char* name;
    std::vector<FakeSession> sessions;
    bool listingFails;
    bool askToPostpone;
    std::vector<std::string> answers;   // sorted
    std::vector<std::string> messages;  // sorted
};

class SessionWarnerCases : public SessionWarnerTest,
                           public ::testing::WithParamInterface<WarnCase> {};

TEST_P(SessionWarnerCases, EachSignedInSessionIsWarnedAndAnswersOnce) {
    const WarnCase& test = GetParam();
    {
        std::lock_guard lock(fakeSessions.mutex);
        fakeSessions.sessions = test.sessions;
        fakeSessions.listingFails = test.listingFails;
    }
    // Declared outside the block, so that it outlives the warner and can still be asked for stray
    // answers afterwards.
    AnswerSink answers;
    {
        service::SessionWarner warner(kFakeSessionCalls);
        warner.Warn(Warning(test.askToPostpone), answers.Callback());
        // The answers must arrive while the warner exists, because one that comes after its end is
        // dropped. Leaving the block without this wait would make the result depend on which
        // thread is faster.
        for (const std::string& answer : test.answers) {
            ASSERT_TRUE(answers.lines().WaitFor(answer)) << answer;
        }
    }
    // From here on no thread holds the callback, so the comparison of the full list also proves
    // that no session answered twice and none that was skipped has answered late.
    ASSERT_TRUE(answers.WaitUntilReleased());
    EXPECT_EQ(answers.Sorted(), test.answers);
    EXPECT_EQ(Messages(), test.messages);
    EXPECT_EQ(Allocations(), 0) << "WTS memory not freed";
}

// The two differ in the style and in the last word. A question waits for the user's answer. A
// notice does not, so the fake records no "waiting" for it, and IDASYNC is the answer a sent
// notice gets.
const char kQuestion[] = "qvignition | Shutdown in 60 s. | 0x50034 45 s waiting";
const char kNotice[] = "qvignition | Shutdown in 60 s. | 0x50030 45 s";
const std::string kAccessDenied = tools::WindowsErrorText(ERROR_ACCESS_DENIED);

// In "NoSignedInUser" each row has a different reason to be skipped: session 0 although it has a
// user, one that is not active, one that is disconnected although a driver belongs to it, and one
// whose user name is empty. All would answer IDYES, so a message sent by mistake would show. A
// user that cannot be queried, session 3 of "QuestionsAnswered", is warned all the same, and an
// empty or unknown domain leaves out the backslash.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionWarnerCases,
    ::testing::Values(
        WarnCase{"NoSessionListed", {}, false, true, {"session 0 (): no session"}, {}},
        // The services' session, the sign-in screen, a session nobody is signed in to.
        WarnCase{"NoSignedInUser",
                 {{0, WTSActive, L"SYSTEM", L"NT AUTHORITY", IDYES},
                  {1, WTSConnected, L"", L"", IDYES},
                  {2, WTSDisconnected, L"driver", L"FLEET", IDYES},
                  {3, WTSActive, L"", L"", IDYES}},
                 false,
                 true,
                 {"session 0 (): no session"},
                 {}},
        WarnCase{"QuestionsAnswered",
                 {{1, WTSActive, L"driver", L"FLEET", IDYES},
                  {2, WTSActive, L"mechanic", L"", IDNO},
                  {3, WTSActive, nullptr, nullptr, IDTIMEOUT},
                  {4, WTSActive, L"office", nullptr, 0}},
                 false,
                 true,
                 {"session 1 (FLEET\\driver): yes", "session 2 (mechanic): no",
                  "session 3 (): not answered",
                  "session 4 (office): not reachable: WTSSendMessageW failed: " + kAccessDenied},
                 {std::string("session 1: ") + kQuestion, std::string("session 2: ") + kQuestion,
                  std::string("session 3: ") + kQuestion, std::string("session 4: ") + kQuestion}},
        WarnCase{
            "NoticeShown",
            {{1, WTSActive, L"driver", L"FLEET", IDASYNC}, {2, WTSActive, L"office", L"FLEET", 0}},
            false,
            false,
            {"session 1 (FLEET\\driver): shown",
             "session 2 (FLEET\\office): not reachable: WTSSendMessageW failed: " + kAccessDenied},
            {std::string("session 1: ") + kNotice, std::string("session 2: ") + kNotice}},
        WarnCase{"ListingFails",
                 {{1, WTSActive, L"driver", L"FLEET", IDYES}},
                 true,
                 true,
                 {"session 0 (): not reachable: WTSEnumerateSessionsW failed: " +
                  tools::WindowsErrorText(RPC_S_SERVER_UNAVAILABLE)},
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionWarnerTest, TheWarnerGoesWithoutWaitingForAMessageStillOnTheScreen) {
    // Auto-reset is enough here, since one wait uses it up. The second event is manual-reset and
    // not set, so the fake message stays up until the test decides otherwise.
    const tools::UniqueHandle shown(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    const tools::UniqueHandle close(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    {
        std::lock_guard lock(fakeSessions.mutex);
        fakeSessions.sessions = {{1, WTSActive, L"driver", L"FLEET", IDYES}};
        fakeSessions.shownEvent = shown.get();
        fakeSessions.closeEvent = close.get();
    }
    AnswerSink answers;
    {
        service::SessionWarner warner(kFakeSessionCalls);
        warner.Warn(Warning(true), answers.Callback());
        // Makes sure the message is on the screen before the warner goes. Without this wait the
        // destructor might run before the thread had sent anything, and the test would prove
        // nothing.
        ASSERT_EQ(WaitForSingleObject(shown.get(), 30000), WAIT_OBJECT_0);
    }
    // Answered only now that the warner is gone.
    SetEvent(close.get());
    // The thread is past FakeSendMessage once it lets go of the callback, so this wait also keeps
    // the two events open for as long as the fake uses them. The answer was IDYES, yet the list
    // must stay empty, as the warner was gone by then.
    ASSERT_TRUE(answers.WaitUntilReleased());
    EXPECT_EQ(answers.Sorted(), std::vector<std::string>{});
    EXPECT_EQ(Messages(), std::vector<std::string>{std::string("session 1: ") + kQuestion});
}

// WTSAPI32.dll from the system folder, as Wine answers: no session is listed.
TEST_F(SessionWarnerTest, TheRealCallsListNoSessionUnderWine) {
    AnswerSink answers;
    {
        // Without an argument the warner uses the real calls. An empty listing still has to give
        // one answer, so that the caller does not wait for one that cannot come.
        service::SessionWarner warner;
        warner.Warn(Warning(true), answers.Callback());
        ASSERT_TRUE(answers.lines().WaitFor("session 0"));
    }
    ASSERT_TRUE(answers.WaitUntilReleased());
    EXPECT_EQ(answers.Sorted(), std::vector<std::string>{"session 0 (): no session"});
}

// --- The event pipe ---

class EventPipeTest : public ::testing::Test {
  protected:
    // A name of this test's own, so that no service of the prefix is in the way.
    // Serves the test's pipe, its log lines kept in log_.
    std::unique_ptr<service::EventPipeServer> Serve(const std::string& hello) {
        // The log callback points to the fixture's log_. The server is returned to a local of the
        // test body and therefore destroyed before the fixture is.
        return std::make_unique<service::EventPipeServer>(
            hello, [this](const std::string& line) { log_.Add(line); }, name_);
    }

    // The process id keeps test programs that run at the same time from serving or opening each
    // other's pipe.
    const std::wstring name_ =
        L"\\\\.\\pipe\\qvignition-test-" + std::to_wstring(GetCurrentProcessId());
    LineSink log_;
};

TEST_F(EventPipeTest, EveryClientGetsTheHelloFirstThenEachLine) {
    const auto server = Serve("{\"event\":\"hello\",\"n\":0}\n");
    EventClient first(name_);
    EventClient second(name_);
    std::string line;
    // Both clients read their hello before anything is published. Being connected is not enough:
    // the server might take a client only after the first Publish and would then greet it with
    // "n":1, and the first event would be missing.
    for (EventClient* client : {&first, &second}) {
        ASSERT_TRUE(client->ReadLine(line));
        EXPECT_EQ(line, "{\"event\":\"hello\",\"n\":0}");
    }

    // The first argument replaces the hello for clients yet to come, the second goes to those
    // already there. The connected clients therefore get "input" and "countdown" but neither of
    // the newer hellos.
    server->Publish("{\"event\":\"hello\",\"n\":1}\n", "{\"event\":\"input\"}\n");
    server->Publish("{\"event\":\"hello\",\"n\":2}\n", "{\"event\":\"countdown\"}\n");
    for (EventClient* client : {&first, &second}) {
        EXPECT_EQ(client->WaitFor("countdown"), "{\"event\":\"countdown\"}");
        EXPECT_EQ(client->lines(),
                  (std::vector<std::string>{"{\"event\":\"hello\",\"n\":0}",
                                            "{\"event\":\"input\"}", "{\"event\":\"countdown\"}"}));
    }
    // A client that comes later starts with the hello of now, and nothing before it.
    EventClient late(name_);
    ASSERT_TRUE(late.ReadLine(line));
    EXPECT_EQ(line, "{\"event\":\"hello\",\"n\":2}");
    // The short wait is meant to run out: the late client must not be sent the two events from
    // before its time.
    EXPECT_FALSE(late.ReadLine(line, 200ms));
}

TEST_F(EventPipeTest, AClientThatStopsReadingIsDisconnectedAndTheOthersGetEveryLine) {
    const auto server = Serve("{\"event\":\"hello\"}\n");
    // The order matters: clients are numbered as they come, and the log line expected below names
    // the second one as the one that stopped reading.
    EventClient reader(name_);
    EventClient stalled(name_);
    ASSERT_TRUE(reader.connected());
    ASSERT_TRUE(stalled.connected());
    std::string line;
    ASSERT_TRUE(reader.ReadLine(line));
    // Makes the lines long enough to fill the buffer soon: with its line end the first event has
    // 117 bytes, so 200 of them come to about 24 KB.
    const std::string padding(100, 'x');
    int sent = 0;
    // Asks the log without waiting before each line and stops at 2000 lines, so a server that
    // never drops the stalled client ends in a failed expectation and not in an endless loop.
    while (!log_.WaitFor("stopped reading", 0ms) && sent < 2000) {
        const std::string event =
            "{\"n\":" + std::to_string(++sent) + ",\"pad\":\"" + padding + "\"}";
        server->Publish("{\"event\":\"hello\"}\n", event + "\n");
        // Reading each line before the next is published keeps the reader's own backlog at one
        // line at most, so the full buffer can only be the other client's.
        ASSERT_TRUE(reader.ReadLine(line, 10s)) << "line " << sent;
        ASSERT_EQ(line, event);
    }
    ASSERT_TRUE(
        log_.WaitFor("event client 2 stopped reading: its lines are dropped and it is "
                     "disconnected"));
    EXPECT_LT(sent, 200) << "the stalled client held far more than its buffer";
    // What it has not read is gone with the connection.
    while (stalled.ReadLine(line, 2s)) {
    }
    // This is the error a client sees after the server has disconnected it. A server that merely
    // closed its end would leave a broken pipe instead, and the lines already buffered could still
    // be read.
    EXPECT_EQ(stalled.readError(), static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));
}

TEST_F(EventPipeTest, ClientsMayOnlyReadAndTheAccessListIsTheServices) {
    const auto server = Serve("{}\n");
    EventClient reader(name_);
    ASSERT_TRUE(reader.connected());
    const HANDLE writer =
        CreateFileW(name_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "a client could open the pipe for writing";
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);

    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    // The client's own read handle is enough to ask for the access list, so the test needs no
    // special rights. On success the descriptor belongs to the caller and is freed at the end, and
    // dacl points into it.
    ASSERT_EQ(GetSecurityInfo(reader.handle(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    wchar_t* sddl = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                         DACL_SECURITY_INFORMATION, &sddl, nullptr);
    // The system (SY) and the administrators (BA) get full access, authenticated users (AU) read
    // access only, and P keeps inherited entries out. If the conversion failed, the text is empty
    // and the comparison fails.
    EXPECT_EQ(Utf8(sddl ? sddl : L""), "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GR;;;AU)");
    LocalFree(sddl);
    LocalFree(descriptor);
}

TEST_F(EventPipeTest, SixtyFourClientsAreServedTheNextIsRefusedUntilOneLeaves) {
    const auto server = Serve("{\"event\":\"hello\"}\n");
    std::vector<std::unique_ptr<EventClient>> clients;
    std::string line;
    for (unsigned number = 1; number <= service::kEventPipeMostClients; ++number) {
        clients.push_back(std::make_unique<EventClient>(name_));
        // Reading the hello shows that the server really serves this client. An open handle alone
        // would also be had from an instance the server has not got round to yet.
        ASSERT_TRUE(clients.back()->ReadLine(line)) << "client " << number;
    }
    // Every instance is taken: the next client is refused at once, and the
    // CLI's client says so after a moment's wait.
    const HANDLE refused =
        CreateFileW(name_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // Fetched before any expectation runs, since the code in between could change the last error.
    // ERROR_PIPE_BUSY says that the pipe exists with all its instances in use. A pipe that was
    // gone would give a different code.
    const DWORD error = GetLastError();
    EXPECT_EQ(refused, INVALID_HANDLE_VALUE);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_PIPE_BUSY));
    if (refused != INVALID_HANDLE_VALUE) CloseHandle(refused);
    cli::ConnectFailure failure;
    EXPECT_FALSE(cli::ServicePipeClient::Connect(name_, cli::PipeAccess::Read,
                                                 GetCurrentProcessId(), failure));
    EXPECT_EQ(failure.reason, cli::ConnectFailure::Reason::Busy);

    // Destroying the oldest client closes its connection. The server must notice that by itself
    // and offer an instance again, with the hello as for any other client.
    clients.erase(clients.begin());
    EventClient next(name_);
    ASSERT_TRUE(next.ReadLine(line));
    EXPECT_EQ(line, "{\"event\":\"hello\"}");
    // Full is no fault.
    const std::vector<std::string> logged = log_.lines();
    EXPECT_EQ(CountContaining(logged, "fault"), 0u);
    // Two attempts were refused while the pipe was full, and reaching the limit is still logged
    // just once.
    EXPECT_EQ(CountContaining(logged,
                              "serves 64 clients, its most: more are refused until one "
                              "leaves"),
              1u);
}

// Clients that open the pipe and close it at once, some before the server
// waited for them and some after it took them, are ordinary clients: the pipe
// is there throughout, nothing is logged, and none of them keeps an instance,
// so every instance is free for real clients afterwards.
TEST_F(EventPipeTest, ClientsThatComeAndGoAtOnceLeaveNoTraceAndTheNextIsServed) {
    const auto server = Serve("{\"event\":\"hello\"}\n");
    std::string line;
    {
        EventClient first(name_);
        ASSERT_TRUE(first.ReadLine(line)) << "the pipe is not served";
    }
    // Enough rounds for a moment without any instance of the pipe to show.
    for (int round = 1; round <= 20000; ++round) {
        HANDLE churned = INVALID_HANDLE_VALUE;
        // Busy is an ordinary answer while the server catches up with the clients that left, so it
        // is tried again, up to 1000 times. Any other error, such as a name that is not found,
        // means that for a moment the pipe had no instance at all, and ends the test.
        for (int attempt = 0; attempt < 1000 && churned == INVALID_HANDLE_VALUE; ++attempt) {
            churned =
                CreateFileW(name_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (churned == INVALID_HANDLE_VALUE) {
                ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY))
                    << "the pipe is gone at round " << round;
                // Returns as soon as an instance is free, or after a second. The result can be
                // ignored because the loop simply tries to open the pipe again.
                WaitNamedPipeW(name_.c_str(), 1000);
            }
        }
        ASSERT_NE(churned, INVALID_HANDLE_VALUE) << "no instance at round " << round;
        CloseHandle(churned);
        // Four times on the way, at rounds 5000, 10000, 15000 and 20000, a client that stays and
        // reads checks that the server still does its work and not just leaves the name in place.
        if (round % 5000 == 0) {
            EventClient client(name_);
            ASSERT_TRUE(client.ReadLine(line)) << "round " << round;
        }
    }
    // All the places are filled at once. Had a single one of the short-lived clients kept its
    // instance, the last of these would find none.
    std::vector<std::unique_ptr<EventClient>> clients;
    for (unsigned number = 1; number <= service::kEventPipeMostClients; ++number) {
        clients.push_back(std::make_unique<EventClient>(name_));
        ASSERT_TRUE(clients.back()->ReadLine(line)) << "client " << number;
    }
    EXPECT_EQ(CountContaining(log_.lines(), "fault"), 0u);
}

TEST_F(EventPipeTest, ANameTakenByAnotherProgramIsAFaultSaidOnceUntilTheServerHasIt) {
    // Held by a pointer so that it can give up the name in the middle of the test. It has to exist
    // before the server does, or the server would get the name first.
    auto squatter = std::make_unique<PipeSquatter>(name_);
    ASSERT_TRUE(squatter->serving());
    const auto server = Serve("{\"event\":\"hello\"}\n");
    // The expected text ends at the opening bracket, because what follows it comes from the
    // system. Naming the pipe in full tells the reader of the log which name is taken.
    const std::string taken = "fault: the event pipe " + Utf8(name_) +
                              " cannot be made: another program serves that name, and the "
                              "service never serves beside it (";
    ASSERT_TRUE(log_.WaitFor(taken));
    // Nobody tells the server that the name is free: it has to go on trying by itself and report
    // its success.
    squatter.reset();
    ASSERT_TRUE(log_.WaitFor("the event pipe " + Utf8(name_) + " is served again"));
    EventClient client(name_);
    std::string line;
    ASSERT_TRUE(client.ReadLine(line));
    EXPECT_EQ(line, "{\"event\":\"hello\"}");
    // One fault in all, however often the server tried in the meantime.
    EXPECT_EQ(CountContaining(log_.lines(), "fault"), 1u);
}

// --- The CLI's client of the service's pipes ---

class ServicePipeClientTest : public ::testing::Test {
  protected:
    // A number for each fake server, so that a case cannot reach a pipe that an earlier one left
    // behind. With the process id 1234, Name(2) ends in "-1234-2".
    std::wstring Name(int number) const {
        return L"\\\\.\\pipe\\qvignition-test-client-" + std::to_wstring(GetCurrentProcessId()) +
               L"-" + std::to_wstring(number);
    }
    const DWORD self_ = GetCurrentProcessId();
};

// The fake server runs in this process, so this process stands for the service.
TEST_F(ServicePipeClientTest, OnlyTheServicesProcessIsTrusted) {
    const PipeSquatter server(Name(0));
    ASSERT_TRUE(server.serving());
    const struct {
        const char* what;
        // The process id the client is told the service has, or nothing when the service does not
        // run. Without an id to compare with, a pipe under the right name must be refused as well.
        std::optional<DWORD> service;
        bool trusted;
    } cases[] = {
        {"the service serves it", self_, true},
        {"another process serves it", self_ + 4, false},
        {"the service does not run", std::nullopt, false},
    };
    for (const auto& [what, service, trusted] : cases) {
        SCOPED_TRACE(what);
        cli::ConnectFailure failure;
        std::optional<cli::ServicePipeClient> client =
            cli::ServicePipeClient::Connect(Name(0), cli::PipeAccess::Read, service, failure);
        ASSERT_EQ(client.has_value(), trusted);
        if (!client) {
            // The refusal also names the process that does serve the pipe, so that the user can be
            // told who it is. In both refused cases that is this process.
            EXPECT_EQ(failure.reason, cli::ConnectFailure::Reason::OtherServer);
            EXPECT_EQ(failure.server, self_);
            continue;
        }
        std::string line;
        DWORD error = 0;
        ASSERT_EQ(client->ReadLine(line, 10s, error), cli::ServicePipeClient::Read::Line);
        // ReadLine hands the line over without its end, which is added back for the comparison.
        EXPECT_EQ(line + "\n", kSquatterLines);
    }
    // Nothing serves this second name. The process id is the right one, so the client must tell a
    // missing pipe from a pipe of somebody else.
    cli::ConnectFailure failure;
    EXPECT_FALSE(cli::ServicePipeClient::Connect(Name(1), cli::PipeAccess::Read, self_, failure));
    EXPECT_EQ(failure.reason, cli::ConnectFailure::Reason::NotServed);
}

TEST_F(ServicePipeClientTest, ALineLongerThan64KBIsRefusedWithoutReadingOn) {
    using Read = cli::ServicePipeClient::Read;
    // The limit is met from both sides: kLongestServiceLine characters plus the line end are
    // accepted, one character more is not. The last case sends no line end at all, so the refusal
    // has to come from the length alone. A refused line leaves the text empty, hence the length 0.
    const struct {
        const char* what;
        std::string sent;
        Read expected;
        size_t length;  // of the line read
    } cases[] = {
        {"the longest line", std::string(cli::kLongestServiceLine, 'y') + "\n", Read::Line,
         cli::kLongestServiceLine},
        {"a byte more, then its end", std::string(cli::kLongestServiceLine + 1, 'x') + "\n",
         Read::TooLong, 0},
        // All of it read, the reader would wait for the rest of the line.
        {"a megabyte without an end", std::string(1 << 20, 'x'), Read::TooLong, 0},
    };
    int number = 0;
    for (const auto& [what, sent, expected, length] : cases) {
        SCOPED_TRACE(what);
        // The number is raised here and used again for the client, so each case has a pipe of its
        // own and cannot read what is left of the text before it.
        const PipeSquatter server(Name(++number), sent);
        cli::ConnectFailure failure;
        std::optional<cli::ServicePipeClient> client =
            cli::ServicePipeClient::Connect(Name(number), cli::PipeAccess::Read, self_, failure);
        ASSERT_TRUE(client);
        std::string line;
        DWORD error = 0;
        EXPECT_EQ(client->ReadLine(line, 10s, error), expected);
        EXPECT_EQ(line.size(), length);
    }
}

// A request line goes out whole, the reply comes back; a read that something
// else wakes loses nothing; once the server has gone, reads say so and
// writes fail. An event client cannot write.
TEST_F(ServicePipeClientTest, AControlClientWritesALineAndReadsTheReply) {
    // No ConnectNamedPipe is needed, as a client can open an instance as soon as it exists. Both
    // ends are used from this one thread. That works because the 4096-byte buffers hold the short
    // request and the reply, so no write has to wait for a read on the other side.
    const tools::UniqueHandle server(CreateNamedPipeW(Name(0).c_str(), PIPE_ACCESS_DUPLEX,
                                                      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE, 2, 4096,
                                                      4096, 0, nullptr));
    ASSERT_TRUE(server);
    cli::ConnectFailure failure;
    std::optional<cli::ServicePipeClient> client =
        cli::ServicePipeClient::Connect(Name(0), cli::PipeAccess::ReadWrite, self_, failure);
    ASSERT_TRUE(client);
    DWORD error = 0;
    ASSERT_TRUE(client->WriteLine("{\"request\":\"release\",\"id\":7}", error)) << error;
    char request[64] = {};
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(server.get(), request, sizeof request, &got, nullptr));
    // The line end was not in the text given to WriteLine, so the client must have added it.
    EXPECT_EQ(std::string(request, got), "{\"request\":\"release\",\"id\":7}\n");

    // Created set, so the next read is woken at once, with no reply on its way. The event is
    // manual-reset and would wake every later read too.
    const tools::UniqueHandle wakeUp(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    std::string line;
    EXPECT_EQ(client->ReadLine(line, 10s, error, wakeUp.get()),
              cli::ServicePipeClient::Read::Woken);
    // Written only after the woken read has returned. If the client had left that read pending and
    // forgotten it, it would now swallow these bytes, and the next ReadLine would get an
    // incomplete line or none.
    const std::string reply = "{\"reply\":\"released\",\"id\":7}\n";
    DWORD written = 0;
    ASSERT_TRUE(
        WriteFile(server.get(), reply.data(), static_cast<DWORD>(reply.size()), &written, nullptr));
    // Reset so that the following read ends because of the reply and not because of the event that
    // is passed along again.
    ResetEvent(wakeUp.get());
    ASSERT_EQ(client->ReadLine(line, 10s, error, wakeUp.get()), cli::ServicePipeClient::Read::Line);
    EXPECT_EQ(line + "\n", reply);

    // Drops the connection from the server's side while the client still has its handle, so the
    // client learns of it only through its next read and write.
    DisconnectNamedPipe(server.get());
    EXPECT_EQ(client->ReadLine(line, 10s, error), cli::ServicePipeClient::Read::Closed);
    EXPECT_FALSE(client->WriteLine("{}", error));

    // The pipe itself allows both directions, so the refused write below can be put down to the
    // client's handle, which was opened for reading only.
    const tools::UniqueHandle eventServer(CreateNamedPipeW(
        Name(1).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr));
    std::optional<cli::ServicePipeClient> reader =
        cli::ServicePipeClient::Connect(Name(1), cli::PipeAccess::Read, self_, failure);
    ASSERT_TRUE(reader);
    EXPECT_FALSE(reader->WriteLine("{}", error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// --- Who else may change what the service depends on ---

// The rule itself is decided on plain data in the native tests; these cases
// show that Windows' own descriptors are read into it as they are meant.
struct AccessCase {
    const char* name;
    const wchar_t* descriptor;  // owner and access list in SDDL
    tools::GuardedKind kind;
    const char* expected;  // "" when only trusted principals may change it
};

class WriteAccessTest : public ::testing::TestWithParam<AccessCase> {};

TEST_P(WriteAccessTest, OnlyTrustedPrincipalsMayChangeIt) {
    const AccessCase& test = GetParam();
    // Made from text, so each case is judged without a file, folder or key having to exist. The
    // conversion allocates the descriptor, and LocalFree gives it back.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        test.descriptor, SDDL_REVISION_1, &descriptor, nullptr));
    EXPECT_EQ(tools::WhoElseMayChange(descriptor, test.kind), test.expected);
    LocalFree(descriptor);
}

// The kind goes along because one access bit means different things: 0x2 is "add a file" on a
// folder but "set a value" on a registry key. For a folder above, only the rights count that let
// somebody rename or replace what lies below. Entries marked IO apply to new children and not to
// the object itself, so full access for Users in such an entry is no objection.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteAccessTest,
    ::testing::Values(
        AccessCase{"SystemAdministratorsTrustedInstallerAndOthersReading",
                   L"O:SYD:(A;;FA;;;SY)(A;;FA;;;BA)"
                   L"(A;;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)"
                   L"(A;;FR;;;WD)(A;;0x1200a9;;;BU)",
                   tools::GuardedKind::File, ""},
        // Wine's own user owns every file and is a member of Administrators.
        AccessCase{"OwnedByALocalAdministrator",
                   L"O:S-1-5-21-0-0-0-1000D:(A;;FA;;;S-1-5-21-0-0-0-1000)",
                   tools::GuardedKind::Folder, ""},
        AccessCase{"AnOwnerWhoIsNoAdministrator", L"O:BUD:(A;;FA;;;SY)", tools::GuardedKind::Folder,
                   "its owner BUILTIN\\Users (S-1-5-32-545) is not a trusted principal and may "
                   "always change its access list"},
        AccessCase{"EveryoneMayWriteAFile", L"O:SYD:(A;;FA;;;SY)(A;;0x1301ff;;;WD)",
                   tools::GuardedKind::File,
                   "Everyone (S-1-1-0) may change it (write data, append data, write extended "
                   "attributes, write attributes, delete)"},
        AccessCase{"UsersMayAddFilesToAFolder", L"O:BAD:(A;;FA;;;SY)(A;;0x100002;;;BU)",
                   tools::GuardedKind::Folder,
                   "BUILTIN\\Users (S-1-5-32-545) may change it (add a file)"},
        AccessCase{"UsersMayDeleteBelowAFolderAbove", L"O:BAD:(A;;FA;;;BA)(A;;0x40;;;BU)",
                   tools::GuardedKind::FolderAbove,
                   "BUILTIN\\Users (S-1-5-32-545) may rename or replace what lies below it "
                   "(delete what is in it)"},
        AccessCase{"GenericWriteForAuthenticatedUsers", L"O:BAD:(A;;GW;;;AU)",
                   tools::GuardedKind::File,
                   "NT AUTHORITY\\Authenticated Users (S-1-5-11) may change it (generic write)"},
        AccessCase{"EntriesOnlyForWhatIsCreatedBelowDoNotCount",
                   L"O:BAD:(A;;FA;;;SY)(A;OICIIO;FA;;;BU)", tools::GuardedKind::Folder, ""},
        AccessCase{"ADenyEntryIsNoGrant", L"O:BAD:(D;;FA;;;BU)(A;;FA;;;SY)",
                   tools::GuardedKind::File, ""},
        AccessCase{"AKeyUsersMaySetValuesIn", L"O:BAD:(A;;KA;;;BA)(A;;KR;;;BU)(A;;0x2;;;BU)",
                   tools::GuardedKind::RegistryKey,
                   "BUILTIN\\Users (S-1-5-32-545) may change it (set a value)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WriteAccess, NoAccessListAtAllLetsEveryoneChangeIt) {
    SECURITY_DESCRIPTOR descriptor;
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    // The list is present but null, which in Windows grants everyone full access. A list that is
    // present and empty would grant nobody anything. The text expected below joins this finding
    // and the missing owner with a semicolon, so one does not hide the other.
    SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE);
    SetSecurityDescriptorOwner(&descriptor, nullptr, FALSE);
    EXPECT_EQ(tools::WhoElseMayChange(&descriptor, tools::GuardedKind::File),
              "it has no owner; it has no access list, so everyone may change it");
}

// Wine keeps a file's access for everyone in its mode bits: as created, only
// its owner (an administrator) may change it; granted to Everyone, everyone may.
TEST(WriteAccess, FilesAndFoldersAreCheckedOnTheHandleTheyAreReadThrough) {
    ScratchFolder scratch;
    const std::wstring file = scratch / L"qvignition-service.json";
    WriteWholeFile(file, "{}");
    std::string text;
    std::string why;
    EXPECT_EQ(tools::ReadChecked(file, 100, text, why), tools::CheckedOpen::Held) << why;
    EXPECT_EQ(text, "{}");
    // The file has 2 bytes and the limit is 1. It is reported as unreadable rather than cut to the
    // limit, so the caller never works on a part of the content.
    EXPECT_EQ(tools::ReadChecked(file, 1, text, why), tools::CheckedOpen::Unreadable);
    EXPECT_EQ(why, "it is longer than 1 bytes");
    EXPECT_EQ(tools::ReadChecked(scratch / L"missing.json", 100, text, why),
              tools::CheckedOpen::Missing);

    // Nothing but the access changes, the content is still "{}" and well within the limit, so the
    // refusal comes from the access check.
    LetEveryoneWrite(file);
    EXPECT_EQ(tools::ReadChecked(file, 100, text, why), tools::CheckedOpen::Refused);
    EXPECT_EQ(why,
              "Everyone (S-1-1-0) may change it (write data, append data, write extended "
              "attributes, write attributes, delete)");

    tools::UniqueHandle folder;
    EXPECT_EQ(tools::OpenChecked(scratch.path(), tools::GuardedKind::Folder, folder, why),
              tools::CheckedOpen::Held)
        << why;
    // Lets go of the folder from the first check, so that the second one opens it anew and judges
    // the access list as it is by then.
    folder.reset();
    LetEveryoneWrite(scratch.path());
    EXPECT_EQ(tools::OpenChecked(scratch.path(), tools::GuardedKind::Folder, folder, why),
              tools::CheckedOpen::Refused);
    EXPECT_EQ(why,
              "Everyone (S-1-1-0) may change it (add a file, add a subfolder, write extended "
              "attributes, delete what is in it, write attributes, delete)");
    // The file is still open to Everyone, but the reason given is that it is no folder: the kind
    // of the object is settled before its access list is judged.
    EXPECT_EQ(tools::OpenChecked(file, tools::GuardedKind::Folder, folder, why),
              tools::CheckedOpen::Refused);
    EXPECT_EQ(why, "it is a file, not a folder");
}

// Every folder from the scratch folder up to C:\ is held: none of them can be
// renamed away while the check stands.
TEST(WriteAccess, AFolderChainIsHeldUpToTheRoot) {
    ScratchFolder scratch;
    MakeFolders(scratch / L"inner");
    std::vector<tools::UniqueHandle> held;
    const auto refusal = tools::CheckFolderChain(scratch / L"inner", "the folder", held);
    ASSERT_FALSE(refusal) << refusal->Text();
    size_t depth = 0;
    for (std::wstring at = scratch / L"inner"; !at.empty(); at = tools::ParentOf(at)) ++depth;
    EXPECT_EQ(held.size(), depth);
    // The handles in `held` must be in the way of a rename. The vector therefore has to live for
    // as long as the result of the check is relied on.
    EXPECT_FALSE(MoveFileW((scratch / L"inner").c_str(), (scratch / L"moved").c_str()));

    LetEveryoneWrite(scratch.path());
    // Releases the first chain, so that the next check starts with an empty vector and opens all
    // the folders again.
    held.clear();
    const auto above = tools::CheckFolderChain(scratch / L"inner", "the folder", held);
    ASSERT_TRUE(above);
    // The inner folder was not changed, the one above it was, and the message names both. The
    // rights listed are those of a folder above: being able to add files there is not mentioned,
    // although Everyone may do that as well.
    EXPECT_EQ(above->object, "the folder " + Utf8(scratch.path()) + " above the folder " +
                                 Utf8(scratch / L"inner"));
    EXPECT_EQ(above->why,
              "Everyone (S-1-1-0) may rename or replace what lies below it (delete "
              "what is in it, delete)");
}

// --- The log ---

TEST(ServiceLog, LinesOfNoteGoAlsoToTheSinkAndAFullFileBecomesTheOneBefore) {
    ScratchFolder scratch;
    std::vector<std::pair<service::LogKind, std::string>> notices;
    const uint64_t limit = 300;
    {
        // The block ends the log before its files are read, so what was written is complete and
        // the files are closed.
        service::ServiceLog log(
            false,
            [&](service::LogKind kind, const std::string& text) {
                notices.emplace_back(kind, text);
            },
            limit);
        log.UseFile(scratch / L"service.log");
        for (int line = 1; line <= 20; ++line) {
            log.Write("line " + std::to_string(line),
                      line == 3 ? service::LogKind::HoldBudgetRunOut : service::LogKind::None);
        }
    }
    const std::string current = ReadWholeFile(scratch / L"service.log");
    const std::string previous = ReadWholeFile(scratch / L"service.log.1");
    EXPECT_LE(current.size(), limit);
    EXPECT_LE(previous.size(), limit);
    // A file is given up only when the next line no longer fits, not early: with lines below 40
    // bytes the one before must be more than half full.
    EXPECT_GT(previous.size(), limit / 2);
    EXPECT_TRUE(Contains(current, " line 20\r\n")) << current;
    EXPECT_FALSE(Contains(previous, " line 20\r\n")) << previous;
    EXPECT_FALSE(Contains(current + previous, " line 1\r\n")) << "only one file before is kept";
    // "2025-01-31T14:02:07.123+01:00 line 20": ISO 8601 local time to the
    // millisecond with the offset from UTC, as watch prints it.
    const std::string last = current.substr(current.rfind("\r\n", current.size() - 3) + 2);
    // The last line was found by searching backwards from just before its own CR LF to the line
    // end in front of it. The positions checked next are those of the sample: the first hyphen at
    // 4, the T at 10, the point at 19, the sign of the offset at 23 and its colon at 26.
    EXPECT_EQ(last.size(), std::string("2025-01-31T14:02:07.123+01:00 line 20\r\n").size()) << last;
    EXPECT_EQ(last[4], '-');
    EXPECT_EQ(last[10], 'T');
    EXPECT_EQ(last[19], '.');
    EXPECT_TRUE(last[23] == '+' || last[23] == '-') << last;
    EXPECT_EQ(last[26], ':');
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].first, service::LogKind::HoldBudgetRunOut);
    EXPECT_EQ(notices[0].second, "line 3");
}

TEST(ServiceLog, LinesBeforeTheFirstFileGoToIt) {
    ScratchFolder scratch;
    {
        service::ServiceLog log(false, nullptr);
        // There is no file yet, so the log has to keep this line and write it first once it is
        // given one.
        log.Write("starting");
        log.UseFile(scratch / L"named.log");
        log.Write("configured");
    }
    const std::string text = ReadWholeFile(scratch / L"named.log");
    EXPECT_LT(text.find(" starting\r\n"), text.find(" configured\r\n")) << text;
    // Needed besides the comparison above: a missing "configured" gives npos, the largest value
    // there is, and any position of "starting" would count as smaller.
    EXPECT_NE(text.find(" configured\r\n"), std::string::npos) << text;
}

TEST(ServiceLog, ALogFileThatCannotBeOpenedIsSaidOnceAsAFault) {
    ScratchFolder scratch;
    std::vector<std::string> faults;
    // The vector is declared before the log, because the callback refers to it and the log might
    // still report something while it is being destroyed.
    service::ServiceLog log(false, [&](service::LogKind kind, const std::string& text) {
        EXPECT_EQ(kind, service::LogKind::OtherError);
        faults.push_back(text);
    });
    // The folder in the path does not exist, so opening fails here, and it would fail again for
    // each of the two lines that follow. The fault must be reported only the first time.
    log.UseFile(scratch / L"missing\\service.log");
    log.Write("one");
    log.Write("two");
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_TRUE(Contains(
        faults[0],
        "fault: the log file " + Utf8(scratch / L"missing\\service.log") + " cannot be opened: "))
        << faults[0];
}

// Links laid out from the Linux side: service.log and x.state.tmp lead to
// victim.txt, the folder through\ to real\.
std::wstring LinkFolder() {
    // The path comes from the build as a narrow string, while the Windows calls in these tests
    // take wide ones.
    return Wide(QV_LINK_FOLDER);
}

TEST(ServiceLog, NeverWritesThroughALinkOrToAFileOthersMayChange) {
    const std::wstring links = LinkFolder();
    struct Case {
        std::wstring path;
        std::string refusal;
    };
    ScratchFolder scratch;
    // Exists and is empty before the log sees it, so a single byte written in spite of the refusal
    // would show at the end.
    WriteWholeFile(scratch / L"open.log", "");
    LetEveryoneWrite(scratch / L"open.log");
    // Three ways to be refused: the file itself is a link, a folder on the way is one, and an
    // ordinary file that Everyone may write to. For the links the reason names the place they lead
    // to.
    const Case cases[] = {
        {links + L"\\service.log",
         "it leads to " + Utf8(links + L"\\victim.txt") +
             ", not to the one its path names (a link or a junction on the way)"},
        {links + L"\\through\\service.log",
         "it leads to " + Utf8(links + L"\\real\\service.log") +
             ", not to the one its path names (a link or a junction on the way)"},
        {scratch / L"open.log",
         "Everyone (S-1-1-0) may change it (write data, append data, write extended "
         "attributes, write attributes, delete)"},
    };
    for (const Case& test : cases) {
        std::vector<std::string> faults;
        service::ServiceLog log(false, [&](service::LogKind kind, const std::string& text) {
            EXPECT_EQ(kind, service::LogKind::UnsafeAccess);
            faults.push_back(text);
        });
        // Written before a file is named, so the log is holding this line back when the refusal
        // comes. It must not be put into the refused file either.
        log.Write("starting");
        // The reason is returned to the caller and also goes to the callback once, with the file's
        // path in front. The line written afterwards must neither reach the file nor raise a
        // second fault.
        EXPECT_EQ(log.UseFile(test.path), test.refusal);
        log.Write("more");
        ASSERT_EQ(faults.size(), 1u) << Utf8(test.path);
        EXPECT_EQ(faults[0], "refused: the log file " + Utf8(test.path) + ": " + test.refusal);
    }
    // The first two files are where the links lead. Their unchanged content shows that nothing
    // went through the links, not even the creation or emptying of a file.
    EXPECT_EQ(ReadWholeFile(links + L"\\victim.txt"), "victim\n");
    EXPECT_EQ(ReadWholeFile(links + L"\\real\\service.log"), "");
    EXPECT_EQ(ReadWholeFile(scratch / L"open.log"), "");
}

// What the service reads and the folders it lies in are never taken through a
// link either: a file link and a folder link are refused on their own path.
TEST(WriteAccess, AFileOrFolderReachedThroughALinkIsRefused) {
    const std::wstring links = LinkFolder();
    std::string text;
    std::string why;
    // The limit of 100 bytes is far above the size of the target, so the size is not what stops
    // the read.
    EXPECT_EQ(tools::ReadChecked(links + L"\\service.log", 100, text, why),
              tools::CheckedOpen::Refused);
    EXPECT_EQ(why, "it leads to " + Utf8(links + L"\\victim.txt") +
                       ", not to the one its path names (a link or a junction on the way)");
    std::vector<tools::UniqueHandle> held;
    // Here the link is the folder asked for, not one of its parents, so the message names it
    // directly, without an "above".
    const auto refusal = tools::CheckFolderChain(links + L"\\through", "the folder", held);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->Text(), "refused: the folder " + Utf8(links + L"\\through") +
                                   ": it leads to " + Utf8(links + L"\\real") +
                                   ", not to the one its path names (a link or a junction on "
                                   "the way)");
}

// A folder that is not there yet is judged by the one that would hold it.
TEST(WriteAccess, AMissingFolderIsJudgedByTheFolderThatWouldHoldIt) {
    ScratchFolder scratch;
    std::vector<tools::UniqueHandle> held;
    // Two levels are missing, so the check has to climb until it finds a folder that exists, here
    // the scratch folder. Its access is in order, and nothing is refused.
    EXPECT_FALSE(tools::CheckFolderChain(scratch / L"not\\yet", "the folder", held));
    LetEveryoneWrite(scratch.path());
    const auto refusal = tools::CheckFolderChain(scratch / L"not\\yet", "the folder", held);
    ASSERT_TRUE(refusal);
    // The object named is the folder that does exist, since its access list is the one somebody
    // has to change.
    EXPECT_EQ(refusal->object, "the folder " + Utf8(scratch.path()));
}

// --- The protected replacement ---

TEST(ProtectedFile, TheNewContentReplacesTheOldAndNoTemporaryFileIsLeft) {
    ScratchFolder scratch;
    const std::wstring path = scratch / L"qvignition-service.state";
    std::string error;
    // The first call finds no file to replace and has to create it, the second one replaces it.
    // Both go through the same function, so a caller need not know which case it has.
    ASSERT_TRUE(tools::ReplaceProtectedFile(path, "first", error)) << error;
    ASSERT_TRUE(tools::ReplaceProtectedFile(path, "second", error)) << error;
    EXPECT_EQ(ReadWholeFile(path), "second");
    // The new content is first written next to the target, under its name with ".tmp" added, and
    // that file must have become the target by the end.
    EXPECT_EQ(GetFileAttributesW((path + L".tmp").c_str()), INVALID_FILE_ATTRIBUTES);

    // In a folder that does not exist the first step already fails, so the error names the
    // temporary file and not the target.
    EXPECT_FALSE(tools::ReplaceProtectedFile(scratch / L"missing\\x.state", "x", error));
    EXPECT_TRUE(Contains(error, "cannot create " + Utf8(scratch / L"missing\\x.state.tmp") + ": "))
        << error;
}

// A link left where the temporary file goes is neither followed nor removed
// through: the replacement fails and says so.
TEST(ProtectedFile, ALinkInPlaceOfTheTemporaryFileIsNeverFollowed) {
    const std::wstring links = LinkFolder();
    std::string error;
    // The name asked for is free. What stands in the way is the link at the name with ".tmp"
    // added, which looks like a leftover of an earlier replacement and has to be examined before
    // it is removed.
    EXPECT_FALSE(tools::ReplaceProtectedFile(links + L"\\x.state", "state", error));
    EXPECT_EQ(error, "the old " + Utf8(links + L"\\x.state.tmp") + " is not removed: it leads to " +
                         Utf8(links + L"\\victim.txt") +
                         ", not to the one its path names (a link or a junction on the way)");
    EXPECT_EQ(ReadWholeFile(links + L"\\victim.txt"), "victim\n");
    // The target was not created either: a replacement that fails leaves no half-finished state
    // behind.
    EXPECT_EQ(GetFileAttributesW((links + L"\\x.state").c_str()), INVALID_FILE_ATTRIBUTES);
}

// --- qvignition.dll loaded at run time ---

struct LoaderCase {
    const char* name;
    const wchar_t* library;    // what becomes qvignition.dll: a built file, "text", or none
    const wchar_t* generalIo;  // what becomes QvGeneralIo.dll
    const char* expected;      // the start of the failure, "" when it loads; {folder} is replaced
};

// Any name but qvignition.dll yields the simulator's library. It is built in a folder next to this
// one: from build\windows\bin the last part is cut off and \sim\QvGeneralIo.dll is added.
std::wstring BuiltFile(const std::wstring& name) {
    const std::wstring bin = ThisFolder();  // build/windows/bin
    if (name == L"qvignition.dll") return bin + L"\\qvignition.dll";
    return bin.substr(0, bin.rfind(L'\\')) + L"\\sim\\QvGeneralIo.dll";
}

class LoaderTest : public ::testing::TestWithParam<LoaderCase> {};

TEST_P(LoaderTest, SaysWhichLibraryFailsWhereAndWhy) {
    const LoaderCase& test = GetParam();
    ScratchFolder folder;
    // Puts one file into the folder: nothing for a null name, a text that is no library for
    // "text", otherwise a copy of the built file. The name it gets is independent of what it is,
    // which lets one case place QvGeneralIo.dll under the name qvignition.dll.
    const auto place = [&](const wchar_t* what, const std::wstring& as) {
        if (!what) return;
        if (std::wstring(what) == L"text") {
            WriteWholeFile(folder / as, "not a library");
        } else {
            ASSERT_TRUE(CopyFileW(BuiltFile(what).c_str(), (folder / as).c_str(), FALSE));
        }
    };
    place(test.library, L"qvignition.dll");
    place(test.generalIo, L"QvGeneralIo.dll");
    std::string failure;
    // Declared after the folder and so destroyed before it. Windows does not delete a library's
    // file while it is loaded, so the other order would leave the folder behind.
    const auto library = tools::QvignitionLibrary::Load(folder.path(), failure);
    std::string expected = test.expected;
    // The folder is new for each run, so the expected texts contain a placeholder, some of them
    // twice, and the loop goes on until none is left. 8 is the length of "{folder}".
    for (size_t at; (at = expected.find("{folder}")) != std::string::npos;) {
        expected.replace(at, 8, Utf8(folder.path()));
    }
    if (expected.empty()) {
        ASSERT_TRUE(library) << failure;
        EXPECT_NE(library->functions().getIgnitionCount, nullptr);
        EXPECT_NE(library->functions().getOutputSignal, nullptr);
        return;
    }
    EXPECT_FALSE(library);
    // Only the start is compared, because the system's own words follow it. That there is an error
    // number at all is checked separately below.
    EXPECT_EQ(failure.substr(0, expected.size()), expected) << failure;
    EXPECT_TRUE(Contains(failure, "(error ")) << "no Windows error: " << failure;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoaderTest,
    ::testing::Values(
        LoaderCase{"BothThere", L"qvignition.dll", L"QvGeneralIo.dll", ""},
        LoaderCase{"NoLibrary", nullptr, L"QvGeneralIo.dll",
                   "qvignition.dll cannot be loaded from {folder}\\qvignition.dll: "},
        // The simulator in the test's DLL path is never taken for the missing one.
        LoaderCase{"NoGeneralIo", L"qvignition.dll", nullptr,
                   "QvGeneralIo.dll, which qvignition.dll imports, is not in {folder} (looked at "
                   "{folder}\\QvGeneralIo.dll): "},
        LoaderCase{"LibraryNotALibrary", L"text", L"QvGeneralIo.dll",
                   "qvignition.dll cannot be loaded from {folder}\\qvignition.dll: "},
        LoaderCase{"GeneralIoNotALibrary", L"qvignition.dll", L"text",
                   "QvGeneralIo.dll cannot be loaded from {folder}\\QvGeneralIo.dll: "},
        LoaderCase{"AnotherLibraryByThatName", L"QvGeneralIo.dll", nullptr,
                   "{folder}\\qvignition.dll has no function qvignition_open: "}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The event log source ---

TEST(EventLogSource, RegistersTheServiceAsTheMessageFileAndIsRemovedAgain) {
    // The file need not exist, as registering only writes its path to the registry. The blank in
    // the path is there to show that it is stored whole and without quotes.
    const std::wstring messageFile = L"C:\\Program Files\\qvignition\\qvignition-service.exe";
    ASSERT_EQ(tools::RegisterEventLogSource(messageFile), static_cast<DWORD>(ERROR_SUCCESS));
    wchar_t value[MAX_PATH] = {};
    DWORD size = sizeof value;
    // RegGetValueW accepts the type REG_EXPAND_SZ only together with RRF_NOEXPAND. The value is
    // thus compared as it is stored, with no variable in it replaced.
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, tools::kEventSourceKey, L"EventMessageFile",
                           RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, value, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(value), messageFile);
    DWORD types = 0;
    // The call before overwrote the size with what it had read, so it must be set again for the
    // DWORD.
    size = sizeof types;
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, tools::kEventSourceKey, L"TypesSupported",
                           RRF_RT_REG_DWORD, nullptr, &types, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(types, 7u);

    EXPECT_EQ(tools::RemoveEventLogSource(), static_cast<DWORD>(ERROR_SUCCESS));
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, tools::kEventSourceKey, 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    // A source that is no longer there counts as removed, so an uninstallation can be repeated, or
    // finish one that was interrupted.
    EXPECT_EQ(tools::RemoveEventLogSource(), static_cast<DWORD>(ERROR_SUCCESS)) << "a second time";
}

// The IDs of qvignition-service.exe's message table, read from its resource.
std::set<DWORD> MessageTableIds(HMODULE module) {
    // The table consists of blocks, each for a run of consecutive ids from LowId to HighId, both
    // included. A module without such a resource gives an empty set, which then fails the
    // comparison with the expected ids.
    std::set<DWORD> ids;
    const HRSRC found =
        FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(11));  // RT_MESSAGETABLE
    if (!found) return ids;
    const auto* table =
        static_cast<const MESSAGE_RESOURCE_DATA*>(LockResource(LoadResource(module, found)));
    for (DWORD block = 0; block < table->NumberOfBlocks; ++block) {
        for (DWORD id = table->Blocks[block].LowId; id <= table->Blocks[block].HighId; ++id) {
            ids.insert(id);
        }
    }
    return ids;
}

// Fleets filter by these IDs: the table the service is built with holds each
// kind's message with its level's severity, and nothing else, and each reads
// as the line itself.
TEST(EventMessages, TheServiceHoldsAMessageForEachKindWithItsLevel) {
    // Loaded as data only: none of the program's code runs, and its resources can be read all the
    // same.
    const tools::UniqueModule service(
        LoadLibraryExW(Wide(QV_SERVICE_EXE).c_str(), nullptr,
                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    ASSERT_TRUE(service) << QV_SERVICE_EXE << ": " << GetLastError();

    // The severity in the top two bits: 1 information, 2 warning, 3 error.
    const struct {
        // Written out as numbers on purpose, so that a change of the table cannot go along with a
        // change of the code unnoticed. 0x40000065 has 01 in its top two bits, information, and
        // 0x65 is 101. 0x800000C8 is warning 200, and 0xC000012D is error 301.
        service::LogKind kind;
        DWORD messageId;
    } known[] = {
        {service::LogKind::Started, 0x40000065},
        {service::LogKind::Resumed, 0x40000075},
        {service::LogKind::OtherWarning, 0x800000C8},
        {service::LogKind::PowerLostEarly, 0x800000C9},
        {service::LogKind::DeskSimulatorWithoutDryRun, 0x800000CD},
        {service::LogKind::StoppedWithError, 0xC000012D},
        {service::LogKind::AbortFailed, 0xC0000133},
    };
    for (const auto& entry : known) {
        EXPECT_EQ(service::EventMessageId(entry.kind), entry.messageId)
            << service::EventIdOf(entry.kind);
    }

    // Collects the ids of all the kinds on the way, to be compared with the whole table at the
    // end.
    std::set<DWORD> expected;
    for (const service::LogKind kind : service::kEventLogKinds) {
        const DWORD id = service::EventMessageId(kind);
        EXPECT_NE(service::LevelOf(kind), service::Notice::None) << service::EventIdOf(kind);
        // insert says whether the id was new. Two kinds with one id would be indistinguishable to
        // a filter, and the set alone would hide it.
        EXPECT_TRUE(expected.insert(id).second) << "twice: " << service::EventIdOf(kind);
        // The one argument is the complete log line. FORMAT_MESSAGE_ARGUMENT_ARRAY makes the call
        // take a pointer to this array where it otherwise wants a va_list, hence the cast below.
        DWORD_PTR line[] = {reinterpret_cast<DWORD_PTR>(L"stopped with exit code 4")};
        wchar_t text[128] = {};
        const DWORD length =
            FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                           service.get(), id, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text,
                           128, reinterpret_cast<va_list*>(line));
        // Each message must consist of the line and the CR LF that ends a message in the table.
        // Any other word in a message would show here. An id that is missing gives length 0 and an
        // empty text.
        EXPECT_EQ(std::wstring(text, length), L"stopped with exit code 4\r\n")
            << std::hex << id << ": " << std::dec << GetLastError();
    }
    // Equal sets rule out both kinds of drift: a kind without a message, and a message in the
    // program that no kind uses any more.
    EXPECT_EQ(MessageTableIds(service.get()), expected);
}

}  // namespace
}  // namespace qvignition::test
