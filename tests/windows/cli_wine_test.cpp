// qvignition-cli under Wine: a copy of the tool in an application folder, the
// board identity in the prefix's registry and the simulator in place of the
// board maker's general-I/O library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "harness/windows/identity_registry.h"
#include "tests/common/sim_fixture.h"
#include "tests/windows/cli_fixture.h"
#include "tests/windows/host_fixture.h"
#include "tests/windows/test_folder.h"
#include "tools/common/windows/windows_text.h"

namespace qvignition::test {
namespace {

// The profile addresses are plain decimal: 736 is 0x2E0 and 737 is 0x2E1, the form doctor prints
// beside the hexadecimal one. Each key given to SetPorts is one of these ports and its value is
// the byte read there, so input bit n of a port is on when value 1 << n is set: bit 4 of kPortB
// needs 0x10.
constexpr uint16_t kPortA = 0x2E0;
constexpr uint16_t kPortB = 0x2E1;

// Counts lines, not occurrences: a line that holds `part` twice adds one. A last line without its
// LF counts too, since getline still delivers it, and an empty `part` would match each line.
size_t CountLines(const std::string& text, const std::string& part) {
    std::istringstream lines(text);
    size_t found = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(part) != std::string::npos) ++found;
    }
    return found;
}

// The text of the file at `path`; "" when it is missing.
std::string ReadText(const std::string& path) {
    // The stream is in text mode, so CR LF in a file written by a Windows command arrives as LF.
    std::ifstream file(path);
    std::stringstream text;
    // When the file did not open, this adds no characters and just sets failbit on `text`. str()
    // ignores that bit, which is how a missing file becomes "" instead of an error.
    text << file.rdbuf();
    return text.str();
}

// Gives each test a fresh application folder with both DLLs, a registry without the identity key,
// and a simulator whose ports and failures the test sets from its own process for the program it
// runs. Neither an identity nor a profile is there at the start: a test adds them with
// SampleBoard, or with CachedIdentity alone when the profile has to be missing.
class CliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The key lies under HKLM, outside the application folder, so it outlives a test run that
        // was cut short. A name left there would change what the library looks for, and
        // IdentityWithoutTheCache needs the key to be absent. As the key is shared, two of these
        // tests must not run at the same time on one registry.
        harness::IdentityKey().Delete();
        app_.CopyLibraries();
    }
    // Locals of the test body, such as a CachedIdentity, are gone by now and have removed the key
    // themselves. This delete is for the values written through RegAdd, which no object removes,
    // so it has to cope with a key that no longer exists.
    void TearDown() override { harness::IdentityKey().Delete(); }

    AppFolder app_{L"qvignition-cli.exe"};
    Simulator simulator_;
};

// --- deployment: the tool starts with or without the DLLs ---

// What the tool says when qvignition.dll in `folder` cannot be loaded because
// `missing` (a file of that folder) is missing.
std::string MissingDll(const std::string& folder, const std::string& missing) {
    // The system is asked for the text of this error code, so the expectation does not hold one
    // fixed wording of a message that depends on the system and its language.
    const std::string notFound = tools::WindowsErrorText(ERROR_MOD_NOT_FOUND);
    // Windows reports the same error code when the DLL itself is absent and when one it imports
    // is, so the tool has to find out which file is missing. The two texts differ in the file they
    // name and in where to get it. A value of `missing` other than "qvignition.dll" gets the text
    // for the import.
    if (missing == "qvignition.dll") {
        return "qvignition.dll cannot be loaded from " + folder + "\\qvignition.dll: " + notFound +
               "; copy qvignition.dll from the SDK's bin folder into " + folder;
    }
    return "QvGeneralIo.dll, which qvignition.dll imports, is not in " + folder + " (looked at " +
           folder + "\\QvGeneralIo.dll): " + notFound +
           "; put the board maker's QvGeneralIo.dll (from the board's driver package) into " +
           folder;
}

// A plain TEST without the CliTest fixture, so CopyLibraries is not called and the folder holds
// the program without either DLL. The three calls still have to end with 0, and the version line
// says that the DLL was not found instead of failing.
TEST(CliDeploymentTest, TheToolAloneGivesHelpVersionAndProfileChecks) {
    const AppFolder app(L"qvignition-cli.exe");
    const CachedIdentity identity(L"KESTREL700", L"0");
    app.CopySampleProfile("KESTREL700");
    const struct {
        std::vector<std::string> arguments;
        std::string outputStart;
    } cases[] = {
        {{"--help"}, "Checks ignition profiles"},
        {{"--version"}, "qvignition-cli 1.0.0 (qvignition.dll not found)\n"},
        {{"check-profile", app.ProfilePath("KESTREL700")}, "KESTREL700 > SERIAL0: 2 inputs\n"},
    };
    for (const auto& testCase : cases) {
        const ProgramResult result = app.Run(testCase.arguments);
        EXPECT_EQ(result.exitCode, 0u) << testCase.arguments[0] << "\n" << result.errors;
        // A position of 0 means that the output begins with the expected text. Text found further
        // on gives a larger position and absent text gives npos, so both fail. What follows the
        // start is left open, which lets the help grow without a change here.
        EXPECT_EQ(result.output.find(testCase.outputStart), 0u) << testCase.arguments[0] << "\n"
                                                                << result.output;
    }
}

// Runs each command once per missing file in a new folder. The whole of standard output and
// standard error is compared, so a second message or a stray line would fail the test.
TEST(CliDeploymentTest, EachCommandThatReadsInputsNamesTheMissingDll) {
    for (const char* missing : {"qvignition.dll", "QvGeneralIo.dll"}) {
        SCOPED_TRACE(missing);
        const AppFolder app(L"qvignition-cli.exe");
        // In the second pass qvignition.dll is present and its import is what is missing. In the
        // first pass neither file is there, and the tool has to name qvignition.dll, the one it
        // loads itself.
        if (std::string(missing) == "QvGeneralIo.dll")
            app.CopyIn(L"qvignition.dll", L"qvignition.dll");
        const CachedIdentity identity(L"KESTREL700", L"0");
        app.CopySampleProfile("KESTREL700");
        const std::string said = MissingDll(app.folder(), missing);
        // The watch gets a duration so that it would end by itself if it did start; without one it
        // would poll on and hold up the test.
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"status"}, {"watch", "--duration", "1"}}) {
            const ProgramResult result = app.Run(arguments);
            EXPECT_EQ(result.exitCode, 1u) << arguments[0];
            EXPECT_EQ(result.output, "") << arguments[0];
            EXPECT_EQ(result.errors, "qvignition-cli: " + said + "\n") << arguments[0];
        }
        // For status and watch the missing DLL is an error, told on standard error with standard
        // output left empty. For doctor it is the finding, so the same sentence stands on standard
        // output as step 1, followed at once by the result because the later steps need the
        // library.
        const ProgramResult doctor = app.Run({"doctor"});
        EXPECT_EQ(doctor.exitCode, 1u);
        EXPECT_EQ(doctor.output,
                  "1. libraries: FAILED: " + said +
                      "\nresult: the application cannot load qvignition.dll; one that imports it "
                      "does not even start\n");
    }
}

// --- status ---

