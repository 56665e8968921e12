// The C examples of the SDK under Wine, in application folders as on a vehicle
// PC. read_inputs: its output and exit code for inputs on and off, a failed
// read and a missing profile; and, for each DLL missing or broken, which one it
// names, where it looked and the Windows error. ignition_events and
// hold_while_busy: they refuse a pipe that the service does not serve (against
// the service itself they run in service_cli_events_wine_test and
// service_cli_hold_wine_test).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/common/sim_fixture.h"
#include "tests/windows/cli_fixture.h"
#include "tests/windows/event_client.h"
#include "tests/windows/host_fixture.h"
#include "tests/windows/test_folder.h"

namespace qvignition::test {
namespace {

// Each case sets the board identity for its own duration.
class ReadInputsExample : public ::testing::Test {
  protected:
    ReadInputsExample() { app_.CopyLibraries(); }

    AppFolder app_{L"read_inputs.exe"};
    Simulator simulator_;
};

TEST_F(ReadInputsExample, PrintsEveryInputAsTheStateFileSetsIt) {
    const SampleBoard board(app_, L"1");
    // SERIAL1: bits 0 and 1 of 0x2E0, bit 4 of 0x2E1. Other bits must not count.
    const struct {
        std::vector<std::pair<uint16_t, uint32_t>> ports;
        std::string states;
    } cases[] = {
        {{}, "input 0: off\ninput 1: off\ninput 2: off\n"},
        {{{0x2E0, 0x03}, {0x2E1, 0x10}}, "input 0: on\ninput 1: on\ninput 2: on\n"},
        {{{0x2E0, 0xFD}, {0x2E1, 0xEF}}, "input 0: on\ninput 1: off\ninput 2: off\n"},
        {{{0x2E0, 0x02}, {0x2E1, 0x10}}, "input 0: off\ninput 1: on\ninput 2: on\n"},
    };
    for (const auto& [ports, states] : cases) {
        simulator_.SetPorts(ports);
        const ProgramResult result = app_.Run({});
        EXPECT_EQ(result.output, "3 ignition inputs\n" + states);
        EXPECT_EQ(result.errors, "");
        EXPECT_EQ(result.exitCode, 0u);
    }
}

TEST_F(ReadInputsExample, AFailedReadIsShownAndEndsWithTwo) {
    const SampleBoard board(app_, L"0");
    simulator_.SetReadFails(true);
    const ProgramResult result = app_.Run({});
    EXPECT_EQ(result.output,
              "2 ignition inputs\ninput 0: read failed (-1)\ninput 1: read failed (-1)\n");
    EXPECT_EQ(result.exitCode, 2u);
}

TEST_F(ReadInputsExample, WithoutAProfileTheLibrarysLineAndExitOne) {
    const CachedIdentity identity(L"KESTREL700", L"0");
    const ProgramResult result = app_.Run({});
    EXPECT_EQ(result.output,
              "Error opening " + app_.ProfilePath("KESTREL700") + "!\nLibrary initializes fail!\n");
    EXPECT_NE(result.errors.find("cannot be initialised"), std::string::npos) << result.errors;
    EXPECT_EQ(result.exitCode, 1u);
}

TEST_F(ReadInputsExample, ABoardWithoutInputsReadsNone) {
    const CachedIdentity identity(L"BARE-1", L"0");
    app_.WriteProfile("BARE-1", R"({"BARE-1": {"SERIAL0": {"NUM_OF_IGNITION_PORTS": 0,
        "IGNITIONADDRESS": [], "IGNITIONBITS": [], "METHOD": []}}})");
    const ProgramResult result = app_.Run({});
    EXPECT_EQ(result.output, "0 ignition inputs\n");
    EXPECT_EQ(result.exitCode, 0u);
}

