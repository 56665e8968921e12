// The service's log under Wine: which files log_file may name, refused alike
// by check-config, install and the service's start; and a flood of holds from
// one client, which neither fills the log nor pushes its start-up lines out.
#include <gtest/gtest.h>
#include <windows.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "tests/windows/event_client.h"
#include "tests/windows/service_cli_fixture.h"
#include "tests/windows/test_folder.h"

namespace qvignition::test {
namespace {

using nlohmann::json;

// Feeds log_file settings to the real programs in a throwaway service folder and reads back their
// output, exit codes and files. Each LogFileRow becomes one configuration that goes through
// check-config, then install, then a console start, and the same refusal is looked for in each. A
// second test shows the opposite case, a clumsy path that is accepted. The flood test installs the
// service over a nearly full log, drives it through its control pipe while listening for events,
// and counts lines in the log and its previous file only after the service has stopped.
constexpr char kOwnLogFix[] =
    "set log_file to a file for the service's log alone, such as the default "
    "qvignition-service.log";
// Text that passes as the first line of the service's own log. Its 0.9.0 keeps it apart from the
// 1.0.0 line of the run under test, so the flood test can count the latter alone.
constexpr char kStartUpLine[] =
    "2026-12-24T01:50:38.651+01:00 starting: qvignition-service 0.9.0 in C:\\earlier\n";

// One log_file that must be refused. The texts logFile, object and fix go through Expand before
// use; why does too, as part of the refusal.
struct LogFileRow {
    const char* name;
    // The plain value, not JSON: the test escapes it with dump(), so backslashes are doubled here
    // for C++ only.
    const char* logFile;  // as log_file holds it; %SERVICE% is the service's folder
    const char* object;   // how the refusal names the file, %SERVICE% as above
    const char* why;
    const char* fix;
    // 3 where log_file names a file that is not the log's to use, 4 where the file could pass as a
    // log but has a second name or may be changed by others.
    DWORD exitCode;  // of the service's start
    // More members of the configuration as ready JSON text, put after log_file without expansion;
    // empty adds nothing, not even the comma.
    const char* members = "";
};

class LogFileTest : public ServiceCliTest, public ::testing::WithParamInterface<LogFileRow> {
  protected:
    // Lays out the files the rows name. The base class goes first because the folder must be set
    // up before files are added, and a hard link can be made only once its target exists.
    void SetUp() override {
        ServiceCliTest::SetUp();
        MakeFolders(folder_.Path(L"scripts"));
        folder_.Write(L"scripts\\save.cmd", "@echo saved\n");
        folder_.Write(L"scripts\\run.1", "@echo run\n");
        folder_.Write(L"notes.txt", "my notes\n");
        // There is no trip.log beside it, nor a run beside run.1, so a refusal of those rows can
        // come only from the previous file.
        folder_.Write(L"trip.log.1", "the trip of yesterday\n");
        // It begins like a true log, so that its row is refused for the second name given below
        // and not for its first line.
        folder_.Write(L"earlier.log", kStartUpLine);
        folder_.Write(L"own.log", kStartUpLine);
        folder_.Write(L"own.log.1", kStartUpLine);
        // Both own.log files begin with the start-up line; only the access list of the previous
        // one is spoilt, which leaves that as the one reason to refuse.
        LetEveryoneWrite(folder_.Path(L"own.log.1"));
        // The new name comes first, the existing file second. The row for library.log expects the
        // library to be named as the reason, not the count of names.
        ASSERT_TRUE(CreateHardLinkW(folder_.Path(L"library.log").c_str(),
                                    folder_.Path(L"qvignition.dll").c_str(), nullptr));
        ASSERT_TRUE(CreateHardLinkW(folder_.Path(L"twice.log").c_str(),
                                    folder_.Path(L"earlier.log").c_str(), nullptr));
    }