TEST_F(CliTest, StatusPrintsTheCountAndEveryInputsState) {
    // The serial picks the section of the sample profile: "1" leads to SERIAL1 with three inputs,
    // while the tests that cache "0" get SERIAL0 with two.
    const SampleBoard board(app_, L"1");
    // SERIAL1: bits 0 and 1 of 0x2E0, bit 4 of 0x2E1.
    simulator_.SetPorts({{kPortA, 0x02}, {kPortB, 0x10}});
    // 0x02 has bit 0 clear and bit 1 set, so input 0 is off and input 1 on; 0x10 is bit 4 of the
    // second port, so input 2 is on. The mixed values would show a swapped bit or port, which
    // equal values would hide.
    const ProgramResult result = app_.Run({"status"});
    EXPECT_EQ(result.output, "inputs: 3\ninput 0: off\ninput 1: on\ninput 2: on\n");
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.exitCode, 0u);
}

// The count is still printed when no input can be read, as it comes from the profile and not from
// the ports. Exit code 3 keeps this case apart from 1, which status uses when the library cannot
// be loaded or initialised and there are no states to show.
TEST_F(CliTest, StatusTellsAFailedReadByItsExitCode) {
    const SampleBoard board(app_, L"0");
    simulator_.SetReadFails(true);
    const ProgramResult result = app_.Run({"status"});
    EXPECT_EQ(result.output, "inputs: 2\ninput 0: read failed\ninput 1: read failed\n");
    EXPECT_EQ(result.exitCode, 3u);
}

// The library's own lines go to standard error, before the tool's pointer to doctor.
TEST_F(CliTest, WithoutAProfileTheLibrarysLinesGoToStandardError) {
    // The identity is cached but no profile is written, so the library knows which path to open
    // and fails there. Without the cached name it would look for another path, and the expected
    // "Error opening" line would not match.
    const CachedIdentity identity(L"KESTREL700", L"0");
    const std::string libraryLines =
        "Error opening " + app_.ProfilePath("KESTREL700") + "!\nLibrary initializes fail!\n";
    for (const char* command : {"status", "watch"}) {
        const ProgramResult result = app_.Run({command});
        EXPECT_EQ(result.output, "") << command;
        // The text is compared as a whole, which also checks the order: the library's two lines
        // come first and the tool's own line, with its prefix, after them.
        EXPECT_EQ(result.errors, libraryLines +
                                     "qvignition-cli: the library cannot be initialised; "
                                     "\"qvignition-cli doctor\" tells why\n")
            << command;
        EXPECT_EQ(result.exitCode, 1u) << command;
    }
}

// A failed open of general-I/O access: each read still goes on, and the
// library's line for each failed open goes to standard error.
TEST_F(CliTest, StatusKeepsTheLibrarysOpenFailuresOffStandardOutput) {
    const SampleBoard board(app_, L"0");
    simulator_.SetPorts({{kPortA, 0x01}});
    simulator_.SetOpenFails(true);
    const ProgramResult result = app_.Run({"status"});
    // 0x01 has bit 0 set and bit 1 clear, hence on and off. The states are real readings, not
    // "read failed", so the exit code stays 0.
    EXPECT_EQ(result.output, "inputs: 2\ninput 0: on\ninput 1: off\n");
    // The line appears twice because SERIAL0 has two inputs and general-I/O access is opened for
    // each read.
    EXPECT_EQ(result.errors, "InitializeWinIo fail\nInitializeWinIo fail\n");
    EXPECT_EQ(result.exitCode, 0u);
}

