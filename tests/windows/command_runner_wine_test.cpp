// The service's command runner in-process under Wine: a command's output line
// by line, its folder, its timeout and stop that end it with what it started,
// and the pipes its output comes through.
#include <gtest/gtest.h>
#include <windows.h>
// After <windows.h>, which it needs.
#include <sddl.h>

#include <regex>
#include <thread>

#include "tests/windows/collected.h"
#include "tests/windows/service_parts_fixture.h"
#include "tools/common/windows/unique_handle.h"
#include "tools/common/windows/windows_text.h"
#include "tools/service/windows/command_runner.h"

namespace qvignition::test {
namespace {

using namespace std::chrono_literals;
using service::CommandOutcome;
using service::CommandRequest;
using tools::Utf8;

// This process's user as SDDL names it: "S-1-5-21-...".
std::string OwnUser() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    const tools::UniqueHandle owned(token);
    unsigned char user[256];
    DWORD size = 0;
    wchar_t* sid = nullptr;
    if (!GetTokenInformation(token, TokenUser, user, sizeof user, &size) ||
        !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &sid)) {
        return "?";
    }
    const std::string text = Utf8(sid);
    LocalFree(sid);
    return text;
}

class CommandRunnerTest : public ::testing::Test {
  protected:
    CommandOutcome Run(const std::string& commandLine,
                       std::optional<std::chrono::seconds> timeout = std::nullopt,
                       HANDLE stop = nullptr) {
        CommandRequest request;
        request.commandLine = commandLine;
        request.folder = folder_.path();
        request.timeout = timeout;
        request.stop = stop;
        request.output = [this](const std::string& line) { output_.Add(line); };
        return RunCommand(request);
    }
    std::string Helper() const { return "\"" + Utf8(ThisFolder()) + "\\service_helper.exe\""; }

    ScratchFolder folder_;
    LineSink output_;
};

TEST_F(CommandRunnerTest, OutputAndErrorComeLineByLineAndTheExitCodeIsKept) {
    const CommandOutcome outcome = Run("echo one& echo two 1>&2& echo three& exit /b 7");
    EXPECT_EQ(outcome.end, CommandOutcome::End::Exited);
    EXPECT_EQ(outcome.exitCode, 7u);
    EXPECT_EQ(output_.lines(), (std::vector<std::string>{"one", "two ", "three"}));
}

TEST_F(CommandRunnerTest, RunsInTheGivenFolderWithQuotesKept) {
    WriteWholeFile(folder_ / L"marker file.txt", "here\r\n");
    const CommandOutcome outcome = Run("type \"marker file.txt\"");
    EXPECT_EQ(outcome.end, CommandOutcome::End::Exited);
    EXPECT_EQ(outcome.exitCode, 0u);
    EXPECT_EQ(output_.lines(), std::vector<std::string>{"here"});
}

// The command's child still runs when the timeout ends the command; both go.
TEST_F(CommandRunnerTest, ACommandThatOverrunsIsEndedWithTheProcessesItStarted) {
    const std::wstring pidFile = folder_ / L"child.pid";
    const CommandOutcome outcome = Run(Helper() + " spawn \"" + Utf8(pidFile) + "\"", 2s);
    EXPECT_EQ(outcome.end, CommandOutcome::End::TimedOut);
    ASSERT_TRUE(output_.WaitFor("spawned", 0ms));
    const DWORD child = std::stoul(ReadWholeFile(pidFile));
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, child);
    if (process) {
        EXPECT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0) << "the child still runs";
        CloseHandle(process);
    }
}

TEST_F(CommandRunnerTest, AStopEndsARunningCommand) {
    const HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread stopper([&] {
        if (output_.WaitFor("started")) SetEvent(stop);
    });
    const CommandOutcome outcome =
        Run("echo started& " + Helper() + " sleep 600", std::nullopt, stop);
    stopper.join();
    CloseHandle(stop);
    EXPECT_EQ(outcome.end, CommandOutcome::End::Stopped);
}

TEST_F(CommandRunnerTest, AFolderThatIsNotThereFailsWithTheReason) {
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
    std::vector<tools::UniqueHandle> taken;
    for (int number = 1; number <= 64; ++number) {
        const std::wstring name = L"\\\\.\\pipe\\qvignition-command-" +
                                  std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(number);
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
    const std::regex name(R"(pipe \\qvignition-command-[0-9a-f]{32})");
    std::vector<std::string> names;
    for (int command = 0; command < 2; ++command) {
        LineSink output;
        CommandRequest request;
        request.commandLine = Helper() + " describe-output";
        request.output = [&](const std::string& line) { output.Add(line); };
        const CommandOutcome outcome = RunCommand(request);
        ASSERT_EQ(outcome.end, CommandOutcome::End::Exited) << outcome.error;
        const std::vector<std::string> lines = output.lines();
        ASSERT_EQ(outcome.exitCode, 0u) << (lines.empty() ? "(no output)" : lines.back());
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_TRUE(std::regex_match(lines[0], name)) << lines[0];
        EXPECT_EQ(lines[1], "access D:P(A;;GA;;;" + OwnUser() + ")");
        names.push_back(lines[0]);
    }
    EXPECT_NE(names[0], names[1]);
}

}  // namespace
}  // namespace qvignition::test