// Both DLLs where a program that trusted the search order would find them: on
// PATH, and qvignition.dll in the current folder. Restored afterwards.
class DllsOnPathAndInCurrentFolder {
  public:
    DllsOnPathAndInCurrentFolder() {
        GetCurrentDirectoryW(MAX_PATH, oldFolder_);
        GetEnvironmentVariableW(L"PATH", oldPath_, sizeof oldPath_ / sizeof *oldPath_);
        const std::wstring simulator = SimulatorDll();
        const std::wstring path =
            ThisFolder() + L";" + simulator.substr(0, simulator.rfind(L'\\')) + L";" + oldPath_;
        SetEnvironmentVariableW(L"PATH", path.c_str());
        SetCurrentDirectoryW(ThisFolder().c_str());
    }
    ~DllsOnPathAndInCurrentFolder() {
        SetEnvironmentVariableW(L"PATH", oldPath_);
        SetCurrentDirectoryW(oldFolder_);
    }

  private:
    wchar_t oldFolder_[MAX_PATH] = {};
    wchar_t oldPath_[32768] = {};
};

// What one DLL of the application folder is.
enum class Dll { kMissing, kReal, kNotADll, kSimulator };

void Place(const AppFolder& app, Dll dll, const std::wstring& name, const std::wstring& real) {
    switch (dll) {
        case Dll::kMissing:
            break;
        case Dll::kReal:
            app.CopyIn(real, name);
            break;
        case Dll::kNotADll:
            app.WriteFile(std::string(name.begin(), name.end()), "not a DLL\n");
            break;
        case Dll::kSimulator:
            app.CopyIn(SimulatorDll(), name);
            break;
    }
}

// One line of standard error: `text` as it is, or, with a Windows error,
// `text` + ": " + the error in words + " (Windows error <error>)".
struct ErrorLine {
    std::string text;
    DWORD error = 0;
};

void ExpectLine(const std::string& line, const ErrorLine& expected) {
    if (expected.error == 0) {
        EXPECT_EQ(line, expected.text);
        return;
    }
    const std::string start = expected.text + ": ";
    const std::string end = " (Windows error " + std::to_string(expected.error) + ")";
    ASSERT_GT(line.size(), start.size() + end.size()) << "no error in words: " << line;
    EXPECT_EQ(line.substr(0, start.size()), start) << line;
    EXPECT_EQ(line.substr(line.size() - end.size()), end) << line;
}

TEST(ReadInputsDeployment, NamesTheDllThatIsMissingOrBrokenWhereItLookedAndWhy) {
    const DllsOnPathAndInCurrentFolder elsewhere;
    const std::string putLibrary =
        "read_inputs: put qvignition.dll from the SDK's bin folder beside this program";
    const std::string putGeneralIo =
        "read_inputs: put the board maker's QvGeneralIo.dll beside this program (on a desk: the "
        "SDK's sim\\QvGeneralIo.dll)";
    const struct {
        const char* what;
        Dll library;
        Dll generalIo;
        std::vector<ErrorLine> errors;  // "{}" stands for the application folder
    } cases[] = {
        {"neither DLL",
         Dll::kMissing,
         Dll::kMissing,
         {{"read_inputs: qvignition.dll is missing: looked for {}\\qvignition.dll", 126},
          {putLibrary}}},
        {"no qvignition.dll",
         Dll::kMissing,
         Dll::kReal,
         {{"read_inputs: qvignition.dll is missing: looked for {}\\qvignition.dll", 126},
          {putLibrary}}},
        {"no QvGeneralIo.dll",
         Dll::kReal,
         Dll::kMissing,
         {{"read_inputs: QvGeneralIo.dll, which qvignition.dll needs, is missing: looked for "
           "{}\\QvGeneralIo.dll",
           126},
          {putGeneralIo}}},
        {"qvignition.dll not a DLL",
         Dll::kNotADll,
         Dll::kReal,
         {{"read_inputs: qvignition.dll cannot be loaded: {}\\qvignition.dll", 193}}},
        {"QvGeneralIo.dll not a DLL",
         Dll::kReal,
         Dll::kNotADll,
         {{"read_inputs: QvGeneralIo.dll, which qvignition.dll needs, cannot be loaded: "
           "{}\\QvGeneralIo.dll",
           193}}},
        {"another DLL named qvignition.dll",
         Dll::kSimulator,
         Dll::kReal,
         {{"read_inputs: qvignition.dll has no function GetIgnitionCount", 127},
          {"read_inputs: qvignition.dll has no function GetIgnitionData", 127}}},
    };
    for (const auto& [what, library, generalIo, errors] : cases) {
        SCOPED_TRACE(what);
        const AppFolder app(L"read_inputs.exe");
        Place(app, library, L"qvignition.dll", L"qvignition.dll");
        Place(app, generalIo, L"QvGeneralIo.dll", SimulatorDll());
        const ProgramResult result = app.Run({});
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.exitCode, 1u);
        std::istringstream lines(result.errors);
        std::string line;
        for (ErrorLine expected : errors) {
            const size_t folder = expected.text.find("{}");
            if (folder != std::string::npos) expected.text.replace(folder, 2, app.folder());
            ASSERT_TRUE(std::getline(lines, line)) << "missing: " << expected.text;
            ExpectLine(line, expected);
        }
        EXPECT_FALSE(std::getline(lines, line)) << "more: " << line;
    }
}