// Every way of calling the tool that is not a plain command: help in each form,
// the version, and arguments refused with their reason. Each case names the
// start of standard output (empty: nothing) and a part of standard error
// (empty: nothing, unless the exit code is 2).
TEST_F(CliTest, ArgumentCases) {
    const std::string commands =
        "Commands: check-profile, status, watch, identity, doctor, service, help\n";
    const std::string toolHelp = "Checks ignition profiles";
    const std::string notDecimal = "must be a decimal number of seconds";
    // Builds a watch call in which the delay is the one thing left to refuse: --off-delay is
    // rejected without --on-off, so a command has to be there, and --duration 1 ends a watch that
    // took the value after all. The limit is 366 days of 86400 seconds, 31622400, so 31622401 is
    // the first whole number beyond it.
    const auto offDelay = [](const char* seconds) {
        return std::vector<std::string>{"watch", "--duration", "1",       "--off-delay",
                                        seconds, "--on-off",   "echo RAN"};
    };
    // The rows for --interval test both the form and the range. 1.5, 0x10 and 1e10 are refused as
    // not being whole numbers. 0 and 3600001 lie one step outside 1 to 3600000.
    // 99999999999999999999 does not fit in 64 bits, yet has to be refused for its range, not for
    // its form.
    const struct {
        std::vector<std::string> arguments;
        DWORD exitCode;
        std::string output;
        std::string errors;
    } cases[] = {
        {{}, 2, "", "qvignition-cli: a command is needed. Commands: "},
        {{"frobnicate"}, 2, "", "qvignition-cli: 'frobnicate' is not a command. " + commands},
        {{"help", "frobnicate"},
         2,
         "",
         "qvignition-cli: 'frobnicate' is not a command. " + commands},
        {{"--help"}, 0, toolHelp, ""},
        {{"/?"}, 0, toolHelp, ""},
        {{"help"}, 0, toolHelp, ""},
        {{"help", "watch"}, 0, "Poll every input", ""},
        {{"status", "/?"}, 0, "Print the number of inputs", ""},
        {{"status", "--help"}, 0, "Print the number of inputs", ""},
        {{"watch", "--help"}, 0, "Poll every input", ""},
        {{"identity", "--help"}, 0, "Print the board identity", ""},
        {{"doctor", "--help"}, 0, "Walk the library's initialisation", ""},
        {{"check-profile", "--help"}, 0, "Check a profile", ""},
        {{"--version"}, 0, "qvignition-cli 1.0.0 (qvignition.dll 1.0.0.0)\n", ""},
        // A path that begins with / is a path, not a Windows-style option.
        {{"check-profile", "/no-such-profile.json"},
         2,
         "",
         "qvignition-cli: cannot open /no-such-profile.json\n"},
        {{"status", "--frobnicate"}, 2, "", "--frobnicate"},
        {{"watch", "--interval", "1.5"},
         2,
         "",
         "--interval: must be a whole number of milliseconds, not 1.5\n"},
        {{"watch", "--interval", "0x10"},
         2,
         "",
         "--interval: must be a whole number of milliseconds, not 0x10\n"},
        {{"watch", "--interval", "soon"}, 2, "", "must be a whole number of milliseconds"},
        {{"watch", "--interval", "nan"}, 2, "", "must be a whole number of milliseconds"},
        {{"watch", "--interval", "1e10"}, 2, "", "must be a whole number of milliseconds"},
        {{"watch", "--interval", "0"},
         2,
         "",
         "--interval: must be from 1 to 3600000 milliseconds, not 0\n"},
        {{"watch", "--interval", "3600001"}, 2, "", "must be from 1 to 3600000 milliseconds"},
        {{"watch", "--interval", "99999999999999999999"},
         2,
         "",
         "must be from 1 to 3600000 milliseconds"},
        {{"watch", "--off-delay", "5"}, 2, "", "--off-delay requires --on-off"},
        {{"watch", "--on-off", "shutdown /s"}, 2, "", "--on-off requires --off-delay"},
        {{"watch", "--duration", "0x10"},
         2,
         "",
         "--duration: must be a decimal number of seconds (such as 2 or 0.5), not 0x10\n"},
        // Beyond one year, or not a number: a nanosecond count would overflow,
        // ending the watch or running the off command at once.
        {offDelay("-1"), 2, "", ""},
        {offDelay("1e10"), 2, "", notDecimal},
        {offDelay("nan"), 2, "", notDecimal},
        {offDelay("inf"), 2, "", notDecimal},
        {offDelay("31622401"), 2, "",
         "--off-delay: must be at most 31622400 seconds (one year), not 31622401\n"},
        {{"watch", "--duration", "1e400"}, 2, "", notDecimal},
        {{"watch", "--duration", "-inf"}, 2, "", ""},
        {{"doctor", "--app"}, 2, "", "--app"},
        {{"service"}, 2, "", ""},
        {{"service", "frobnicate"}, 2, "", ""},
        {{"service", "instal"},
         2,
         "",
         "qvignition-cli: 'instal' is not a service command. Commands: install, uninstall, "
         "upgrade, start, stop, restart, status, events, check-config, hold\n"},
        {{"service", "upgrade"}, 2, "", "FOLDER is required"},
        {{"service", "upgrade", "/?"}, 0, "Replace the installed service's program", ""},
        {{"service", "/?"}, 0, "Install and manage the ignition service", ""},
        {{"service", "events", "/?"}, 0, "Print the service's events", ""},
        {{"service", "install", "/?"}, 0, "Register qvignition-service.exe", ""},
        {{"doctor", "/?"}, 0, "Walk the library's initialisation", ""},
        {{"check-profile", "/?"}, 0, "Check a profile", ""},
        {{"service", "events", "--timeout", "0"}, 2, "", "--timeout"},
        {{"service", "events", "--timeout", "soon"}, 2, "", "--timeout"},
        {{"service", "install", "--config"}, 2, "", ""},
        {{"service", "events", "--count", "0"}, 2, "", ""},
        {{"service", "events", "--count", "many"}, 2, "", ""},
        {{"service", "check-config", "a.json", "b.json"}, 2, "", ""},
    };
    // Goes through the rows in one folder with one simulator. No identity or profile is set up, so
    // a row must be decided by the arguments alone, or by a named file that does not exist.
    for (const auto& testCase : cases) {
        const ProgramResult result = app_.Run(testCase.arguments);
        std::string shown;
        for (const std::string& argument : testCase.arguments) shown += " " + argument;
        EXPECT_EQ(result.exitCode, testCase.exitCode) << shown << "\n" << result.errors;
        // An empty expectation means exactly nothing on standard output, so a refused call must
        // not print there. Any other text is compared as the beginning of the output.
        if (testCase.output.empty()) {
            EXPECT_EQ(result.output, "") << shown;
        } else {
            EXPECT_EQ(result.output.find(testCase.output), 0u) << shown << "\n" << result.output;
        }
        if (testCase.errors.empty()) {
            // With no text given, the exit code decides: the two sides are equal when a code other
            // than 2 comes with empty standard error, or code 2 with some message. {"--help"} must
            // therefore leave it empty, while {"service"} must say something, whose wording is
            // left open.
            EXPECT_EQ(result.errors.empty(), testCase.exitCode != 2) << shown << "\n"
                                                                     << result.errors;
        } else {
            // Looks for a part anywhere in the message, so a row can name just the reason and
            // leave out the prefix and any usage text around it.
            EXPECT_NE(result.errors.find(testCase.errors), std::string::npos) << shown << "\n"
                                                                              << result.errors;
        }
    }
}

// The entries of the help's last line, "Exit codes: 0 ...; 1 ...; 2 ....",
// without the line's end; nothing when the help ends otherwise.
std::vector<std::string> ExitCodesOfHelp(const std::string& help) {
    // The LF in front makes the heading count only at the beginning of a line, and rfind takes the
    // last one, as the list has to close the help.
    const std::string heading = "\nExit codes: ";
    const size_t start = help.rfind(heading);
    if (start == std::string::npos || help.size() < 2 || help.substr(help.size() - 2) != ".\n") {
        return {};
    }
    std::vector<std::string> entries;
    // Cuts out what lies between the heading and the final ".\n". For "x\nExit codes: 0 ok; 1
    // bad.\n" the size is 27, start is 1 and the heading has 13 characters, so the part begins at
    // 14 and is 27 - 2 - 1 - 13 = 11 long: "0 ok; 1 bad". The length cannot drop below zero,
    // because the heading holds no full stop and so lies wholly before the ending.
    std::istringstream list(
        help.substr(start + heading.size(), help.size() - 2 - start - heading.size()));
    for (std::string entry; std::getline(list, entry, ';');) {
        // Splitting at ';' leaves a space before each entry but the first: "0 ok; 1 bad" gives "0
        // ok" and " 1 bad". rfind with position 0 looks at the first character alone, so one
        // leading space is dropped and spaces inside an entry stay. An entry must not hold a
        // semicolon itself, or it would be split in two.
        entries.push_back(entry.substr(entry.rfind(' ', 0) == 0 ? 1 : 0));
    }
    return entries;
}

