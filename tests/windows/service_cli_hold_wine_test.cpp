// qvignition-cli service hold under Wine, and the SDK's hold example: what a
// hold asks the running service for, what it runs meanwhile, and each refusal.
#include <gtest/gtest.h>
#include <windows.h>
// After <windows.h>, which it needs.
#include <shellapi.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/windows/event_client.h"
#include "tests/windows/service_cli_fixture.h"
#include "tests/windows/test_folder.h"
#include "tools/cli/hold_request.h"
#include "tools/common/windows/windows_text.h"
#include "tools/contract/utc_time.h"

namespace qvignition::test {
namespace {

// The command line the hold runs is split by Windows into the very arguments given.
TEST(HoldCommandLine, WindowsSplitsItIntoTheArgumentsGiven) {
    const std::vector<std::vector<std::string>> cases = {
        {"backup.exe", "--all", "C:\\logs\\trip.log"},
        {"C:\\Program Files\\Tool\\tool.exe", "two words", ""},
        {"x", "tab\there", "say \"hi\"", "a\\\"b", "a\\\\\"b c", "C:\\my dir\\", "C:\\a\\\\b c"},
        {"x", "\"", "\\", "\\\\", " ", "\\\\server\\share\\"},
    };
    for (const std::vector<std::string>& arguments : cases) {
        const std::wstring line = tools::Wide(cli::WindowsCommandLine(arguments));
        int count = 0;
        wchar_t** split = CommandLineToArgvW(line.c_str(), &count);
        ASSERT_NE(split, nullptr);
        std::vector<std::string> back;
        for (int at = 0; at < count; ++at) back.push_back(tools::Utf8(split[at]));
        LocalFree(split);
        EXPECT_EQ(back, arguments) << tools::Utf8(line);
    }
}

TEST_F(ServiceCliTest, HoldTurnsBadArgumentsAwayInWords) {
    const struct {
        std::vector<std::string> arguments;
        std::string errors;  // the first line
    } cases[] = {
        {{"--seconds", "0"}, "--seconds: Value 0 not in range 1 to 86400"},
        {{"--seconds", "86401"}, "--seconds: Value 86401 not in range 1 to 86400"},
        {{"--reason", std::string(201, 'x')},
         "--reason: reason must be 1 to 200 characters, but has 201"},
        {{"--reason", ""}, "--reason: reason must be 1 to 200 characters, but has 0"},
        {{"--reason", "two\tlines"}, "--reason: reason must hold no control characters"},
        {{"--reason"}, "--reason: 1 required TEXT missing"},
    };
    for (const auto& [arguments, errors] : cases) {
        std::vector<std::string> line = {"hold"};
        line.insert(line.end(), arguments.begin(), arguments.end());
        const ProgramResult result = Service(line);
        EXPECT_EQ(result.exitCode, 2u) << errors;
        EXPECT_EQ(result.errors.substr(0, result.errors.find('\n')), errors);
    }
}

using HoldTest = InstalledServiceTest;

TEST_F(HoldTest, WithoutItsServiceRunningNothingIsHeldOrRun) {
    InstallQuietly();
    const std::string stopped = "the service qvignition is not running (stopped)";
    ProgramResult result = Service(HoldAppending({}));
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_EQ(result.errors, "qvignition-cli: " + stopped + "\n");
    // Another program that took the name is no service.
    const PipeSquatter squatter(
        L"\\\\.\\pipe\\qvignition-control",
        "{\"reply\":\"held\",\"id\":1,\"until\":\"2000-01-01T00:00:00Z\"}\n");
    ASSERT_TRUE(squatter.serving());
    result = Service(HoldAppending({"--seconds", "60"}));
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_EQ(result.errors,
              "qvignition-cli: refused: \\\\.\\pipe\\qvignition-control is served "
              "by process " +
                  std::to_string(GetCurrentProcessId()) + ", but " + stopped + "\n");
    EXPECT_EQ(result.output, "");
    EXPECT_FALSE(Ran());
}

// Without --seconds the hold asks for what the installed configuration allows.
TEST_F(HoldTest, AConfigurationThatAllowsNoHoldOrCannotBeReadRunsNothing) {
    InstallQuietly(QuietConfigWith("\"max_hold_seconds\": 0"));
    const std::string installed = PathOf("qvignition-service.json");
    ProgramResult result = Service(HoldAppending({}));
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_EQ(result.errors,
              "qvignition-cli: holds are refused: max_hold_seconds is 0 in " + installed + "\n");

    ASSERT_TRUE(DeleteFileW(folder_.Path(L"qvignition-service.json").c_str()));
    ASSERT_TRUE(CreateDirectoryW(folder_.Path(L"qvignition-service.json").c_str(), nullptr));
    result = Service(HoldAppending({}));
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_TRUE(Contains(result.errors, "qvignition-cli: cannot read " + installed +
                                            " for the hold's default seconds ("))
        << result.errors;
    EXPECT_TRUE(Contains(result.errors, "): give --seconds\n")) << result.errors;
    RemoveDirectoryW(folder_.Path(L"qvignition-service.json").c_str());
    EXPECT_FALSE(Ran());
}

// "held: id 1 until <until> (reason ...)": the moment.
std::string UntilOf(const std::string& lines) {
    const std::string held = "held: id ";
    const size_t at = lines.find(" until ", lines.find(held));
    return at == std::string::npos ? "" : lines.substr(at + 7, lines.find(' ', at + 7) - at - 7);
}

TEST_F(HoldTest, ACommandRunsHeldAndItsExitCodeIsTheHolds) {
    InstallAndStart(QuietConfigWith("\"max_hold_seconds\": 900"));
    const auto before = std::chrono::system_clock::now();
    ProgramResult result = Service({"hold", "--", "cmd.exe", "/c", "exit 3"});
    const auto after = std::chrono::system_clock::now();
    EXPECT_EQ(result.exitCode, 3u) << result.errors;
    const std::string until = UntilOf(result.errors);
    EXPECT_EQ(result.errors, "held: id 1 until " + until +
                                 " (reason \"cmd.exe /c \\\"exit 3\\\"\")\nreleased: id 1\n");
    EXPECT_EQ(result.output, "");
    // As long as the configuration allows, from the moment it was asked for.
    const std::optional<service::TimePoint> end = service::ParseUtc(until);
    ASSERT_TRUE(end) << until;
    EXPECT_GE(*end,
              std::chrono::floor<std::chrono::milliseconds>(before) + std::chrono::seconds(900));
    EXPECT_LE(*end, after + std::chrono::seconds(900));
    EXPECT_TRUE(folder_.WaitForLog("hold 1 (\"cmd.exe /c \"exit 3\"\") ended: released"));

    // Its output is its own; a command that cannot be started is not held.
    result = Service({"hold", "--reason", "upload", "--seconds", "60", "--",
                      PathOf("service_helper.exe"), "describe-output"});
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    EXPECT_EQ(result.output.rfind("pipe ", 0), 0u) << result.output;
    EXPECT_TRUE(Contains(result.errors, " (reason \"upload\")\nreleased: id 2\n")) << result.errors;
    result = Service({"hold", "--", "C:\\nowhere\\missing.exe"});
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_TRUE(Contains(result.errors,
                         "released: id 3\nqvignition-cli: cannot start "
                         "C:\\nowhere\\missing.exe: "))
        << result.errors;
    EXPECT_TRUE(folder_.WaitForLog("hold 3 (\"C:\\nowhere\\missing.exe\") ended: released"));
}

TEST_F(HoldTest, ARefusedHoldSaysWhyAndRunsNothing) {
    InstallAndStart(QuietConfigWith("\"max_hold_seconds\": 0"));
    ProgramResult result = Service(HoldAppending({"--seconds", "60"}));
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_EQ(result.errors, "qvignition-cli: refused: holds are refused: max_hold_seconds is 0\n");
    EXPECT_FALSE(Ran());

    const std::wstring example = folder_.Path(L"hold_while_busy.exe");
    ASSERT_TRUE(
        CopyFileW((ThisFolder() + L"\\hold_while_busy.exe").c_str(), example.c_str(), FALSE));
    result = RunningProgram(example, {"1"}).Wait();
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_EQ(result.errors,
              "hold_while_busy: refused: holds are refused: max_hold_seconds is 0\n");
}

TEST_F(HoldTest, WithoutACommandTheHoldLastsItsSeconds) {
    InstallAndStart();
    const ProgramResult result = Service({"hold", "--seconds", "1"});
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    const std::string until = UntilOf(result.output);
    EXPECT_EQ(result.output, "held: id 1 until " + until +
                                 " (reason \"qvignition-cli service hold\")\nended: id 1 ran out "
                                 "at " +
                                 until + "\n");
    // Expired, or disconnected when the service came to it after the program ended.
    EXPECT_TRUE(folder_.WaitForLog("hold 1 (\"qvignition-cli service hold\") ended: "));
}

// The holds' budget ends a hold without a command before its seconds: the
// service tells it on the hold's own connection, and the command exits 4.
// A hold asked once the countdown runs is told that the budget ends it sooner.
TEST_F(HoldTest, WithoutACommandTheBudgetsEndIsToldAndExitsWith4) {
    folder_.SetInputs(true, false, false);
    // The second hold is asked within the delay and the budget: 7 s.
    InstallAndStart(R"({"off_delay_seconds": 5, "start_grace_seconds": 0, "warn_seconds": 0, )"
                    R"("max_hold_seconds": 2, "action": "command", "command": "exit 0", )"
                    R"("dry_run": true})");
    RunningProgram hold(folder_.Path(L"qvignition-cli.exe"),
                        {"service", "hold", "--seconds", "600"});
    ASSERT_TRUE(hold.WaitForLines("held: id 1 until ", 1)) << hold.Output();
    folder_.SetInputs(false, false, false);
    ASSERT_TRUE(folder_.WaitForLog("countdown started"));
    const ProgramResult second = Service({"hold", "--seconds", "600"});
    const ProgramResult result = hold.Wait();
    EXPECT_EQ(result.exitCode, 4u) << result.output << result.errors;
    const std::string until = UntilOf(result.output);
    const std::string ended = "ended: id 1 by the holds' budget at ";
    const size_t at = result.output.find(ended);
    ASSERT_NE(at, std::string::npos) << result.output;
    const std::string budgetEnd = result.output.substr(
        at + ended.size(), result.output.find(": the action", at) - at - ended.size());
    EXPECT_EQ(result.output, "held: id 1 until " + until +
                                 " (reason \"qvignition-cli service hold\")\n" + ended + budgetEnd +
                                 ": the action waits no longer\n");
    EXPECT_EQ(result.errors, "");
    // The budget's end, long before the hold's own.
    const std::optional<service::TimePoint> end = service::ParseUtc(budgetEnd);
    const std::optional<service::TimePoint> holdEnd = service::ParseUtc(until);
    ASSERT_TRUE(end && holdEnd) << result.output;
    EXPECT_LT(*end + std::chrono::seconds(500), *holdEnd) << result.output;
    EXPECT_TRUE(folder_.WaitForLog("hold 1 (\"qvignition-cli service hold\") ended: budget"));
    // The second, asked during the countdown: its until is the budget's end, and it ends
    // by the budget too.
    EXPECT_EQ(second.exitCode, 4u) << second.output << second.errors;
    const std::string secondUntil = UntilOf(second.output);
    EXPECT_TRUE(Contains(second.output,
                         "\nthe holds' budget ends this hold then, unless the countdown is "
                         "cancelled\nended: id 2 by the holds' budget at "))
        << second.output;
    const std::optional<service::TimePoint> secondEnd = service::ParseUtc(secondUntil);
    ASSERT_TRUE(secondEnd) << second.output;
    EXPECT_LT(*secondEnd, *holdEnd) << second.output;
}

// A hold belongs to the process that made it: once it ends, its hold ends,
// though a child still holds its handle, which is told so; the log names the
// process that made it.
TEST_F(HoldTest, AHoldEndsWithItsProcessThoughAChildKeepsTheHandle) {
    InstallAndStart();
    RunningProgram parent(folder_.Path(L"service_helper.exe"),
                          {"hand-over", "\\\\.\\pipe\\qvignition-control",
                           R"({"request":"hold","reason":"handed over","seconds":600})"});
    std::string line;
    ASSERT_TRUE(parent.ReadLine(line)) << parent.Output();
    ASSERT_EQ(line.rfind("parent ", 0), 0u) << line;
    const std::string parentId = line.substr(7);
    ASSERT_TRUE(parent.ReadLine(line));
    EXPECT_EQ(line.rfind(R"({"reply":"held","id":1,)", 0), 0u) << line;
    // Read by the child, once the parent has ended.
    ASSERT_TRUE(parent.WaitForLines(R"({"event":)", 1)) << parent.Output();
    ASSERT_TRUE(parent.ReadLine(line));
    EXPECT_EQ(line, R"({"event":"ended","id":1,"why":"disconnected"})");
    EXPECT_TRUE(folder_.WaitForLog("hold 1 by "));
    EXPECT_TRUE(Contains(folder_.Log(), "(process " + parentId + " ")) << folder_.Log();
    EXPECT_TRUE(folder_.WaitForLog("hold 1 (\"handed over\") ended: disconnected: process " +
                                   parentId + ", which opened this connection, has ended"));
}

// A restart drops every hold: the running command is held again.
TEST_F(HoldTest, ACommandIsHeldAgainAfterTheServiceRestarts) {
    InstallAndStart();
    RunningProgram hold(folder_.Path(L"qvignition-cli.exe"),
                        {"service", "hold", "--reason", "trip log", "--",
                         PathOf("service_helper.exe"), "wait-for", PathOf("done"), "60"});
    ASSERT_TRUE(folder_.WaitForLog("hold 1 by "));
    EXPECT_EQ(Service({"stop"}).exitCode, 0u);
    EXPECT_EQ(Service({"start"}).exitCode, 0u);
    ASSERT_TRUE(folder_.WaitForLog("hold 1 by ", 2));
    Write("done", "");
    const ProgramResult result = hold.Wait();
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_TRUE(Contains(result.errors,
                         "the service closed the control pipe: holding again once "
                         "it is back\nheld: id 1 until "))
        << result.errors;
    EXPECT_TRUE(Contains(result.errors, " (reason \"trip log\")\nreleased: id 1\n"))
        << result.errors;
    EXPECT_TRUE(folder_.WaitForLog("hold 1 (\"trip log\") ended: released"));
}

// The SDK's C example holds while it works and releases.
TEST_F(HoldTest, TheHoldExampleHoldsWhileItWorks) {
    InstallAndStart();
    const std::wstring example = folder_.Path(L"hold_while_busy.exe");
    ASSERT_TRUE(
        CopyFileW((ThisFolder() + L"\\hold_while_busy.exe").c_str(), example.c_str(), FALSE));
    const ProgramResult result = RunningProgram(example, {"1"}).Wait();
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    EXPECT_EQ(result.errors, "");
    std::istringstream lines(result.output);
    std::string held, working, released;
    std::getline(lines, held);
    std::getline(lines, working);
    std::getline(lines, released);
    EXPECT_EQ(held.rfind("{\"reply\":\"held\",\"id\":1,\"until\":\"", 0), 0u) << result.output;
    EXPECT_EQ(working, "working for 1 s");
    EXPECT_EQ(released, "{\"reply\":\"released\",\"id\":1}");
    EXPECT_TRUE(
        folder_.WaitForLog("hold 1 (\"hold_while_busy: the example's work\") ended: released"));
}

}  // namespace
}  // namespace qvignition::test