    std::string Expand(std::string text) const {
        for (size_t at = text.find("%SERVICE%"); at != std::string::npos;
             at = text.find("%SERVICE%", at)) {
            // 9 is the length of "%SERVICE%". With the folder C:\t, "%SERVICE%\notes.txt" becomes
            // "C:\t\notes.txt".
            text.replace(at, 9, folder_.NarrowFolder());
        }
        return text;
    }
};

TEST_P(LogFileTest, IsRefusedAlikeByCheckConfigInstallAndTheStart) {
    const LogFileRow& row = GetParam();
    // dump() adds the quotes and escapes the backslashes: scripts\run goes into the file as
    // "scripts\\run".
    std::string members = std::string("\"log_file\": ") + json(Expand(row.logFile)).dump();
    if (*row.members) members += std::string(", ") + row.members;
    const std::string config = QuietConfigWith(members);
    Write("candidate.json", config);
    const std::string refusal = Expand(std::string(row.object) + ": " + row.why);
    // Kept apart from the refusal because only check-config must print the two side by side; for
    // install and the start each is looked for alone, so other words may stand between them.
    const std::string mend = "; to mend it, " + Expand(row.fix);

    ProgramResult result = Service({"check-config", PathOf("candidate.json")});
    EXPECT_EQ(result.exitCode, 1u) << result.output << result.errors;
    EXPECT_TRUE(Contains(result.output, "fault: refused by the service: " + refusal + mend + "\n"))
        << result.output;

    result = Service({"install", "--config", PathOf("candidate.json")});
    EXPECT_EQ(result.exitCode, 1u) << result.output << result.errors;
    EXPECT_TRUE(Contains(result.output, "refused: " + refusal)) << result.output;
    EXPECT_TRUE(Contains(result.output, mend + "\n")) << result.output;
    // A refusal must come before anything is registered.
    EXPECT_FALSE(Registered().installed);

    // The refused install is not relied on to leave a configuration, so the test writes it
    // directly; that way the start has to find the fault by its own check.
    folder_.WriteConfiguration(config);
    result = folder_.Start({"--console"})->Wait();
    EXPECT_EQ(result.exitCode, row.exitCode) << result.output;
    EXPECT_TRUE(Contains(result.output, "refused: " + refusal)) << result.output;
    EXPECT_TRUE(Contains(result.output, mend)) << result.output;
    // Nothing of the service was written into the file it names.
    EXPECT_EQ(folder_.Read(L"notes.txt"), "my notes\n");
    EXPECT_EQ(folder_.Read(L"trip.log.1"), "the trip of yesterday\n");
    EXPECT_EQ(folder_.Read(L"earlier.log"), kStartUpLine);
    EXPECT_EQ(folder_.Read(L"scripts\\save.cmd"), "@echo saved\n");
    // The library is binary, so the test looks for the start-up line in it instead of comparing
    // the whole. As library.log is the same file, this covers the hard link's row as well.
    EXPECT_FALSE(Contains(folder_.Read(L"qvignition.dll"), "starting: qvignition-service"));
}

// The expected object shows the path made plain: made absolute, doubled separators joined, slashes
// turned and "." dropped, but with the letters' case as written. So scripts/./save.cmd is told as
// %SERVICE%\scripts\save.cmd. The previous file is the log's name with ".1" added, which is why
// scripts\run clashes with the command run.1. Each name becomes part of a test's name, so it must
// be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogFileTest,
    ::testing::Values(
        LogFileRow{"Library", "qvignition.dll", "the log file %SERVICE%\\qvignition.dll",
                   "it is the library qvignition.dll, which the service loads, not a log",
                   kOwnLogFix, 3},
        LogFileRow{"GeneralIoByItsFullPathInAnotherCase", "%SERVICE%\\qvgeneralio.DLL",
                   "the log file %SERVICE%\\qvgeneralio.DLL",
                   "it is the library QvGeneralIo.dll, which the service loads, not a log",
                   kOwnLogFix, 3},
        LogFileRow{"Program", "qvignition-service.exe",
                   "the log file %SERVICE%\\qvignition-service.exe",
                   "it is the service program, not a log", kOwnLogFix, 3},
        LogFileRow{"ConfigurationByItsFullPath", "%SERVICE%\\qvignition-service.json",
                   "the log file %SERVICE%\\qvignition-service.json",
                   "it is the service's configuration, not a log", kOwnLogFix, 3},
        LogFileRow{"StateWithDoubledSeparators", "%SERVICE%\\\\qvignition-service.state",
                   "the log file %SERVICE%\\qvignition-service.state",
                   "it is the service's state file, not a log", kOwnLogFix, 3},
        LogFileRow{"StatesTemporaryFile", "qvignition-service.state.tmp",
                   "the log file %SERVICE%\\qvignition-service.state.tmp",
                   "it is the file the service writes its state through, not a log", kOwnLogFix, 3},
        LogFileRow{"BelowTheProfileFolder", "qvignitionprofile\\logs\\trip.log",
                   "the log file %SERVICE%\\qvignitionprofile\\logs\\trip.log",
                   "it lies in the profile folder %SERVICE%\\QvignitionProfile, whose files the "
                   "library reads",
                   kOwnLogFix, 3},
        LogFileRow{"InTheProfileFolder", "QvignitionProfile\\\\trip.log",
                   "the log file %SERVICE%\\QvignitionProfile\\trip.log",
                   "it lies in the profile folder %SERVICE%\\QvignitionProfile, whose files the "
                   "library reads",
                   kOwnLogFix, 3},
        LogFileRow{"ACommandsFile", "scripts/./save.cmd",
                   "the log file %SERVICE%\\scripts\\save.cmd",
                   "it is the file that before-action command 1 runs, not a log", kOwnLogFix, 3,
                   R"("before_action": [{"command": "scripts\\save.cmd"}])"},
        LogFileRow{"ItsPreviousFileACommandsFile", "scripts\\run",
                   "the log's previous file %SERVICE%\\scripts\\run.1",
                   "it is the file that before-action command 1 runs, not a log", kOwnLogFix, 3,
                   R"("before_action": [{"command": "scripts\\run.1"}])"},
        LogFileRow{"AHardLinkOfTheLibrary", "library.log", "the log file %SERVICE%\\library.log",
                   "it is the library qvignition.dll, which the service loads, not a log",
                   kOwnLogFix, 3},
        LogFileRow{"AFileOfSomeoneElse", "notes.txt", "the log file %SERVICE%\\notes.txt",
                   "it is not the service's log: its first line is not the service's start-up "
                   "line (\"starting: qvignition-service ...\")",
                   "move %SERVICE%\\notes.txt away (the service then makes a new one), or set "
                   "log_file to a file for the service's log alone, such as the default "
                   "qvignition-service.log",
                   3},
        LogFileRow{"APreviousFileOfSomeoneElse", "trip.log",
                   "the log's previous file %SERVICE%\\trip.log.1",
                   "it is not the service's log: its first line is not the service's start-up "
                   "line (\"starting: qvignition-service ...\")",
                   "move %SERVICE%\\trip.log.1 away (the service then makes a new one), or set "
                   "log_file to a file for the service's log alone, such as the default "
                   "qvignition-service.log",
                   3},
        LogFileRow{"ALogWithTwoNames", "twice.log", "the log file %SERVICE%\\twice.log",
                   "it has 2 names (hard links), and what is written to it would change the file "
                   "under each of them",
                   "delete it: the service makes a new one that only SYSTEM and Administrators "
                   "may change",
                   4},
        LogFileRow{"APreviousFileOthersMayChange", "own.log",
                   "the log's previous file %SERVICE%\\own.log.1",
                   "Everyone (S-1-1-0) may change it (write data, append data, write extended "
                   "attributes, write attributes, delete)",
                   "delete it: the service makes a new one that only SYSTEM and Administrators "
                   "may change",
                   4}),
    [](const auto& info) { return std::string(info.param.name); });

// A path with doubled separators and "." names is one place to check-config and
// to the service: both take it, and the service writes there.
TEST_F(ServiceCliTest, ALogPathWithDoubledSeparatorsIsOnePlaceToCheckConfigAndTheService) {
    MakeFolders(folder_.Path(L"logs"));
    const std::string config = QuietConfigWith(R"("log_file": "logs\\\\.//svc.log")");
    Write("candidate.json", config);
    const ProgramResult result = Service({"check-config", PathOf("candidate.json")});
    EXPECT_EQ(result.exitCode, 0u) << result.output << result.errors;
    folder_.WriteConfiguration(config);
    const auto console = folder_.Start({"--console"});
    // Waiting for the configuration line first gives the check for "refused" below a start that
    // has got that far.
    EXPECT_TRUE(folder_.WaitForContent(L"logs\\svc.log", "configuration: ")) << console->Output();
    EXPECT_FALSE(Contains(console->Output(), "refused")) << console->Output();
}

using LogFloodTest = InstalledServiceTest;

// The lines of `text` (a log file) that contain `part`.
std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        // Without a last newline find gives npos, and min turns it into the end of the text. In
        // "a\nb" the first line ends at 1 and the second starts at 2 and ends at 3; start is then
        // 4 and the loop stops.
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        if (Contains(line, part)) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// A client that holds and releases in a loop writes ten lines of each kind a
// minute and one line for the rest; the log, nearly full when it began, is
// rotated, and both files keep the run's start-up and configuration lines.
TEST_F(LogFloodTest, ManyHoldsFromOneClientLeaveTheStartUpLinesInTheLogAndItsPreviousFile) {
    // Twice the 20 lines accepted at the end, so some holds must be counted rather than written.
    constexpr int kCycles = 40;
    // A log of an earlier run, a little short of its limit of 1 MB.
    std::string earlier = kStartUpLine;
    // Each filler line is 30 + 90 + 1 = 121 bytes, so the loop stops 3001 to 3121 bytes short of
    // 1048576. That leaves room for the start-up lines, while the holds' long lines soon pass the
    // limit.
    const std::string filler = "2026-12-24T01:50:39.000+01:00 " + std::string(90, 'x') + "\n";
    while (earlier.size() + filler.size() < 1024 * 1024 - 3000) earlier += filler;
    // Written before the install, so the service finds it at its start and goes on with it; its
    // first line makes it pass as the service's own log.
    folder_.Write(L"qvignition-service.log", earlier);
    InstallAndStart();
    ASSERT_TRUE(folder_.WaitForLog("configuration: "));

    // Connected before the first hold, so that no release goes by unheard.
    EventClient events;
    ASSERT_TRUE(events.connected());
    // On a pipe GENERIC_WRITE would also ask for the right to create further instances;
    // FILE_WRITE_DATA asks only to write.
    EventClient control(L"\\\\.\\pipe\\qvignition-control", std::chrono::seconds(30),
                        GENERIC_READ | FILE_WRITE_DATA);
    ASSERT_TRUE(control.connected());
    // Long, to fill the log quickly, and made of a letter that needs no escaping in JSON or in the
    // search for it below.
    const std::string reason(150, 'r');
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        std::string reply;
        ASSERT_TRUE(
            control.Write(R"({"request":"hold","seconds":600,"reason":")" + reason + "\"}\n"));
        ASSERT_TRUE(control.ReadLine(reply));
        const json held = json::parse(reply, nullptr, false);
        ASSERT_EQ(held["reply"], "held") << reply;
        ASSERT_TRUE(control.Write(R"({"request":"release","id":)" + held["id"].dump() + "}\n"));
        ASSERT_TRUE(control.ReadLine(reply));
        // The event goes out after the hold's log lines are written.
        json released;
        // released starts as null, so at least one event is read; events of other holds and lines
        // that do not parse are passed over.
        while (!released.is_object() || released["id"] != held["id"]) {
            const std::string line = events.WaitFor("\"released\"");
            ASSERT_NE(line, "") << "no release of hold " << held["id"];
            released = json::parse(line, nullptr, false);
        }
    }
    // Stopping ends the writing, so the two files read next are final.
    const ProgramResult stopped = Service({"stop"});
    ASSERT_EQ(stopped.exitCode, 0u) << stopped.output << stopped.errors;