// Each help ends with the exit codes of its own command, and only those: a
// subcommand that sets none shows its parent's. Each row names the beginning
// of every entry, in order.
TEST_F(CliTest, EachHelpEndsWithItsOwnExitCodes) {
    const std::string bad = "2 bad arguments";
    // Used for two rows, since "doctor --help" and "help doctor" have to show the same list.
    const std::vector<std::string> doctor = {"0 initialisation would succeed", "1 a step fails",
                                             bad};
    const std::string failedStep = "1 a failed step (the service is not installed";
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> entries;
    } cases[] = {
        {{"--help"},
         {"0 success", "1 a fault found by check-profile", "2 bad arguments or a file",
          "3 an input that could not be read", "4 the holds' budget ended the hold",
          "service hold with a command: that command's"}},
        {{"check-profile", "--help"}, {"0 no fault", "1 a fault (with --strict", bad}},
        {{"status", "--help"},
         {"0 every input was read", "1 the DLL cannot be loaded", bad, "3 an input could not"}},
        {{"watch", "/?"},
         {"0 the watch ended", "1 the DLL cannot be loaded", bad, "3 the last poll"}},
        {{"identity", "--help"}, {"0 an identity", "1 no identity", bad}},
        {{"doctor", "--help"}, doctor},
        {{"help", "doctor"}, doctor},
        {{"help", "--help"}, {"0 success", "2 no such command"}},
        {{"service", "--help"},
         {"0 success", "1 a failed step or a fault", bad, "3 (status)",
          "4 (hold without a command) the holds' budget", "hold with a command: that command's"}},
        {{"service", "install", "--help"},
         {"0 installed or brought up to date", "1 a failed step, a configuration with faults",
          "2 bad arguments, or the --config file"}},
        {{"service", "uninstall", "--help"},
         {"0 removed, or not installed", "1 a failed step (access denied", bad}},
        {{"service", "upgrade", "--help"},
         {"0 the files replaced", "1 a failed step (the service not installed",
          "2 bad arguments, or FOLDER holds no"}},
        {{"service", "start", "--help"}, {"0 the service runs", failedStep, bad}},
        {{"service", "stop", "--help"}, {"0 the service has stopped", failedStep, bad}},
        {{"service", "restart", "/?"}, {"0 the service runs again", failedStep, bad}},
        {{"service", "status", "--help"},
         {"0 the service runs and reads every input", "1 the service is not installed", bad,
          "3 the service runs, but"}},
        {{"service", "events", "--help"},
         {"0 the --count lines came", "1 the service is not running", bad}},
        {{"service", "check-config", "--help"},
         {"0 no fault", "1 faults", "2 bad arguments, or the file"}},
        {{"service", "hold", "--help"},
         {"0 without a command", "1 the hold is refused", bad,
          "4 without a command, the holds' budget ended the hold",
          "with a command: that command's exit code"}},
    };
    // The expected entries are beginnings, so the text after them can be reworded freely. Adding,
    // removing or reordering an exit code in a command's help does need a change in its row.
    for (const auto& [arguments, entries] : cases) {
        std::string shown;
        for (const std::string& argument : arguments) shown += " " + argument;
        const ProgramResult result = app_.Run(arguments);
        EXPECT_EQ(result.exitCode, 0u) << shown;
        const std::vector<std::string> listed = ExitCodesOfHelp(result.output);
        EXPECT_EQ(listed.size(), entries.size()) << shown << "\n" << result.output;
        // A wrong number of entries is reported above without ending the test, so the loop stops
        // at the shorter list. This still shows which entries differ and keeps both indexes in
        // range.
        for (size_t at = 0; at < std::min(listed.size(), entries.size()); ++at) {
            EXPECT_EQ(listed[at].rfind(entries[at], 0), 0u) << shown << ": " << listed[at];
        }
        // The first and the last occurrence are the same when the list is printed once, so a
        // subcommand that added its parent's list to its own would fail. A help without any list
        // gives npos on both sides and passes here, but its empty `listed` has already failed the
        // size check.
        EXPECT_EQ(result.output.find("Exit codes:"), result.output.rfind("Exit codes:")) << shown;
    }
}

// --- JSON: standard output holds one document, whatever the library prints ---

TEST_F(CliTest, StatusJsonForEachOutcome) {
    using nlohmann::json;
    // The blocks below build on one another and must keep their order: first no profile, then the
    // sample profile, then failing reads, which stay switched on, and last no DLL. The identity is
    // cached without SampleBoard because that would put the profile in place too early.
    const CachedIdentity identity(L"KESTREL700", L"0");
    simulator_.SetPorts({{kPortA, 0x02}});
    {
        SCOPED_TRACE("no profile: the library's lines go to standard error");
        const ProgramResult result = app_.Run({"status", "--json"});
        EXPECT_EQ(result.exitCode, 1u);
        // Compares the whole document, so an extra key fails as well. The count is null, not 0,
        // which tells a library that did not start from a board with no inputs. The braces make an
        // object because each element is a pair that begins with a string.
        EXPECT_EQ(json::parse(result.output),
                  json({{"count", nullptr},
                        {"inputs", json::array()},
                        {"all_read", false},
                        {"error",
                         "the library cannot be initialised; \"qvignition-cli doctor\" "
                         "tells why"}}));
        EXPECT_EQ(result.errors.find("Error opening "), 0u) << result.errors;
    }
    app_.CopySampleProfile("KESTREL700");
    {
        SCOPED_TRACE("every input read");
        const ProgramResult result = app_.Run({"status", "--json"});
        EXPECT_EQ(result.exitCode, 0u);
        // Both sides are parsed first, so spacing and the order of keys do not matter, while the
        // order of the inputs does. 0x02 gives off for bit 0 and on for bit 1.
        EXPECT_EQ(json::parse(result.output), json::parse(R"({"count": 2, "inputs": [
            {"index": 0, "state": "off"}, {"index": 1, "state": "on"}],
            "all_read": true, "error": null})"));
        EXPECT_EQ(result.errors, "");
    }
    {
        SCOPED_TRACE("a failed read");
        // A failed read is not an error of the call as a whole: "error" stays null, and the
        // failure shows in the input's state, in "all_read" and in exit code 3.
        simulator_.SetReadFails(true);
        const ProgramResult result = app_.Run({"status", "--json"});
        EXPECT_EQ(result.exitCode, 3u);
        const json document = json::parse(result.output);
        EXPECT_EQ(document["inputs"][0]["state"], "read failed");
        EXPECT_EQ(document["all_read"], false);
        EXPECT_TRUE(document["error"].is_null());
    }
    {
        SCOPED_TRACE("no DLL");
        // Run has returned, so no process has the DLL loaded any more; Windows would refuse to
        // delete it otherwise.
        DeleteFileA((app_.folder() + "\\qvignition.dll").c_str());
        const ProgramResult result = app_.Run({"status", "--json"});
        EXPECT_EQ(result.exitCode, 1u);
        const json document = json::parse(result.output);
        // The same reason goes to both streams. In the document it stands bare; on standard error
        // it has the tool's prefix and a line end, which are added here before the comparison.
        EXPECT_EQ("qvignition-cli: " + document["error"].get<std::string>() + "\n", result.errors);
        EXPECT_TRUE(document["count"].is_null());
    }
}

// Checks both documents for a board that works, then takes one DLL away and looks at doctor again.
TEST_F(CliTest, IdentityAndDoctorJson) {
    using nlohmann::json;
    const SampleBoard board(app_, L"1");
    const ProgramResult identity = app_.Run({"identity", "--json"});
    EXPECT_EQ(identity.exitCode, 0u);
    const json identityDocument = json::parse(identity.output);
    EXPECT_EQ(identityDocument["identity"], json({{"name", "KESTREL700"},
                                                  {"serial", "1"},
                                                  {"source", "registry"},
                                                  {"board_strings", nullptr}}));
    // "KESTREL700" has 10 characters and a terminator, and each takes two bytes in UTF-16, so 11 *
    // 2 = 22 bytes are stored. The name is the first value and the serial the second.
    EXPECT_EQ(identityDocument["cache"]["values"][0]["byte_count"], 22);
    EXPECT_EQ(identityDocument["cache"]["values"][1]["text"], "1");
    EXPECT_EQ(identityDocument["found"], true);

    const ProgramResult doctor = app_.Run({"doctor", "--json"});
    EXPECT_EQ(doctor.exitCode, 0u);
    const json doctorDocument = json::parse(doctor.output);
    const json& libraries = doctorDocument["steps"][0];
    EXPECT_EQ(libraries["name"], "libraries");
    EXPECT_EQ(libraries["text"], "qvignition.dll 1.0.0.0 from " + app_.folder() +
                                     "\\qvignition.dll, with QvGeneralIo.dll from " +
                                     app_.folder() + "\\QvGeneralIo.dll");
    EXPECT_EQ(libraries["details"],
              json::array({"QvGeneralIo.dll is the desk simulator, which touches no hardware: "
                           "never ship it to a vehicle"}));
    // Eight is the full walk, from the libraries to the port table. The three ports and the count
    // of 3 further down both follow from section SERIAL1.
    EXPECT_EQ(doctorDocument["steps"].size(), 8u);
    EXPECT_EQ(doctorDocument["profile_path"], app_.ProfilePath("KESTREL700"));
    EXPECT_EQ(doctorDocument["ports"].size(), 3u);
    EXPECT_EQ(doctorDocument["result"]["count"], 3);
    EXPECT_EQ(doctorDocument["result"]["succeeds"], true);

    // With the import gone, the walk ends at its first step, so the array holds that one failed
    // step and not eight. The document is still complete JSON with a result that names the step.
    DeleteFileA((app_.folder() + "\\QvGeneralIo.dll").c_str());
    const ProgramResult missing = app_.Run({"doctor", "--json"});
    EXPECT_EQ(missing.exitCode, 1u);
    const json missingDocument = json::parse(missing.output);
    EXPECT_EQ(missingDocument["steps"].size(), 1u);
    EXPECT_EQ(missingDocument["steps"][0]["ok"], false);
    EXPECT_EQ(missingDocument["steps"][0]["text"], MissingDll(app_.folder(), "QvGeneralIo.dll"));
    EXPECT_EQ(missingDocument["result"]["failed_step_name"], "libraries");
}