// No service runs in this prefix: whoever serves the pipe is a squatter, which
// the example refuses, says so once, and tries again later.
TEST(IgnitionEventsExample, RefusesAPipeThatTheServiceDoesNotServe) {
    const PipeSquatter squatter;
    ASSERT_TRUE(squatter.serving());
    const AppFolder app(L"ignition_events.exe");
    const std::unique_ptr<RunningProgram> example = app.Start({"1"});
    const std::vector<DWORD> clients = squatter.WaitForClients(3);
    ASSERT_EQ(clients.size(), 3u) << "the example did not try again";
    // It runs until it gets a line, so it is ended here.
    const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, clients[0]);
    ASSERT_NE(process, nullptr);
    TerminateProcess(process, 0);
    CloseHandle(process);
    const ProgramResult result = example->Wait();
    EXPECT_EQ(result.output, "") << "a squatter's line was printed";
    EXPECT_EQ(result.errors,
              "ignition_events: refused: \\\\.\\pipe\\qvignition is served by process " +
                  std::to_string(GetCurrentProcessId()) +
                  ", but the service qvignition is not running\n");
}

// No service runs in this prefix: the control pipe is missing, or a squatter's,
// and either way no hold is asked for.
TEST(HoldWhileBusyExample, HoldsNothingWithoutTheService) {
    const AppFolder app(L"hold_while_busy.exe");
    const std::string squatted =
        "hold_while_busy: refused: \\\\.\\pipe\\qvignition-control is served by process " +
        std::to_string(GetCurrentProcessId()) + ", but the service qvignition is not running\n";
    const struct {
        const char* what;
        bool squatter;
        std::vector<std::string> arguments;
        DWORD exitCode;
        std::string errors;
    } cases[] = {
        {"no pipe",
         false,
         {"1"},
         1,
         "hold_while_busy: cannot open \\\\.\\pipe\\qvignition-control (error 2): is the "
         "service running?\n"},
        {"a squatter's pipe", true, {"1"}, 1, squatted},
        {"no work", false, {"0"}, 2, "usage: hold_while_busy [SECONDS]   (1 to 3600)\n"},
        {"two arguments", false, {"1", "2"}, 2, "usage: hold_while_busy [SECONDS]   (1 to 3600)\n"},
    };
    for (const auto& [what, squatter, arguments, exitCode, errors] : cases) {
        SCOPED_TRACE(what);
        std::unique_ptr<PipeSquatter> server;
        if (squatter) {
            server = std::make_unique<PipeSquatter>(L"\\\\.\\pipe\\qvignition-control",
                                                    "{\"reply\":\"held\",\"id\":1}\n");
            ASSERT_TRUE(server->serving());
        }
        const ProgramResult result = app.Run(arguments);
        EXPECT_EQ(result.output, "") << "a squatter's reply was printed";
        EXPECT_EQ(result.errors, errors);
        EXPECT_EQ(result.exitCode, exitCode);
    }
}

}  // namespace
}  // namespace qvignition::test
