// qvignition-cli service status, events and hold, and the SDK's examples,
// against a console run of qvignition-service.exe as on a desk: trusted while
// the installed service does not run, when it is this user's own process (under
// Wine every process is) and its program lies in a folder that only
// administrators may change; every other server refused.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/windows/event_client.h"
#include "tests/windows/service_cli_fixture.h"
#include "tests/windows/test_folder.h"

namespace qvignition::test {
namespace {

class ConsoleRunTest : public InstalledServiceTest {
  protected:
    // `program` (a copy of qvignition-service.exe in the service's folder)
    // --console --dry-run on `config`, once it has read its inputs.
    std::unique_ptr<RunningProgram> StartConsoleRun(
        const std::string& config = kQuietConfig,
        const wchar_t* program = L"qvignition-service.exe") {
        if (program != std::wstring(L"qvignition-service.exe")) {
            EXPECT_TRUE(CopyFileW(folder_.Path(L"qvignition-service.exe").c_str(),
                                  folder_.Path(program).c_str(), FALSE));
        }
        folder_.WriteConfiguration(config);
        auto run = std::make_unique<RunningProgram>(
            folder_.Path(program), std::vector<std::string>{"--console", "--dry-run"});
        WaitForFirstRead();
        return run;
    }
    // The process that serves the event pipe.
    static DWORD Server() {
        EventClient client;
        ULONG process = 0;
        EXPECT_TRUE(GetNamedPipeServerProcessId(client.handle(), &process));
        return process;
    }
    std::string ConsoleRun(DWORD process, const std::string& program = "qvignition-service.exe") {
        return "console run, process " + std::to_string(process) + " (" + PathOf(program) + ")";
    }
};

TEST_F(ConsoleRunTest, IsQueriedWatchedAndHeldWhileNoServiceIsInstalled) {
    const std::unique_ptr<RunningProgram> run = StartConsoleRun();
    const DWORD process = Server();
    const std::string consoleRun = ConsoleRun(process);

    ProgramResult result = Service({"status"});
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    EXPECT_EQ(result.errors, "");
    EXPECT_TRUE(BeginsWith(result.output, "service: not installed; " + consoleRun + "\n"))
        << result.output;
    EXPECT_TRUE(Contains(result.output, "\nvehicle: off\n")) << result.output;
    EXPECT_TRUE(Contains(result.output, "\nphase: counting down\n")) << result.output;

    result = Service({"status", "--json"});
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    const nlohmann::json document = nlohmann::json::parse(result.output, nullptr, false);
    EXPECT_EQ(document["installed"], false) << result.output;
    EXPECT_TRUE(document["state"].is_null()) << result.output;
    EXPECT_TRUE(document["pid"].is_null()) << result.output;
    EXPECT_EQ(document["console_run"],
              nlohmann::json({{"pid", process}, {"program", PathOf("qvignition-service.exe")}}))
        << result.output;
    EXPECT_EQ(document["vehicle"], "off") << result.output;

    // Its lines alone on standard output, the console run named on standard error.
    result = Service({"events", "--count", "1"});
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    EXPECT_TRUE(BeginsWith(result.output, R"({"event":"hello")")) << result.output;
    EXPECT_EQ(result.errors, consoleRun + "\n");

    result = Service(HoldAppending({"--seconds", "60"}));
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    EXPECT_TRUE(LinesBeginWith(result.errors, {consoleRun, "held: id ", "released: id "}));
    EXPECT_TRUE(Ran());
    EXPECT_TRUE(folder_.WaitForLog("hold 1 by ")) << folder_.Log();

    // The SDK's examples take it too.
    for (const wchar_t* example : {L"ignition_events.exe", L"hold_while_busy.exe"}) {
        ASSERT_TRUE(CopyFileW((ThisFolder() + L"\\" + example).c_str(),
                              folder_.Path(example).c_str(), FALSE));
    }
    result = RunningProgram(folder_.Path(L"ignition_events.exe"), {"1"}).Wait();
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    EXPECT_TRUE(BeginsWith(result.output, R"({"event":"hello")")) << result.output;
    EXPECT_EQ(result.errors, "ignition_events: connected to a " + consoleRun + "\n");
    result = RunningProgram(folder_.Path(L"hold_while_busy.exe"), {"1"}).Wait();
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    EXPECT_TRUE(Contains(result.output, R"("reply":"held")")) << result.output;
    EXPECT_EQ(result.errors, "hold_while_busy: holding through a " + consoleRun + "\n");
}

// Installed and stopped, the service is said as it is, beside the console run.
TEST_F(ConsoleRunTest, StandsInForAnInstalledServiceThatIsStopped) {
    InstallQuietly();
    const std::unique_ptr<RunningProgram> run = StartConsoleRun();
    const ProgramResult result = Service({"status"});
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    EXPECT_TRUE(BeginsWith(result.output, "service: stopped; " + ConsoleRun(Server()) + "\n"))
        << result.output;
}

// Without --seconds a hold asks for what the console run's configuration
// allows; here none.
TEST_F(ConsoleRunTest, AHoldTakesItsDefaultFromTheConsoleRunsConfiguration) {
    const std::unique_ptr<RunningProgram> run =
        StartConsoleRun(QuietConfigWith("\"max_hold_seconds\": 0"));
    const ProgramResult result = Service(HoldAppending({}));
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_EQ(result.errors, ConsoleRun(Server()) +
                                 "\nqvignition-cli: holds are refused: max_hold_seconds is 0 in " +
                                 PathOf("qvignition-service.json") + "\n");
    EXPECT_FALSE(Ran());
}

// A console run of a program by another name, or from a folder that others
// may change, is no server to trust: every client refuses it.
TEST_F(ConsoleRunTest, AnyOtherServerIsRefused) {
    const struct {
        const char* what;
        const wchar_t* program;
        bool everyoneMayWrite;  // the folder, once the console run has started
        std::string why;        // what follows "but the service qvignition is not installed"
    } cases[] = {
        {"another program's name", L"other-service.exe", false, ""},
        {"a folder others may change", L"qvignition-service.exe", true,
         "; it runs " + PathOf("qvignition-service.exe") +
             ", which is not trusted as a console run: the service folder " +
             folder_.NarrowFolder() +
             ": Everyone (S-1-1-0) may change it (add a file, add a subfolder, write extended "
             "attributes, delete what is in it, write attributes, delete)"},
    };
    for (const auto& [what, program, everyoneMayWrite, why] : cases) {
        SCOPED_TRACE(what);
        const std::unique_ptr<RunningProgram> run = StartConsoleRun(kQuietConfig, program);
        if (everyoneMayWrite) LetEveryoneWrite(folder_.folder());
        const std::string served = "qvignition-cli: refused: \\\\.\\pipe\\qvignition";
        const std::string by = " is served by process " + std::to_string(Server()) +
                               ", but the service qvignition is not installed" + why + "\n";
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"status"}, {"events", "--count", "1"}}) {
            const ProgramResult result = Service(command);
            EXPECT_EQ(result.exitCode, 1u) << command[0];
            EXPECT_EQ(result.output, "") << command[0];
            EXPECT_EQ(result.errors, served + by) << command[0];
        }
        const ProgramResult held = Service(HoldAppending({"--seconds", "60"}));
        EXPECT_EQ(held.exitCode, 1u);
        EXPECT_EQ(held.errors, served + "-control" + by);
        EXPECT_FALSE(Ran());
        const std::wstring example = folder_.Path(L"hold_while_busy.exe");
        ASSERT_TRUE(
            CopyFileW((ThisFolder() + L"\\hold_while_busy.exe").c_str(), example.c_str(), FALSE));
        const ProgramResult byExample = RunningProgram(example, {"1"}).Wait();
        EXPECT_EQ(byExample.exitCode, 1u);
        EXPECT_EQ(byExample.output, "");
        EXPECT_TRUE(BeginsWith(byExample.errors,
                               "hold_while_busy: refused: \\\\.\\pipe\\qvignition-control is "
                               "served by process " +
                                   std::to_string(Server()) +
                                   ", but the service qvignition is not running" +
                                   (everyoneMayWrite ? "; it runs " : "\n")))
            << byExample.errors;
    }
}

}  // namespace
}  // namespace qvignition::test