    const std::string log = folder_.Read(L"qvignition-service.log");
    const std::string previous = folder_.Read(L"qvignition-service.log.1");
    ASSERT_FALSE(previous.empty()) << "the log was not rotated";
    // The version leaves out the 0.9.0 line of the earlier run.
    const std::vector<std::string> startUp = LinesWith(log, "starting: qvignition-service 1.0.0");
    const std::vector<std::string> configuration = LinesWith(log, " configuration: ");
    ASSERT_EQ(startUp.size(), 1u) << log;
    ASSERT_EQ(configuration.size(), 1u) << log;
    EXPECT_EQ(log.find(startUp[0]), 0u) << log;
    // The configuration line follows directly: the + 1 steps over the newline after the start-up
    // line.
    EXPECT_EQ(log.find(configuration[0]), startUp[0].size() + 1) << log;
    // The whole line is compared, its moment included, so the new log must repeat the lines as
    // first written and not make them afresh.
    EXPECT_TRUE(Contains(previous, startUp[0] + "\n")) << previous;
    EXPECT_TRUE(Contains(previous, configuration[0] + "\n")) << previous;

    // Each hold made is a line, or counted in a line that tells the rest.
    const std::regex told(R"((\d+) more lines? "hold made" caused by .* not written)");
    // The words around the reason pick out the lines of holds made. The order of the two files
    // does not matter, since lines are only counted.
    const size_t written = LinesWith(log + previous, ": \"" + reason + "\" until ").size();
    size_t counted = 0;
    for (const std::string& line : LinesWith(log + previous, "\"hold made\" caused by")) {
        std::smatch match;
        // Each line that tells of holds left out must give a number, or the sum below would miss
        // some.
        ASSERT_TRUE(std::regex_search(line, match, told)) << line;
        counted += std::stoul(match[1]);
    }
    EXPECT_GT(counted, 0u) << log;
    // With 10 lines written, the telling lines must add up to 30; a hold lost or counted twice
    // breaks the sum.
    EXPECT_EQ(written + counted, static_cast<size_t>(kCycles)) << log;
    // Ten a minute, twice, as the loop may run over from one minute into the next.
    EXPECT_LE(written, 20u);
}

}  // namespace
}  // namespace qvignition::test
