// qvignition-cli service events under Wine, and the SDK's events example: the
// service's lines as they come, the ends of the wait, and a pipe that another
// program serves or that serves its most clients.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/windows/event_client.h"
#include "tests/windows/service_cli_fixture.h"
#include "tests/windows/test_folder.h"

namespace qvignition::test {
namespace {

TEST_F(InstalledServiceTest, EventsPrintsEachLineAsItComesAndEndsAfterTheCount) {
    // The vehicle on: no countdown whose lines could come first.
    folder_.SetInputs(true, false, false);
    InstallAndStart();
    const std::unique_ptr<RunningProgram> events = StartService({"events", "--count", "2"});
    std::string hello;
    ASSERT_TRUE(events->ReadLine(hello));
    EXPECT_TRUE(Contains(hello, R"("event":"hello")")) << hello;
    EXPECT_TRUE(Contains(hello, R"("vehicle":"on")")) << hello;
    // Input 0 off: its change is the next line.
    folder_.SetInputs(false, false, false);
    const std::string rest = events->Finish();
    EXPECT_TRUE(Contains(rest, R"("event":"input","index":0,"state":"off")")) << rest;
    EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 1) << rest;
    EXPECT_EQ(events->Wait().exitCode, 0u);
}

// The vehicle on and no change: after the hello the service sends nothing, and
// --timeout ends the wait, with a count or without, unless the count is reached.
TEST_F(InstalledServiceTest, EventsWithATimeoutEndsWhenTheServiceSendsNothingMore) {
    folder_.SetInputs(true, false, false);
    InstallAndStart();
    const std::string quiet = "qvignition-cli: nothing more from the service within 1 s\n";
    const struct {
        std::vector<std::string> arguments;
        DWORD exitCode;
        std::string errors;
    } cases[] = {
        {{"events", "--timeout", "1"}, 1, quiet},
        {{"events", "--count", "3", "--timeout", "1"}, 1, quiet},
        {{"events", "--count", "1", "--timeout", "1"}, 0, ""},
    };
    for (const auto& [arguments, exitCode, errors] : cases) {
        const ProgramResult result = Service(arguments);
        EXPECT_EQ(result.exitCode, exitCode) << arguments[1];
        EXPECT_EQ(result.errors, errors) << arguments[1];
        EXPECT_TRUE(Contains(result.output, R"("event":"hello")")) << result.output;
        EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
    }
}

TEST_F(InstalledServiceTest, EventsEndsWhenTheServiceStops) {
    InstallAndStart();
    const std::unique_ptr<RunningProgram> events = StartService({"events"});
    std::string hello;
    ASSERT_TRUE(events->ReadLine(hello));
    EXPECT_EQ(Service({"stop"}).exitCode, 0u);
    const ProgramResult result = events->Wait();
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_EQ(result.errors, "qvignition-cli: the service closed the event pipe\n");
}

// A program that took the pipe's name before the service started: the CLI
// trusts the pipe only from the process that the service control manager names
// for the service, and the service serves it only once the name is free.
TEST_F(InstalledServiceTest, APipeThatAnotherProgramServesIsRefusedUntilTheServiceHasIt) {
    folder_.WriteConfiguration(kQuietConfig);
    auto squatter = std::make_unique<PipeSquatter>();
    ASSERT_TRUE(squatter->serving());
    const std::string served =
        "qvignition-cli: refused: \\\\.\\pipe\\qvignition is served by process " +
        std::to_string(GetCurrentProcessId());
    const InstalledService service(folder_);
    ProgramResult result = Service({"events"});
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, served + ", but the service qvignition is not running (stopped)\n");

    ASSERT_TRUE(service.Start());
    ASSERT_TRUE(service.WaitForState(SERVICE_RUNNING));
    const std::string process = std::to_string(service.Query().dwProcessId);
    const std::string taken =
        "fault: the event pipe \\\\.\\pipe\\qvignition cannot be made: another program serves that "
        "name, and the service never serves beside it (";
    ASSERT_TRUE(folder_.WaitForLog(taken));
    const std::string refusal =
        served + ", not by the service qvignition (process " + process + ")\n";
    result = Service({"events", "--count", "1"});
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, refusal);
    result = Service({"status"});
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_EQ(result.output,
              "service: running (process " + process + ")\nlast action: none recorded\n");
    EXPECT_EQ(result.errors, refusal);

    squatter.reset();
    ASSERT_TRUE(folder_.WaitForLog("the event pipe \\\\.\\pipe\\qvignition is served again"));
    WaitForFirstRead();
    result = Service({"status"});
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    EXPECT_TRUE(Contains(result.output, "\nvehicle: off\n")) << result.output;
    EXPECT_TRUE(folder_.WaitForLog(taken, 1));
    EXPECT_FALSE(folder_.WaitForLog(taken, 2, std::chrono::milliseconds(0))) << "said again";
}

TEST_F(InstalledServiceTest, AClientBeyondTheMostThePipeServesIsToldSo) {
    InstallAndStart();
    std::vector<std::unique_ptr<EventClient>> clients;
    std::string line;
    for (int number = 1; number <= 64; ++number) {
        clients.push_back(std::make_unique<EventClient>());
        ASSERT_TRUE(clients.back()->ReadLine(line)) << "client " << number;
    }
    const ProgramResult result = Service({"events"});
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_EQ(
        result.errors,
        "qvignition-cli: the event pipe \\\\.\\pipe\\qvignition is busy: the service serves 64 "
        "clients, its most; try again when one has ended\n");
}

// The SDK's C example follows the service through a restart.
TEST_F(InstalledServiceTest, TheEventsExampleReconnectsWhenTheServiceRestarts) {
    InstallAndStart();
    const std::wstring example = folder_.Path(L"ignition_events.exe");
    ASSERT_TRUE(
        CopyFileW((ThisFolder() + L"\\ignition_events.exe").c_str(), example.c_str(), FALSE));
    RunningProgram client(example, {"3"});
    std::string line;
    ASSERT_TRUE(client.ReadLine(line));
    EXPECT_TRUE(Contains(line, R"("event":"hello")")) << line;
    EXPECT_EQ(Service({"stop"}).exitCode, 0u);
    // The service's last line before it closed the pipe.
    ASSERT_TRUE(client.ReadLine(line));
    EXPECT_TRUE(Contains(line, R"("event":"stopping")")) << line;
    EXPECT_EQ(Service({"start"}).exitCode, 0u);
    ASSERT_TRUE(client.ReadLine(line));
    EXPECT_TRUE(Contains(line, R"("event":"hello")")) << line;
    const ProgramResult result = client.Wait();
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_TRUE(Contains(result.errors, "ignition_events: the service closed the pipe\n"))
        << result.errors;
}

}  // namespace
}  // namespace qvignition::test