// --- watch ---

TEST_F(CliTest, WatchShowsEachChangeAndRunsTheOffCommandOncePerSwitchOff) {
    // Moves the ports while the tool polls, and waits for the line of each move before making the
    // next. With a poll each 50 ms, two moves in quick succession could fall between polls, and
    // the change in the middle would go unseen.
    const SampleBoard board(app_, L"0");  // SERIAL0: bits 0 and 1 of 0x2E0
    simulator_.SetPorts({{kPortA, 0x01}});
    // The command appends to this file, so its number of lines is the number of times that the
    // command really ran, apart from what the tool says about it.
    const std::string marker = app_.folder() + "\\switched-off.txt";
    // Started without --duration, so the watch runs until `watch` is destroyed at the end of the
    // test, which terminates it. That comes before the fixture removes the folder it runs from.
    const auto watch = app_.Start({"watch", "--interval", "50", "--off-delay", "1", "--on-off",
                                   "echo switched off>>" + marker});
    ASSERT_TRUE(watch->WaitForLines("watching 2 inputs: 0 on, 1 off", 1)) << watch->Output();

    simulator_.SetPorts({});
    ASSERT_TRUE(watch->WaitForLines("input 0 on -> off | 0 off, 1 off", 1)) << watch->Output();
    ASSERT_TRUE(watch->WaitForLines("the off command ended with exit code 0", 1))
        << watch->Output();

    // Until the vehicle is seen on again, the command ran once.
    simulator_.SetPorts({{kPortA, 0x02}});
    // The other input is switched on this time: one input seen on is enough to end the off period
    // and allow the command again, no matter which.
    ASSERT_TRUE(watch->WaitForLines("input 1 off -> on | 0 off, 1 on", 1)) << watch->Output();
    // The first off period has had its one run at this point, and a repeat while the inputs stayed
    // off would raise the count.
    EXPECT_EQ(CountLines(watch->Output(), "every input off for 1 s: running echo switched off"), 1u)
        << watch->Output();
    simulator_.SetPorts({});
    ASSERT_TRUE(watch->WaitForLines("input 1 on -> off | 0 off, 1 off", 1)) << watch->Output();
    // WaitForLines counts in the whole output from its beginning, so the second run has to be
    // awaited with 2. A count of 1 would be met at once by the first run's line.
    ASSERT_TRUE(watch->WaitForLines("the off command ended with exit code 0", 2))
        << watch->Output();

    const std::string output = watch->Output();
    // Three changes were made: input 0 to off, input 1 to on and input 1 to off. The first line,
    // which shows the states at the start, has no arrow and does not count.
    EXPECT_EQ(CountLines(output, " -> "), 3u) << "one line per change\n" << output;
    EXPECT_EQ(CountLines(output, "running"), 2u) << output;
    EXPECT_EQ(CountLines(ReadText(marker), "switched off"), 2u) << ReadText(marker);
}

// The offset from UTC in force now, "+05:30", from the time zone's biases.
std::string UtcOffsetNow() {
    TIME_ZONE_INFORMATION zone;
    // The return value says which seasonal bias is in force. The zone's own bias does not include
    // it, so it has to be added; a zone without daylight saving adds 0.
    const DWORD kind = GetTimeZoneInformation(&zone);
    const LONG bias = zone.Bias + (kind == TIME_ZONE_ID_DAYLIGHT   ? zone.DaylightBias
                                   : kind == TIME_ZONE_ID_STANDARD ? zone.StandardBias
                                                                   : 0);
    // Windows gives the bias in minutes as UTC minus local time, so its sign is the reverse of an
    // offset's. For India it is -330: not above 0, hence '+', then 330 / 60 = 5 and 330 % 60 = 30,
    // which gives "+05:30". That is six characters and the terminator, within the eight here. A
    // bias of 0 gives "+00:00".
    char text[8];
    std::snprintf(text, sizeof text, "%c%02ld:%02ld", bias > 0 ? '-' : '+', std::labs(bias) / 60,
                  std::labs(bias) % 60);
    return text;
}

// Runs a short watch twice with no change of the ports, so the output is just the opening line and
// the closing one. The exit code tells how the last poll went, and the closing line repeats that
// reason when it is not 0.
TEST_F(CliTest, WatchLinesCarryTheLocalTimeWithItsOffsetAndTheExitCodeOfTheLastPoll) {
    const SampleBoard board(app_, L"0");
    const struct {
        bool readFails;
        DWORD exitCode;
        std::string lastLine;
    } cases[] = {
        {false, 0, "stopped"},
        {true, 3, "stopped; the last poll could not read every input (exit code 3)"},
    };
    // "2026-12-24T06:48:29.938+05:30 ": ctest runs this test in a zone of that offset.
    const std::regex timestamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}([+-]\d\d:\d\d) .*)");
    for (const auto& testCase : cases) {
        simulator_.SetReadFails(testCase.readFails);
        const ProgramResult result = app_.Run({"watch", "--duration", "0.2"});
        EXPECT_EQ(result.exitCode, testCase.exitCode);
        std::istringstream lines(result.output);
        std::vector<std::string> texts;
        for (std::string line; std::getline(lines, line);) {
            std::smatch match;
            EXPECT_TRUE(std::regex_match(line, match, timestamp)) << line;
            // After a failed match the result is empty and has no group 1. The size check then
            // yields "", which fails the comparison instead of reading a group that is not there.
            EXPECT_EQ(match.size() > 1 ? match[1].str() : "", UtcOffsetNow()) << line;
            // The time stamp is 29 characters long and a space follows it, so the text begins at
            // 30. The limit by the line's size keeps substr from throwing on a shorter line.
            texts.push_back(line.substr(std::min<size_t>(line.size(), 30)));
        }
        // An ASSERT, because texts[1] below must exist.
        ASSERT_EQ(texts.size(), 2u) << result.output;
        EXPECT_EQ(texts[1], testCase.lastLine);
    }
}

// The off command runs in a process of its own: polling goes on while it runs,
// and a second switch-off meanwhile starts no second command.
TEST_F(CliTest, WatchPollsOnWhileTheOffCommandRuns) {
    const SampleBoard board(app_, L"0");  // SERIAL0: bits 0 and 1 of 0x2E0
    simulator_.SetPorts({{kPortA, 0x01}});
    // The test decides through this file when the off command ends. A command with a fixed run
    // time could be over before the second switch-off, or make the test wait longer than needed.
    const std::string release = app_.folder() + "\\release.txt";
    const std::string helper = Narrow(ThisFolder()) + "\\service_helper.exe";
    // The helper waits for the file to appear, and "& exit 7" then sets the command's exit code
    // whatever the helper returned. A code other than 0 shows that the tool passes on the
    // command's own. The paths are quoted as they may hold spaces.
    const auto watch = app_.Start({"watch", "--interval", "50", "--off-delay", "0.2", "--on-off",
                                   "\"" + helper + "\" wait-for \"" + release + "\" 120 & exit 7"});
    ASSERT_TRUE(watch->WaitForLines("watching 2 inputs: 0 on, 1 off", 1)) << watch->Output();
    simulator_.SetPorts({});
    ASSERT_TRUE(watch->WaitForLines("every input off for 0.2 s: running", 1)) << watch->Output();

    // Input 1 goes on and off again while the first command still waits. Polling is shown to go on
    // by the change lines, and the new off period would start the command once more if the first
    // were not running.
    simulator_.SetPorts({{kPortA, 0x02}});
    ASSERT_TRUE(watch->WaitForLines("input 1 off -> on | 0 off, 1 on", 1)) << watch->Output();
    simulator_.SetPorts({});
    ASSERT_TRUE(watch->WaitForLines("input 1 on -> off | 0 off, 1 off", 1)) << watch->Output();
    ASSERT_TRUE(
        watch->WaitForLines("every input off for 0.2 s again, but the off command started ", 1))
        << watch->Output();

    // Comes after the line about the second switch-off on purpose: if the file were written
    // earlier, the first command could end before that, and a second start would then be right.
    app_.WriteFile("release.txt", "");
    ASSERT_TRUE(watch->WaitForLines("the off command ended with exit code 7 after ", 1))
        << watch->Output();
    const std::string output = watch->Output();
    // The line for the refused start says "still runs", which does not contain "running", so this
    // count covers real starts alone.
    EXPECT_EQ(CountLines(output, "running"), 1u) << output;
    EXPECT_NE(output.find(" still runs: not started again\n"), std::string::npos) << output;
}

// One switch-off has to give four events in a fixed order: the start, the change, the command's
// start and its end. The exact key names and value types are checked because other programs read
// these lines.
TEST_F(CliTest, WatchJsonLinesOneObjectPerEvent) {
    using nlohmann::json;
    const SampleBoard board(app_, L"0");  // SERIAL0: bits 0 and 1 of 0x2E0
    simulator_.SetPorts({{kPortA, 0x01}});
    const auto watch = app_.Start({"watch", "--json", "--interval", "50", "--off-delay", "0.2",
                                   "--on-off", "echo off & exit 4", "--duration", "120"});
    // The pattern has no space after the colon, so it also needs the compact form of JSON, with an
    // object on one line.
    ASSERT_TRUE(watch->WaitForLines(R"("event":"watching")", 1)) << watch->Output();
    simulator_.SetPorts({});
    ASSERT_TRUE(watch->WaitForLines(R"("event":"off_command_ended")", 1)) << watch->Output();

    std::vector<json> events;
    // The size is checked before ReadLine is called. The four lines are already there, as the last
    // of them was awaited above; asking for a fifth would block until the watch has something more
    // to say or ends.
    for (std::string line; events.size() < 4 && watch->ReadLine(line);) {
        events.push_back(json::parse(line));
    }
    ASSERT_EQ(events.size(), 4u);
    const std::regex time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)");
    for (const json& event : events) {
        EXPECT_TRUE(std::regex_match(event["time"].get<std::string>(), time)) << event;
    }
    EXPECT_EQ(events[0]["event"], "watching");
    EXPECT_EQ(events[0]["states"], json({"on", "off"}));
    EXPECT_EQ(events[1]["event"], "change");
    EXPECT_EQ(events[1]["changes"], json::parse(R"([{"index": 0, "from": "on", "to": "off"}])"));
    EXPECT_EQ(events[1]["states"], json({"off", "off"}));
    EXPECT_EQ(events[2]["event"], "off_command_started");
    EXPECT_EQ(events[2]["off_delay_seconds"], 0.2);
    EXPECT_EQ(events[2]["command"], "echo off & exit 4");
    EXPECT_TRUE(events[2]["process_id"].is_number_unsigned());
    EXPECT_EQ(events[3]["event"], "off_command_ended");
    EXPECT_EQ(events[3]["exit_code"], 4);
    EXPECT_GE(events[3]["run_seconds"].get<double>(), 0.0);
    // The command's own output ("off") goes to standard error: every line is JSON.
    std::istringstream lines(watch->Output());
    // accept tests the syntax without throwing, so each bad line is reported by itself and the
    // loop goes on.
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(json::accept(line)) << line;
    }
}

// --- identity ---

TEST_F(CliTest, IdentityFromTheCacheWithItsStoredBytes) {
    // No profile is written, as this command deals with the identity alone. The bytes are UTF-16
    // with the low byte first: 4B 00 is "K", and the final 00 00 is the terminator counted in the
    // 22 bytes. The serial "1" is 31 00 and a terminator, 4 bytes.
    const CachedIdentity identity(L"KESTREL700", L"1");
    const ProgramResult result = app_.Run({"identity"});
    EXPECT_EQ(result.output,
              "registry cache HKLM\\SOFTWARE\\VELK (64-bit view), as the library finds it:\n"
              "  SystemConfiguration: REG_SZ, 22 bytes, as text \"KESTREL700\"\n"
              "    bytes: 4B 00 45 00 53 00 54 00 52 00 45 00 4C 00 37 00 30 00 30 00 00 00\n"
              "  SerialNumber: REG_SZ, 4 bytes, as text \"1\"\n"
              "    bytes: 31 00 00 00\n"
              "board identity: name \"KESTREL700\", serial \"1\"\n"
              "  source: the registry cache HKLM\\SOFTWARE\\VELK\n"
              "  board strings: none, the board query did not run\n");
    EXPECT_EQ(result.exitCode, 0u);
}

// Depends on SetUp having deleted the key, since the output says that it does not exist. An empty
// name and serial count as no identity, hence exit code 1, even though the library itself goes on
// with them.
TEST_F(CliTest, IdentityWithoutTheCache) {
    // Wine's board record has no ConfigOptions, so nothing can be derived.
    const ProgramResult result = app_.Run({"identity"});
    EXPECT_EQ(result.output,
              "registry cache HKLM\\SOFTWARE\\VELK (64-bit view), as the library finds it: the "
              "key does not exist\n"
              "board identity: name \"\", serial \"\"\n"
              "  source: none: the registry cache holds no name and the board query returned no "
              "strings, so the library goes on with an empty name and serial\n"
              "  board strings: none\n");
    EXPECT_EQ(result.exitCode, 1u);
}

// Writes a value of the identity cache with the system's reg.exe, as an
// installer does: a REG_SZ text with its terminator.
void RegAdd(const std::string& value, const std::string& type, const std::string& data) {
    // reg.exe is started by its full path in the system folder, so the search path has no say in
    // which program runs.
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    // /reg:64 writes to the 64-bit view, where the library looks; a 32-bit process would otherwise
    // be led to a separate copy of the key. /f overwrites without asking, as a question would
    // leave the program waiting for an answer. For REG_BINARY, `data` is a row of hex digits and
    // no terminator is added.
    RunningProgram reg(
        std::wstring(system) + L"\\reg.exe",
        {"add", "HKLM\\SOFTWARE\\VELK", "/v", value, "/t", type, "/d", data, "/reg:64", "/f"});
    EXPECT_EQ(reg.Wait().exitCode, 0u) << "reg add " << value;
}

// Writes odd caches and checks that identity and doctor explain them alike. The profile exists for
// KESTREL700 alone, so doctor's exit code shows whether the name was still usable: it is 1 where
// the name is dropped, because Wine's board strings yield none, and 0 where just the serial is
// lost.
TEST_F(CliTest, IdentityAndDoctorSayWhatTheLibraryMakesOfTheCache) {
    app_.CopySampleProfile("KESTREL700");
    // The 22 bytes hold 11 UTF-16 units: 10 characters and a terminator. "KESTREL7001" has 11
    // characters, so with its terminator it takes 12 * 2 = 24 bytes and is dropped as a whole, not
    // shortened.
    const std::string nameTooLong =
        "not used: it holds 24 bytes, more than the 22 bytes the library reads it through; a name "
        "is at most 10 characters when stored with its terminator (as reg add stores it), 11 only "
        "without one";
    // 4 bytes hold one character and a terminator; "12" needs 3 * 2 = 6. The serial then counts as
    // empty, and initialisation still succeeds.
    const std::string serialTooLong =
        "not used: it holds 6 bytes, more than the 4 bytes the library reads it through; a serial "
        "is at most 1 character when stored with its terminator (as reg add stores it), 2 only "
        "without one";
    // The type alone does not rule a value out. The row with 40 hex digits stores 20 bytes, which
    // is the name without a terminator; it fits in the 22 bytes and is read as "KESTREL700".
    const std::string notText =
        "not REG_SZ but REG_BINARY: the library reads its bytes as UTF-16 text all the same";
    const struct {
        const char* what;
        std::vector<std::vector<std::string>> values;  // name, type, data for reg add
        std::string identityLines;                     // in the cache as identity shows it
        std::string doctorLines;                       // at the end of doctor's step 3
        DWORD doctorExitCode;
    } cases[] = {
        {"a name of 10 characters and a serial of 1",
         {{"SystemConfiguration", "REG_SZ", "KESTREL700"}, {"SerialNumber", "REG_SZ", "1"}},
         "  SerialNumber: REG_SZ, 4 bytes, as text \"1\"\n    bytes: 31 00 00 00\n",
         "   board strings: none, the board query did not run\n",
         0},
        {"a name of 11 characters",
         {{"SystemConfiguration", "REG_SZ", "KESTREL7001"}, {"SerialNumber", "REG_SZ", "1"}},
         "    " + nameTooLong + "\n",
         "   cache: SystemConfiguration " + nameTooLong +
             ", so the identity is derived from the board strings\n",
         1},
        {"a serial of 2 characters",
         {{"SystemConfiguration", "REG_SZ", "KESTREL700"}, {"SerialNumber", "REG_SZ", "12"}},
         "    " + serialTooLong + "\n",
         "   cache: SerialNumber " + serialTooLong + ", so the serial is empty\n",
         0},
        {"a name of another type",
         {{"SystemConfiguration", "REG_BINARY",
           "4B0045005300540052004500"
           "4C00370030003000"},
          {"SerialNumber", "REG_SZ", "1"}},
         "  SystemConfiguration: REG_BINARY, 20 bytes, as text \"KESTREL700\"\n"
         "    bytes: 4B 00 45 00 53 00 54 00 52 00 45 00 4C 00 37 00 30 00 30 00\n    " +
             notText + "\n",
         "   cache: SystemConfiguration " + notText + "\n",
         0},
        {"no name",
         {{"SerialNumber", "REG_SZ", "1"}},
         "  SystemConfiguration: missing\n",
         "   cache: SystemConfiguration missing, so the identity is derived from the board "
         "strings\n",
         1},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        // reg add replaces just the values it names. Without this delete, the row that sets no
        // name would find the one from the row before it.
        harness::IdentityKey().Delete();
        for (const auto& value : testCase.values) RegAdd(value[0], value[1], value[2]);
        const ProgramResult identity = app_.Run({"identity"});
        EXPECT_NE(identity.output.find(testCase.identityLines), std::string::npos)
            << identity.output;
        const ProgramResult doctor = app_.Run({"doctor"});
        // The heading of step 4 is added to the expected text, which ties the lines to the very
        // end of step 3 and leaves no room for another line between.
        EXPECT_NE(doctor.output.find(testCase.doctorLines + "4. profile path: "), std::string::npos)
            << doctor.output;
        EXPECT_EQ(doctor.exitCode, testCase.doctorExitCode) << doctor.output;
    }
}

// --- doctor ---

TEST_F(CliTest, DoctorNamesTheFailingStep) {
    const CachedIdentity identity(L"KESTREL700", L"1");
    const std::string path = app_.ProfilePath("KESTREL700");
    // The rows run in one folder and in this order: the first needs an empty profile folder, and
    // the second puts files there that stay. Each row gives the end of the output, from the
    // failing step or the last good ones to the result. In the bad profile a string stands where a
    // number belongs, so the first seven steps pass and the eighth fails.
    const struct {
        const char* name;
        const char* profile;  // nullptr: no profile
        DWORD exitCode;
        std::string lastLines;
        // Files written in the application's folder before, and left for the cases after.
        std::vector<std::pair<std::string, std::string>> alsoWritten = {};
    } cases[] = {
        {"a missing profile", nullptr, 1,
         "5. profile file: FAILED: it cannot be opened; the library prints \"Error opening " +
             path +
             "!\"\n"
             "   the folder " +
             app_.folder() +
             "\\QvignitionProfile holds no file\n"
             "result: initialisation fails at step 5 (profile file); the library prints "
             "\"Library initializes fail!\"\n"},
        // Beside the executable instead of in its folder, where the other board's file lies.
        {"a misplaced profile",
         nullptr,
         1,
         "   the folder " + app_.folder() +
             "\\QvignitionProfile holds 1 file: \"QvignitionProfile[KESTREL701].json\"\n   " +
             app_.folder() +
             "\\QvignitionProfile[KESTREL700].json lies beside the executable instead: the "
             "library looks for it in " +
             app_.folder() +
             "\\QvignitionProfile\\\n"
             "result: initialisation fails at step 5 (profile file); the library prints "
             "\"Library initializes fail!\"\n",
         {{"QvignitionProfile[KESTREL700].json", "{}"},
          {"QvignitionProfile\\QvignitionProfile[KESTREL701].json", "{}"}}},
        {"a bad profile", R"({"KESTREL700": {"SERIAL1": {"NUM_OF_IGNITION_PORTS": "one"}}})", 1,
         "7. serial section: KESTREL700 > SERIAL1\n"
         "8. port table: FAILED: KESTREL700 > SERIAL1 > NUM_OF_IGNITION_PORTS: must be a "
         "number, but is a string\n"
         "result: initialisation fails at step 8 (port table); the library prints \"Library "
         "initializes fail!\"\n"},
        {"a good profile", "", 0,
         "7. serial section: KESTREL700 > SERIAL1\n"
         "8. port table: 3 inputs\n"
         "    [0] address 736 (I/O port 0x02E0), bit 0, method \"gpio\"\n"
         "    [1] address 736 (I/O port 0x02E0), bit 1, method \"gpio\"\n"
         "    [2] address 737 (I/O port 0x02E1), bit 4, method \"gpio\"\n"
         "result: initialisation succeeds; GetIgnitionCount returns 3\n"},
    };
    for (const auto& testCase : cases) {
        // Takes away the profile of the row before, so that each row starts without one. In the
        // first round there is nothing to delete, and the failed call has no effect.
        DeleteFileA(path.c_str());
        for (const auto& [relative, text] : testCase.alsoWritten) app_.WriteFile(relative, text);
        // The pointer has three meanings: nullptr writes no profile, "" copies the SDK's sample,
        // and other text is written as the profile. It is tested before it is read, since the
        // first two rows hold nullptr.
        if (testCase.profile && *testCase.profile)
            app_.WriteProfile("KESTREL700", testCase.profile);
        if (testCase.profile && !*testCase.profile) app_.CopySampleProfile("KESTREL700");
        const ProgramResult result = app_.Run({"doctor"});
        EXPECT_EQ(result.exitCode, testCase.exitCode) << testCase.name;
        // The first two steps do not depend on the profile, so each row must begin with the same
        // lines. Together with the end checked below, this leaves open what stands between the
        // two.
        EXPECT_EQ(result.output.find(
                      "1. libraries: qvignition.dll 1.0.0.0 from " + app_.folder() +
                      "\\qvignition.dll, with QvGeneralIo.dll from " + app_.folder() +
                      "\\QvGeneralIo.dll\n   QvGeneralIo.dll is the desk simulator, which "
                      "touches no hardware: never ship it to a vehicle\n2. host "
                      "executable: " +
                      app_.folder() + "\\qvignition-cli.exe\n   folder: " + app_.folder() + "\n"),
                  0u)
            << testCase.name << "\n"
            << result.output;
        // The subtraction below is unsigned: with an output shorter than the expected end it would
        // wrap to a huge position and substr would throw. The ASSERT stops the test before that,
        // with the row's name.
        ASSERT_GE(result.output.size(), testCase.lastLines.size()) << testCase.name;
        EXPECT_EQ(result.output.substr(result.output.size() - testCase.lastLines.size()),
                  testCase.lastLines)
            << testCase.name << "\n"
            << result.output;
    }
}

// The current folder of this process, and so of the programs it starts, for a while.
class CurrentFolder {
  public:
    // Sets the folder and remembers the one before. The current folder belongs to the whole
    // process, so two of these objects must end in the reverse order of their creation, and other
    // threads see the change as well. If the folder cannot be set, the test fails but runs on in
    // the old one.
    explicit CurrentFolder(const std::string& folder) {
        char previous[MAX_PATH];
        GetCurrentDirectoryA(MAX_PATH, previous);
        previous_ = previous;
        EXPECT_TRUE(SetCurrentDirectoryA(folder.c_str())) << folder;
    }
    // Going back also frees the folder: Windows does not remove a folder that is the current one
    // of a process, so the application folder could not be cleaned up.
    ~CurrentFolder() { SetCurrentDirectoryA(previous_.c_str()); }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

  private:
    std::string previous_;
};

// Names the same executable in three ways and expects the same full paths in doctor's steps 2 and
// 4, with backslashes and without "..", since the profile's path is built from the executable's
// folder.
TEST_F(CliTest, DoctorTakesTheApplicationAsTheLibrarySeesIt) {
    const SampleBoard board(app_, L"1");
    const std::string folder = app_.folder();
    std::string forward = folder + "\\qvignition-cli.exe";
    std::replace(forward.begin(), forward.end(), '\\', '/');
    // The second and third rows start in the profile folder, one level below the program. A tool
    // that took the current folder for the application's would look for the profile in the wrong
    // place there, while the first row could not show it.
    const struct {
        const char* name;
        std::string current;  // the current folder
        std::string app;
    } cases[] = {
        {"a relative path", folder, "qvignition-cli.exe"},
        {"a path up a folder", folder + "\\QvignitionProfile", "..\\qvignition-cli.exe"},
        {"forward slashes", folder + "\\QvignitionProfile", forward},
    };
    for (const auto& testCase : cases) {
        // Has to be a named object: it lives until the end of the round, so the program starts in
        // this folder, and the old folder is back before the next round begins.
        const CurrentFolder current(testCase.current);
        const ProgramResult result = app_.Run({"doctor", "--app", testCase.app});
        EXPECT_EQ(result.exitCode, 0u) << testCase.name << "\n" << result.output;
        // The LF in front and the heading of step 3 behind it fix the two lines completely, so a
        // path with anything added at its end does not match.
        EXPECT_NE(result.output.find("\n2. host executable: " + folder +
                                     "\\qvignition-cli.exe\n   folder: " + folder +
                                     "\n3. board identity"),
                  std::string::npos)
            << testCase.name << "\n"
            << result.output;
        EXPECT_NE(result.output.find("4. profile path: " + app_.ProfilePath("KESTREL700") + "\n"),
                  std::string::npos)
            << testCase.name << "\n"
            << result.output;
    }
}

// An --app that names no file is a bad argument, so the exit code is 2 and standard output stays
// empty; code 1 is for a walk that took place and found a fault. The three rows tell apart a
// missing file, a folder that exists and an empty text, which has to reach the tool as an argument
// of its own.
TEST_F(CliTest, DoctorRefusesAnApplicationThatIsNoFile) {
    const struct {
        std::string app;
        std::string error;
    } cases[] = {
        {app_.folder() + "\\fleet.exe", "qvignition-cli: --app " + app_.folder() +
                                            "\\fleet.exe: no such file: " + app_.folder() +
                                            "\\fleet.exe\n"},
        {app_.folder(), "qvignition-cli: --app " + app_.folder() +
                            ": a folder, not an executable: " + app_.folder() + "\n"},
        {"", "qvignition-cli: --app : is not a path\n"},
    };
    for (const auto& testCase : cases) {
        const ProgramResult result = app_.Run({"doctor", "--app", testCase.app});
        EXPECT_EQ(result.exitCode, 2u) << testCase.app;
        EXPECT_EQ(result.output, "") << testCase.app;
        EXPECT_EQ(result.errors, testCase.error) << testCase.app;
    }
}

}  // namespace
}  // namespace qvignition::test
