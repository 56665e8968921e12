// qvignition-service.exe under Wine against the simulator: in a console, and
// under the prefix's service control manager (sc create/start/stop/delete).
// Every wait is for a line in the log, an event on the pipe, a file or a
// service state, each with a bound.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/windows/event_client.h"
#include "tests/windows/host_fixture.h"
#include "tests/windows/service_fixture.h"
#include "tests/windows/test_folder.h"
#include "tools/common/windows/unique_handle.h"

namespace qvignition::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The code that the control manager shows in dwWin32ExitCode when a service ends with a code of
// its own. That own code is then in dwServiceSpecificExitCode, so the tests compare both fields.
constexpr DWORD kServiceSpecificError = 1066;  // ERROR_SERVICE_SPECIFIC_ERROR
constexpr DWORD kConfigurationRefused = 3;
// Seen in two ways below: as the process's exit code when the service runs in a console, and as
// the service-specific code under the control manager.
constexpr DWORD kUnsafeAccess = 4;

// A configuration with a fast poll and the given members; no start grace and
// no warning, so an action comes right after its short delay.
std::string Configuration(const std::string& members) {
    // `members` is pasted between a comma and the closing brace, so it must be at least one
    // member, with no comma before the first or after the last. An empty string would leave ", }",
    // which is not JSON.
    return "{\"poll_interval_ms\": 50, \"start_grace_seconds\": 0, \"warn_seconds\": 0, " +
           members + "}";
}

// `text` as a JSON string.
std::string Quoted(const std::string& text) {
    // The dump adds the quotes and escapes what is inside, so the backslashes and quotes of a
    // command line survive the configuration: a\b "c" becomes "a\\b \"c\"".
    return json(text).dump();
}

json Event(const std::string& line) {
    // The false turns parse exceptions off: a line that is not JSON, the empty string included,
    // gives a discarded value. Looking up a member in that value does throw, and the test fails
    // there.
    return json::parse(line, nullptr, false);
}

std::vector<std::string> EventNames(const EventClient& client) {
    std::vector<std::string> names;
    // An object without "event" gives "?" instead of being skipped, so index n here is still index
    // n of client.lines(). The countdown test relies on that to go back from a name to its line.
    for (const std::string& line : client.lines()) names.push_back(Event(line).value("event", "?"));
    return names;
}

// The offset of the first occurrence, for comparing the order of two parts. A missing part gives
// npos, the largest size_t, which would satisfy EXPECT_LT as its right side; the check in here is
// what reports it.
size_t Position(const std::string& text, const std::string& part) {
    const size_t at = text.find(part);
    EXPECT_NE(at, std::string::npos) << "missing: " << part << "\nin:\n" << text;
    return at;
}

bool ProcessEnds(DWORD id) {
    // SYNCHRONIZE is the right that a wait needs. While the handle is open the id cannot pass to
    // another process, so the wait is for this one. A process still running after 10 s gives
    // false.
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
    if (!process) return true;  // gone already
    const bool ended = WaitForSingleObject(process, 10000) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

// Each test gets a new fixture, and so a folder of its own. Tests set up the files and switches in
// folder_ first, then start the service from it, either installed or in a console, and watch it
// from outside.
class ServiceTest : public ::testing::Test {
  protected:
    // A command line that appends `text` to `file` in the service's folder.
    std::string Append(const std::string& file, const std::string& text) const {
        // The tests use this same string as the configured command and inside the log line they
        // expect, so both sides stay alike. The path is quoted because the folder's name may hold
        // spaces.
        return folder_.Helper("append \"" + folder_.NarrowFolder() + "\\" + file + "\" " + text);
    }
    // The action "command" appending "action" to acted.txt, after `delay` seconds.
    std::string CommandAction(int delay) const {
        // Has no comma at either end, so it can be the whole argument of Configuration, and a test
        // adds more members by appending text that begins with ", ".
        return "\"off_delay_seconds\": " + std::to_string(delay) +
               ", \"action\": \"command\", \"command\": " + Quoted(Append("acted.txt", "action"));
    }
    // Starts the service and waits until it runs.
    void StartService(const InstalledService& service) const {
        // A failed ASSERT returns from this helper only. The test is marked as failed, but its
        // body goes on after the call.
        ASSERT_TRUE(service.Start());
        ASSERT_TRUE(service.WaitForState(SERVICE_RUNNING));
    }
    // The state file once it holds `part`: it is written just after the log line.
    json KeptState(const std::string& part) const {
        // The file is written more than once around an action, so `part` must be text that the
        // wanted writing has and an earlier one lacks: "command_result", for example, is there
        // only after the command has ended.
        EXPECT_TRUE(folder_.WaitForContent(L"qvignition-service.state", part)) << part;
        return json::parse(folder_.Read(L"qvignition-service.state"), nullptr, false);
    }
    // For a folder that holds no state file beforehand, since the last check takes the file's
    // absence as proof. It also waits for a log line, so it does not fit a refusal that leaves no
    // log.
    void ExpectRefused(const InstalledService& service, DWORD exitCode) const {
        // A service that stops while it starts may make the start itself report a
        // failure (under load Wine answers 1359): what counts is how it ended.
        service.Start();
        // A service that was never started is in this state too, so the state alone proves little;
        // the two exit codes below show that it ran and refused.
        ASSERT_TRUE(service.WaitForState(SERVICE_STOPPED));
        const SERVICE_STATUS_PROCESS status = service.Query();
        EXPECT_EQ(status.dwWin32ExitCode, kServiceSpecificError);
        EXPECT_EQ(status.dwServiceSpecificExitCode, exitCode);
        EXPECT_TRUE(folder_.WaitForLog("stopped with exit code " + std::to_string(exitCode)));
        // Never acted on: no state was kept.
        EXPECT_FALSE(folder_.Exists(L"qvignition-service.state"));
    }

    // The sample profile KESTREL700 with serial 1: three inputs.
    CachedIdentity identity_{L"KESTREL700", L"1"};
    // Declared after identity_, so it is made after it and destroyed before it. A test's locals,
    // such as an InstalledService made from this folder, are destroyed earlier still.
    ServiceFolder folder_;
};

// --- Under the service control manager ---

TEST_F(ServiceTest, StartsRunsAndStopsUnderTheControlManager) {
    folder_.WriteConfiguration(
        Configuration("\"off_delay_seconds\": 3600, \"log_file\": \"ignition events.log\""));
    folder_.SetInputs(true, true, true);
    InstalledService service(folder_);
    StartService(service);
    const DWORD accepted =
        SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PRESHUTDOWN | SERVICE_ACCEPT_POWEREVENT;
    EXPECT_EQ(service.Query().dwControlsAccepted & accepted, accepted);
    const std::wstring logFile = L"ignition events.log";
    ASSERT_TRUE(folder_.WaitForContent(logFile, "input 2: on"));
    EventClient client;
    ASSERT_TRUE(client.connected());

    ASSERT_TRUE(service.Stop());
    // The last line before the pipe closes, and nothing after it.
    const json stopping = Event(client.WaitFor("\"stopping\""));
    EXPECT_EQ(stopping["why"], "stop");
    EXPECT_TRUE(stopping["time"].is_string());
    std::string after;
    EXPECT_FALSE(client.ReadLine(after)) << after;
    EXPECT_EQ(client.readError(), static_cast<DWORD>(ERROR_BROKEN_PIPE)) << "not closed";
    ASSERT_TRUE(service.WaitForState(SERVICE_STOPPED));
    EXPECT_EQ(service.Query().dwWin32ExitCode, 0u);
    ASSERT_TRUE(folder_.WaitForContent(logFile, " stopped\n"));
    // The configuration names the log, and the lines before it go there too.
    const std::string log = folder_.Read(logFile);
    EXPECT_LT(Position(log, "starting: qvignition-service 1.0.0 in " + folder_.NarrowFolder()),
              Position(log, "configuration: inputs any, off delay 3600 s, action shutdown"));
    EXPECT_LT(Position(log, "library ready: 3 ignition inputs"), Position(log, "input 2: on"));
    EXPECT_FALSE(folder_.Exists(L"qvignition-service.log"));
}

// The simulator's switches: the vehicle goes off, comes on again during the
// countdown, goes off again, and the command runs once the delay has run out.
TEST_F(ServiceTest, CountdownCancelAndTheCommandAfterTheDelayWithTheirEvents) {
    // The delay must be long enough for the test to see the countdown and switch an input on
    // before it runs out. Three seconds also give the second countdown several ticks to check.
    folder_.WriteConfiguration(Configuration(CommandAction(3)));
    folder_.SetInputs(true, true, false);
    InstalledService service(folder_);
    StartService(service);
    // Input 2 is the last of the three, so the first read has been handled by now. A client that
    // connects after it gets the known state in hello, and the first input lines do not shift the
    // positions checked below.
    ASSERT_TRUE(folder_.WaitForLog("input 2: off"));

    EventClient client;
    std::string line;
    ASSERT_TRUE(client.ReadLine(line));
    const json hello = Event(line);
    EXPECT_EQ(hello["event"], "hello");
    EXPECT_EQ(hello["vehicle"], "on");
    // Input 2 is off and the vehicle still counts as on: one input that is on is enough. Input 1
    // alone therefore cancels the countdown further down.
    EXPECT_EQ(hello["inputs"], json::array({"on", "on", "off"}));
    EXPECT_TRUE(hello["shutdown_at"].is_null());
    EXPECT_EQ(hello["version"], "1.0.0");

    // Two inputs change here, since input 2 was off already. That gives the two "input" events
    // before the first countdown.
    folder_.SetInputs(false, false, false);
    const json countdown = Event(client.WaitFor("\"countdown\""));
    EXPECT_EQ(countdown["seconds_left"], 3);
    EXPECT_TRUE(countdown["shutdown_at"].is_string());
    folder_.SetInputs(false, true, false);
    EXPECT_TRUE(Event(client.WaitFor("\"cancelled\""))["time"].is_string());
    EXPECT_FALSE(folder_.Exists(L"acted.txt"));

    folder_.SetInputs(false, false, false);
    const json action = Event(client.WaitFor("\"action\""));
    EXPECT_EQ(action["action"], "command");
    EXPECT_EQ(action["dry_run"], false);
    // The action's event comes before the command has ended. This log line carries the exit code,
    // so acted.txt is complete once it is there and can be read without a wait.
    ASSERT_TRUE(folder_.WaitForLog("action command \"" + Append("acted.txt", "action") +
                                   "\": exit code 0"));
    EXPECT_EQ(folder_.Read(L"acted.txt"), "action\n");
    EXPECT_TRUE(folder_.WaitForLog("countdown cancelled: the vehicle is on again"));

    // hello, two inputs going off, the countdown, input 1 on, the cancel,
    // input 1 off, the countdown again with its ticks down to the action.
    const std::vector<std::string> names = EventNames(client);
    // Eight names are fixed and the action ends the list, which makes nine at least. How many
    // ticks the second countdown sends depends on timing, so they are checked in the loop instead.
    ASSERT_GE(names.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 8),
              (std::vector<std::string>{"hello", "input", "input", "countdown", "input",
                                        "cancelled", "input", "countdown"}));
    EXPECT_EQ(names.back(), "action");
    // One more than the delay, so that a first tick of 3 passes; after that each tick must be
    // lower than the one before, as in 3, 2, 1. Index 7 is the second countdown's first event, and
    // the loop stops before the last entry, the action.
    int64_t secondsLeft = 4;
    for (size_t index = 7; index + 1 < names.size(); ++index) {
        const json tick = Event(client.lines()[index]);
        ASSERT_EQ(tick["event"], "countdown") << client.lines()[index];
        EXPECT_LT(tick["seconds_left"].get<int64_t>(), secondsLeft);
        secondsLeft = tick["seconds_left"];
    }
}

TEST_F(ServiceTest, BeforeActionCommandsRunInOrderAndOneThatOverrunsEndsWithItsChild) {
    // The second of three commands. It leaves a child process running and puts the child's id into
    // child.pid, which is read further down to see whether the child ended too.
    const std::string spawn = folder_.Helper("spawn \"" + folder_.NarrowFolder() + "\\child.pid\"");
    // The switches are not set here: the test counts on the inputs being off from the start, so
    // the countdown begins by itself. Of the commands, the first names no timeout, the second gets
    // 1 s and the third 30 s.
    folder_.WriteConfiguration(Configuration(
        CommandAction(1) + ", \"before_action\": [{\"command\": " +
        Quoted(Append("acted.txt", "first")) + "}, {\"command\": " + Quoted(spawn) +
        ", \"timeout_seconds\": 1}, {\"command\": " + Quoted(Append("acted.txt", "third")) +
        ", \"timeout_seconds\": 30}]"));
    InstalledService service(folder_);
    StartService(service);
    ASSERT_TRUE(folder_.WaitForLog("action command \"" + Append("acted.txt", "action") +
                                   "\": exit code 0"));
    // The order of the lines shows that each command ended before the next began. The second one's
    // timeout holds back neither the third nor the action.
    EXPECT_EQ(folder_.Read(L"acted.txt"), "first\nthird\naction\n");
    EXPECT_TRUE(folder_.WaitForLog("before-action command 2 \"" + spawn +
                                   "\" timed out after 1 s: it and every process it started "
                                   "were ended"));
    EXPECT_TRUE(ProcessEnds(std::stoul(folder_.Read(L"child.pid"))))
        << "the command's child runs on";

    // The action's event and log line come before the first command.
    const std::string log = folder_.Log();
    // The log holds the action's command in two lines, one when it is decided and one with its
    // exit code. The text includes the reason, so the position is that of the earlier one.
    EXPECT_LT(Position(log, "action command \"" + Append("acted.txt", "action") +
                                "\": the vehicle has been off for 1 s"),
              Position(log, "before-action command 1: running"));
    // Kept before the command runs, and again with its result.
    const json last = KeptState("\"command_result\"")["last_action"];
    EXPECT_EQ(last["action"], "command");
    ASSERT_EQ(last["before_action"].size(), 3u);
    EXPECT_EQ(last["before_action"][0]["exit_code"], 0);
    // Entries stand in the configured order and count from 0, while the log counts from 1: this is
    // "before-action command 2".
    EXPECT_EQ(last["before_action"][1]["result"], "timed out");
    EXPECT_EQ(last["command_result"]["exit_code"], 0);
}

TEST_F(ServiceTest, ACountdownResumesAfterARestartAndTheNextStartLogsTheAction) {
    // Five seconds leave time to see the countdown in the log and stop the service before it acts.
    folder_.WriteConfiguration(Configuration(CommandAction(5)));
    InstalledService service(folder_);
    StartService(service);
    ASSERT_TRUE(folder_.WaitForLog("vehicle off: countdown started"));
    ASSERT_TRUE(service.Stop());
    ASSERT_TRUE(service.WaitForState(SERVICE_STOPPED));
    // The service has stopped, so nothing writes the file any more and it is read without
    // KeptState's wait. This parse throws on bad text, which fails the test.
    const json kept = json::parse(folder_.Read(L"qvignition-service.state"));
    ASSERT_TRUE(kept["off_since"].is_string()) << kept;
    EXPECT_FALSE(folder_.Exists(L"acted.txt"));

    StartService(service);
    // The moment in the log must be the very text that was kept: the resumed countdown goes on
    // from the old off moment and does not begin a new one.
    ASSERT_TRUE(folder_.WaitForLog("countdown resumed: the vehicle has been off since " +
                                   kept["off_since"].get<std::string>()));
    ASSERT_TRUE(folder_.WaitForFile(L"acted.txt"));
    EXPECT_TRUE(folder_.WaitForLog("action command \"" + Append("acted.txt", "action") +
                                   "\": exit code 0"));
    const json state = KeptState("\"command_result\"");
    // Counted from the kept off moment, so the time the service was stopped is included and the
    // value cannot be below the delay of 5.
    EXPECT_GE(state["last_action"]["off_for_seconds"].get<int64_t>(), 5);
    // The action uses up the off moment. If it were still kept, the next start would take up the
    // same countdown again.
    EXPECT_TRUE(state["off_since"].is_null());

    ASSERT_TRUE(service.Stop());
    ASSERT_TRUE(service.WaitForState(SERVICE_STOPPED));
    // The third start has no countdown to resume and finds the last action in the state file,
    // which is where the time in the log line comes from.
    StartService(service);
    EXPECT_TRUE(folder_.WaitForLog("last action: command at " +
                                   state["last_action"]["time"].get<std::string>()));
}

// A stop never waits for a long before-action command: it ends the command,
// no action follows, and the kept countdown brings the action at the next start.
TEST_F(ServiceTest, AStopEndsARunningBeforeActionCommandAndTheActionComesAfterTheRestart) {
    // The command sleeps for 600 s and its timeout is 600 s as well, so neither its own end nor
    // the timeout can end it early. What ends it here is the stop.
    const std::string slow = folder_.Helper("sleep 600");
    folder_.WriteConfiguration(Configuration(CommandAction(1) +
                                             ", \"before_action\": [{\"command\": " + Quoted(slow) +
                                             ", \"timeout_seconds\": 600}]"));
    InstalledService service(folder_);
    StartService(service);
    // Once this line is there the 1 s delay is over and the action is under way, so the stop falls
    // between the decision and the action itself.
    ASSERT_TRUE(folder_.WaitForLog("before-action command 1: running " + slow));
    ASSERT_TRUE(service.Stop());
    ASSERT_TRUE(service.WaitForState(SERVICE_STOPPED));
    EXPECT_EQ(service.Query().dwWin32ExitCode, 0u);
    EXPECT_TRUE(folder_.WaitForLog(
        "before-action command 1 was ended: the service is stopping, so no action follows"));
    EXPECT_FALSE(folder_.Exists(L"acted.txt"));
    // Although the delay had run out, the off moment is kept, because the action did not happen.
    // It is what the restart below resumes from.
    EXPECT_TRUE(json::parse(folder_.Read(L"qvignition-service.state"))["off_since"].is_string());

    // Replaced while the service is stopped, so the next start reads it. Without the slow command
    // nothing stands between the resumed countdown and the action.
    folder_.WriteConfiguration(Configuration(CommandAction(1)));
    StartService(service);
    ASSERT_TRUE(folder_.WaitForLog("countdown resumed: "));
    EXPECT_TRUE(folder_.WaitForFile(L"acted.txt"));
}

// One text for the state file and the log line it must lead to. The text is a std::string because
// one case adds 64 KiB of padding to it at run time.
struct KeptStateCase {
    // Becomes the end of the test's name, so it may hold only letters, digits and underscores, and
    // no two cases may share it.
    const char* name;
    std::string state;     // the state file's text at the start
    const char* expected;  // the log line that says why the count starts afresh
};

// ServiceTest is already a ::testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class KeptStateTest : public ServiceTest, public ::testing::WithParamInterface<KeptStateCase> {};

// The action here is a real shutdown: under Wine the call returns and does nothing.
TEST_P(KeptStateTest, StartsTheCountAfreshAndShutsDown) {
    folder_.WriteConfiguration(Configuration("\"off_delay_seconds\": 1"));
    // Must be written before the service starts, since the kept off moment is taken up at the
    // start.
    folder_.Write(L"qvignition-service.state", GetParam().state);
    InstalledService service(folder_);
    StartService(service);
    ASSERT_TRUE(folder_.WaitForLog(GetParam().expected));
    ASSERT_TRUE(folder_.WaitForLog("vehicle off: countdown started, action shutdown at "));
    // The configuration names no grace, and 30 stands where the dry-run test's grace_seconds of 45
    // appears: it is the default. The "1 s" in the message is the configured delay.
    ASSERT_TRUE(folder_.WaitForLog(
        "action shutdown: calling InitiateSystemShutdownExW(NULL, \"qvignition: the ignition has "
        "been off for 1 s\", 30, TRUE, FALSE, 0x8006000c)"));
    EXPECT_EQ(service.Query().dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(folder_.Log().find("fault"), std::string::npos) << folder_.Log();
    const json last = KeptState("\"action\": \"shutdown\"")["last_action"];
    EXPECT_EQ(last["dry_run"], false);
}

// The unreadable text breaks off after a key, and only the end of its log line is compared, as the
// parser's words come before it. The long file is valid JSON, since spaces may follow the object,
// and 65536 of them plus the object exceed the limit: only the length can refuse it. Its moment in
// 2000 would show as a resumed countdown if it were taken up.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeptStateTest,
    ::testing::Values(
        KeptStateCase{"AMomentInTheFuture",
                      "{\"off_since\": \"2099-01-01T00:00:00.000Z\", \"last_action\": null}",
                      "the kept off moment 2099-01-01T00:00:00.000Z lies in the future (the clock "
                      "went back): the countdown starts afresh"},
        KeptStateCase{"AnUnreadableFile", "{\"off_since\": ", "): the countdown starts afresh"},
        // A countdown kept in a file beyond the limit is not taken up.
        KeptStateCase{"AFileBeyondTheLimit",
                      "{\"off_since\": \"2000-01-01T00:00:00.000Z\", \"last_action\": null}" +
                          std::string(64 * 1024, ' '),
                      " cannot be read (it is longer than 65536 bytes): the countdown starts "
                      "afresh"}),
    [](const auto& info) { return std::string(info.param.name); });

// A read that fails is unknown: it cancels a countdown, and it never acts, not
// even with no delay at all.
TEST_F(ServiceTest, FailedReadsCancelTheCountdownAndNeverAct) {
    folder_.WriteConfiguration(Configuration(CommandAction(2)));
    folder_.SetInputs(false, false, false);
    InstalledService service(folder_);
    StartService(service);
    EventClient client;
    // WaitFor returns the line it found, so an empty result means that the event did not come.
    ASSERT_TRUE(client.WaitFor("\"countdown\"").size() > 0);
    // Switched while the 2 s countdown is running, so the cancel must come from the failed reads;
    // the inputs themselves were last seen off.
    folder_.SetSimulator("read = fail");
    EXPECT_TRUE(Event(client.WaitFor("\"cancelled\""))["time"].is_string());
    EXPECT_TRUE(folder_.WaitForLog("countdown cancelled: the vehicle's state is unknown"));
    EXPECT_TRUE(folder_.WaitForLog("input 2: unknown"));
    // The kept off moment is gone with the countdown.
    EXPECT_TRUE(folder_.WaitForContent(L"qvignition-service.state", "\"off_since\": null"));
    EXPECT_FALSE(folder_.Exists(L"acted.txt"));
}

TEST_F(ServiceTest, FailedReadsNeverActEvenWithoutADelay) {
    folder_.WriteConfiguration(Configuration(CommandAction(0)));
    // Set before the start, so no good read comes first: the state is unknown from the beginning.
    folder_.SetSimulator("read = fail");
    InstalledService service(folder_);
    StartService(service);
    // The check for acted.txt means something only after a failed read has been handled. With a
    // delay of 0 an action would not be held back by time.
    ASSERT_TRUE(folder_.WaitForLog("input 2: unknown"));
    EXPECT_FALSE(folder_.Exists(L"acted.txt"));
    EventClient client;
    std::string line;
    ASSERT_TRUE(client.ReadLine(line));
    EXPECT_EQ(Event(line)["vehicle"], "unknown");

    // Readable again and off: with no delay, the action follows at once.
    folder_.SetInputs(false, false, false);
    // The action arriving also shows that failed reads do not end the polling: the same running
    // service picks up the new switches.
    EXPECT_TRUE(folder_.WaitForFile(L"acted.txt"));
}

TEST_F(ServiceTest, ALibraryThatCannotLoadOrInitialiseIsTriedAgainAndNeverActs) {
    // A second folder without QvGeneralIo.dll and without the profile, which are added one after
    // the other below. Each step thus meets the next fault in loading the library, until none is
    // left.
    const ServiceFolder bare(false, false);
    // The command is spelled out here because CommandAction would append to acted.txt in folder_,
    // and this service runs in `bare`.
    bare.WriteConfiguration(Configuration(
        "\"off_delay_seconds\": 0, \"action\": \"command\", "
        "\"command\": " +
        Quoted(bare.Helper("append \"" + bare.NarrowFolder() + "\\acted.txt\" action"))));
    InstalledService service(bare);
    ASSERT_TRUE(service.Start());
    // The service reports that it runs although the library is not loaded: the fault does not end
    // it, and it tries again while running.
    ASSERT_TRUE(service.WaitForState(SERVICE_RUNNING));
    ASSERT_TRUE(bare.WaitForLog("fault: QvGeneralIo.dll, which qvignition.dll imports, is not in " +
                                bare.NarrowFolder() + " (looked at " + bare.NarrowFolder() +
                                "\\QvGeneralIo.dll): "));
    EXPECT_TRUE(bare.WaitForLog("; trying again every 5 s, nothing acts meanwhile"));

    bare.AddGeneralIo();
    // Only the missing DLL was added, so this new fault shows both that the library was tried
    // again and that the load now gets as far as the profile.
    ASSERT_TRUE(bare.WaitForLog(
        "fault: the library cannot be initialised: step 5 (profile file) fails: it cannot be "
        "opened; the library prints \"Error opening " +
        bare.NarrowFolder() + "\\QvignitionProfile\\QvignitionProfile[KESTREL700].json!\""));
    EXPECT_FALSE(bare.Exists(L"acted.txt"));

    bare.AddProfile();
    ASSERT_TRUE(bare.WaitForLog("library ready: 3 ignition inputs"));
    EXPECT_TRUE(bare.WaitForFile(L"acted.txt"));
    EXPECT_TRUE(bare.WaitForLog("fault: QvGeneralIo.dll", 1));
    // The count of 2 asks for a second such line, and 0ms looks only at what is there already
    // instead of waiting for something that should not come.
    EXPECT_FALSE(bare.WaitForLog("fault: QvGeneralIo.dll", 2, 0ms)) << "a fault said twice";
}

TEST_F(ServiceTest, WatchedInputsBeyondTheCountAreSaidAndNeverAct) {
    // Input 0 exists and is off, and there is no delay, so watching it alone would act at once.
    // The missing input 7 makes the whole vehicle state unknown instead.
    folder_.WriteConfiguration(Configuration(CommandAction(0) + ", \"inputs\": [0, 7]"));
    InstalledService service(folder_);
    StartService(service);
    ASSERT_TRUE(folder_.WaitForLog(
        "cannot watch input 7: the board has 3 inputs (0 to 2); no action is taken"));
    EventClient client;
    std::string line;
    ASSERT_TRUE(client.ReadLine(line));
    EXPECT_EQ(Event(line)["vehicle"], "unknown");
    EXPECT_FALSE(folder_.Exists(L"acted.txt"));
}

TEST_F(ServiceTest, AConfigurationWithFaultsIsRefusedWithTheirPlaces) {
    folder_.WriteConfiguration(
        "{\n"
        "  \"off_delay_seconds\": -5,\n"
        "  \"action\": \"command\",\n"
        "  \"comand\": \"shutdown /s\"\n"
        "}\n");
    InstalledService service(folder_);
    ExpectRefused(service, kConfigurationRefused);
    const std::string place =
        "configuration " + folder_.NarrowFolder() + "\\qvignition-service.json: ";
    EXPECT_TRUE(folder_.WaitForLog(place + "line 2, column 24: "));
    EXPECT_TRUE(folder_.WaitForLog(place + "line 4, column 3: "));
    EXPECT_TRUE(folder_.WaitForLog("refused: the configuration has "));
}

TEST_F(ServiceTest, AtMostAHundredFaultsAreLogged) {
    std::string text = "{\n";
    for (int key = 0; key < 150; ++key) text += "  \"key" + std::to_string(key) + "\": 0,\n";
    folder_.WriteConfiguration(text + "  \"dry_run\": true\n}\n");
    InstalledService service(folder_);
    ExpectRefused(service, kConfigurationRefused);
    const std::string place =
        "configuration " + folder_.NarrowFolder() + "\\qvignition-service.json: ";
    EXPECT_TRUE(folder_.WaitForLog(place + "line 101, column 3: unknown key \"key99\""));
    EXPECT_TRUE(folder_.WaitForLog("... and 50 more faults"));
    EXPECT_TRUE(folder_.WaitForLog("refused: the configuration has 150 faults"));
    // key100 is the 101st fault, the first that must be counted but not named.
    EXPECT_EQ(folder_.Log().find("key100"), std::string::npos) << "a fault beyond the first 100";
}

// Refused as a whole without being parsed: the text would be clean.
TEST_F(ServiceTest, AConfigurationBeyondTheLimitIsRefusedUnread) {
    // 1 << 20 is 1048576 spaces, and the two braces make the file two bytes longer than the limit.
    folder_.WriteConfiguration("{" + std::string(1 << 20, ' ') + "}");
    InstalledService service(folder_);
    ExpectRefused(service, kConfigurationRefused);
    EXPECT_TRUE(
        folder_.WaitForLog("configuration " + folder_.NarrowFolder() +
                           "\\qvignition-service.json: the configuration is longer than "
                           "1048576 bytes (1 MB), far beyond any real one: it is not read"));
    // The semicolon belongs to the check: it ends the singular "fault", so a larger count with
    // "faults" would not match.
    EXPECT_TRUE(folder_.WaitForLog("refused: the configuration has 1 fault;"));
}

// Each object that the service loads, reads, runs or writes, made writable for
// Everyone: the service names it and stops before anything acts.
struct UnsafeObject {
    // Ends the test's name, so the same rule as for the state cases holds: letters, digits and
    // underscores, each name once.
    const char* name;
    const wchar_t* path;  // in the service's folder; "" for the folder itself
    const char* object;   // how the refusal names it, before its path
    // Appended directly after kScript, so it is either empty or begins with ", ".
    const char* members;  // more configuration
    bool folder;          // a folder, so its own rights are a folder's
};

// Two layers of escaping: the four backslashes are two in the JSON text and one in the command,
// scripts\save.cmd. The path is relative, and the file is in the service's folder.
constexpr char kScript[] = "\"before_action\": [{\"command\": \"scripts\\\\save.cmd\"}]";

class UnsafeObjectTest : public ServiceTest, public ::testing::WithParamInterface<UnsafeObject> {
  protected:
    // Everything that a case may open up has to exist before its rights can be changed, so each
    // case gets the whole set. The state file's "{}" is a known text: the test compares it at the
    // end to see that nothing was written over it.
    void SetUp() override {
        MakeFolders(folder_.Path(L"scripts"));
        MakeFolders(folder_.Path(L"logs"));
        folder_.Write(L"scripts\\save.cmd", "@echo saved\r\n");
        folder_.Write(L"qvignition-service.state", "{}");
        folder_.Write(L"qvignition-service.log", "");
    }
};

TEST_P(UnsafeObjectTest, IsRefusedByNameBeforeAnythingActs) {
    const UnsafeObject& test = GetParam();
    // With no delay, and the inputs off from the start, the command would run at once if the
    // service went on. That gives the missing acted.txt its meaning.
    folder_.WriteConfiguration(Configuration(CommandAction(0) + ", " + kScript + test.members));
    const std::wstring path = *test.path ? folder_.Path(test.path) : folder_.folder();
    // Last before the start, because the configuration file is itself one of the cases and has to
    // be there first.
    LetEveryoneWrite(path);
    const ProgramResult result = folder_.Start({"--console"})->Wait();
    EXPECT_EQ(result.exitCode, kUnsafeAccess) << result.output;
    // The same access bits have other names on a folder: writing data is adding a file, appending
    // is adding a subfolder. A folder has one right more in the list, deleting what is in it.
    const std::string rights =
        test.folder ? "add a file, add a subfolder, write extended attributes, delete what is in "
                      "it, write attributes, delete"
                    : "write data, append data, write extended attributes, write attributes, "
                      "delete";
    EXPECT_NE(result.output.find(std::string("refused: ") + test.object + " " + Narrow(path) +
                                 ": Everyone (S-1-1-0) may change it (" + rights + ")"),
              std::string::npos)
        << result.output;
    EXPECT_FALSE(folder_.Exists(L"acted.txt"));
    EXPECT_EQ(folder_.Read(L"qvignition-service.state"), "{}");
}

// In the LogFolder case logs\service.log does not exist yet, so it is the folder that must be
// refused. Several cases share an object's name, such as "the file"; the path after it tells them
// apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnsafeObjectTest,
    ::testing::Values(
        UnsafeObject{"Folder", L"", "the service folder", "", true},
        UnsafeObject{"Program", L"qvignition-service.exe", "the service program", "", false},
        UnsafeObject{"Configuration", L"qvignition-service.json", "the file", "", false},
        UnsafeObject{"StateFile", L"qvignition-service.state", "the file", "", false},
        UnsafeObject{"Library", L"qvignition.dll", "the library", "", false},
        UnsafeObject{"GeneralIo", L"QvGeneralIo.dll", "the library", "", false},
        UnsafeObject{"ProfileFolder", L"QvignitionProfile", "the profile folder", "", true},
        UnsafeObject{"Profile", L"QvignitionProfile\\QvignitionProfile[KESTREL700].json",
                     "the profile", "", false},
        UnsafeObject{"LogFile", L"qvignition-service.log", "the log file", "", false},
        UnsafeObject{"LogFolder", L"logs", "the log's folder",
                     ", \"log_file\": \"logs\\\\service.log\"", true},
        UnsafeObject{"CommandFile", L"scripts\\save.cmd",
                     "the file that before-action command 1 runs", "", false},
        UnsafeObject{"CommandFolder", L"scripts", "the folder of before-action command 1", "",
                     true}),
    [](const auto& info) { return std::string(info.param.name); });

// A bare command name runs the first file of its name on the search path, so
// a folder there that others may add a file to is refused, before any is there.
TEST_F(ServiceTest, ABareCommandNameWithAFolderOnItsSearchPathOthersMayChangeIsRefused) {
    MakeFolders(folder_.Path(L"open"));
    LetEveryoneWrite(folder_.Path(L"open"));
    // 32768 holds the longest value that Windows allows, 32767 characters, and its terminator.
    // GetEnvironmentVariableW returns the length without the terminator, so the resize leaves just
    // the value.
    std::wstring path(32768, L'\0');
    path.resize(GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size())));
    // The service started from here inherits the changed PATH; this test's later ones do not.
    SetEnvironmentVariableW(L"PATH", (folder_.Path(L"open") + L";" + path).c_str());
    // The name has no folder, so it has to be looked up on the search path. No file of that name
    // is put into the open folder: its rights alone are the reason for the refusal.
    folder_.WriteConfiguration(Configuration("\"before_action\": [{\"command\": \"save-trip\"}]"));
    const ProgramResult result = folder_.Start({"--console"})->Wait();
    // Put back as soon as the process has ended and before the checks, so no later return from
    // this test could leave the changed PATH behind.
    SetEnvironmentVariableW(L"PATH", path.c_str());
    EXPECT_EQ(result.exitCode, kUnsafeAccess) << result.output;
    EXPECT_NE(
        result.output.find("refused: a folder on the search path of before-action command "
                           "1 " +
                           Narrow(folder_.Path(L"open")) + ": Everyone (S-1-1-0) may change it"),
        std::string::npos)
        << result.output;
}

// Whoever may write the identity cache picks the profile, so the service
// refuses a cache that others may change before it loads the library.
TEST_F(ServiceTest, AnIdentityCacheOthersMayChangeIsRefused) {
    folder_.WriteConfiguration(Configuration(CommandAction(0)));
    // Administrators own the key; they and the system have full access, which subkeys inherit.
    // Everyone gets 0x2, the right to set a value, and that is the one right the refusal must
    // name.
    SetIdentityCacheAccess(L"O:BAD:(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;;0x2;;;WD)");
    const ProgramResult result = folder_.Start({"--console"})->Wait();
    EXPECT_EQ(result.exitCode, kUnsafeAccess) << result.output;
    EXPECT_NE(result.output.find("refused: the board identity cache "
                                 "HKEY_LOCAL_MACHINE\\SOFTWARE\\VELK (64-bit view): Everyone "
                                 "(S-1-1-0) may change it (set a value)"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("library ready"), std::string::npos) << result.output;
    EXPECT_FALSE(folder_.Exists(L"acted.txt"));
}

// A refused folder gets no log of the service's: the refusal goes to the
// console and the event log only. Under the service control manager the
// service ends with its own exit code 4.
TEST_F(ServiceTest, AFolderOthersMayChangeGetsNoLogAndTheServiceEndsWithItsCode) {
    folder_.WriteConfiguration(Configuration(CommandAction(0)));
    LetEveryoneWrite(folder_.folder());
    InstalledService service(folder_);
    // The result is not checked, for the reason given in ExpectRefused. That helper cannot be used
    // here, as it waits for a line in the log that must not exist.
    service.Start();
    ASSERT_TRUE(service.WaitForState(SERVICE_STOPPED));
    EXPECT_EQ(service.Query().dwWin32ExitCode, kServiceSpecificError);
    EXPECT_EQ(service.Query().dwServiceSpecificExitCode, kUnsafeAccess);
    EXPECT_FALSE(folder_.Exists(L"qvignition-service.log"));
    EXPECT_FALSE(folder_.Exists(L"acted.txt"));
}

// A command whose file others may change by the time it is due is not run,
// and the action follows as for a command that did not start. Its access list
// changes after the countdown began, while the file is held: the check when
// it is due, on the handles held, finds it.
TEST_F(ServiceTest, ACommandFileChangedAfterTheStartIsNotRunWhenDue) {
    MakeFolders(folder_.Path(L"scripts"));
    folder_.Write(L"scripts\\save.cmd", "@echo saved>>\"%~dp0saved.txt\"\r\n");
    folder_.WriteConfiguration(Configuration(CommandAction(2) + ", " + kScript));
    const auto console = folder_.Start({"--console"});
    ASSERT_TRUE(console->WaitForLines("countdown", 1)) << console->Output();
    KeptState("\"off_since\": \"");
    LetEveryoneWrite(folder_.Path(L"scripts\\save.cmd"));
    ASSERT_TRUE(folder_.WaitForFile(L"acted.txt")) << console->Output();
    EXPECT_FALSE(folder_.Exists(L"scripts\\saved.txt"));
    EXPECT_TRUE(folder_.WaitForLog("refused: the file that before-action command 1 runs " +
                                   folder_.NarrowFolder() + "\\scripts\\save.cmd: Everyone"));
    EXPECT_EQ(KeptState("\"not started\"")["last_action"]["before_action"][0]["result"],
              "not started");
}

// From a countdown's beginning to its end the file a command runs and its
// folder are held: nobody, an administrator included, can write, replace or
// delete them before the command runs. The countdown's end lets them go.
TEST_F(ServiceTest, ACommandsFileIsHeldFromTheCountdownsBeginningToItsEnd) {
    MakeFolders(folder_.Path(L"scripts"));
    folder_.Write(L"scripts\\save.cmd", "@echo saved\r\n");
    folder_.Write(L"update.cmd", "@echo updated\r\n");
    const std::wstring file = folder_.Path(L"scripts\\save.cmd");
    const std::wstring update = folder_.Path(L"update.cmd");
    const auto openForWriting = [&] {
        const tools::UniqueHandle opened(CreateFileW(
            file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, 0, nullptr));
        return static_cast<bool>(opened);
    };
    // Each fails as Windows fails it on a file open elsewhere: a rename onto it
    // is denied, the rest are sharing violations.
    struct Change {
        const char* name;
        std::function<bool()> attempt;
        DWORD error;
    };
    const Change changes[] = {
        {"written", openForWriting, ERROR_SHARING_VIOLATION},
        {"replaced",
         [&] { return MoveFileExW(update.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING) != 0; },
         ERROR_ACCESS_DENIED},
        {"deleted", [&] { return DeleteFileW(file.c_str()) != 0; }, ERROR_SHARING_VIOLATION},
        {"its folder renamed",
         [&] {
             return MoveFileExW(folder_.Path(L"scripts").c_str(), folder_.Path(L"moved").c_str(),
                                0) != 0;
         },
         ERROR_SHARING_VIOLATION},
    };
    folder_.WriteConfiguration(Configuration(CommandAction(600) + ", " + kScript));
    folder_.SetInputs(true, false, false);
    const auto console = folder_.Start({"--console"});
    ASSERT_TRUE(console->WaitForLines("input 0: on", 1)) << console->Output();
    EXPECT_TRUE(openForWriting()) << "held before the countdown began";

    folder_.SetInputs(false, false, false);
    KeptState("\"off_since\": \"");
    for (const Change& change : changes) {
        EXPECT_FALSE(change.attempt()) << change.name << " during the countdown";
        EXPECT_EQ(GetLastError(), change.error) << change.name;
    }
    EXPECT_EQ(folder_.Read(L"scripts\\save.cmd"), "@echo saved\n");

    folder_.SetInputs(true, false, false);
    KeptState("\"off_since\": null");
    EXPECT_TRUE(openForWriting()) << "still held after the countdown was cancelled";
}

// A command's file that others may change since the start is found as the
// countdown begins, and logged then, long before the action is due.
TEST_F(ServiceTest, ACommandsFileOthersMayChangeIsLoggedAsTheCountdownBegins) {
    MakeFolders(folder_.Path(L"scripts"));
    folder_.Write(L"scripts\\save.cmd", "@echo saved\r\n");
    folder_.WriteConfiguration(Configuration(CommandAction(600) + ", " + kScript));
    folder_.SetInputs(true, false, false);
    const auto console = folder_.Start({"--console"});
    ASSERT_TRUE(console->WaitForLines("input 0: on", 1)) << console->Output();
    LetEveryoneWrite(folder_.Path(L"scripts\\save.cmd"));

    folder_.SetInputs(false, false, false);
    const std::string refusal = "refused: the file that before-action command 1 runs " +
                                folder_.NarrowFolder() + "\\scripts\\save.cmd: Everyone";
    ASSERT_TRUE(console->WaitForLines(refusal, 1)) << console->Output();
    const std::string output = console->Output();
    EXPECT_LT(Position(output, "vehicle off: countdown started"), Position(output, refusal));
    EXPECT_EQ(output.find("the vehicle has been off for"), std::string::npos) << output;
}

TEST_F(ServiceTest, TwoClientsGetEveryLineAndOneThatNeverReadsIsDisconnected) {
    // Every switch-off starts a countdown, and the delay of an hour keeps it from ever running out
    // during the rounds.
    folder_.WriteConfiguration(Configuration("\"off_delay_seconds\": 3600"));
    folder_.SetInputs(true, true, true);
    InstalledService service(folder_);
    StartService(service);
    ASSERT_TRUE(folder_.WaitForLog("input 2: on"));
    EventClient first;
    EventClient second;
    // Opened third, which makes it "event client 3" in the log line below. Nothing reads from it
    // until the service has given it up.
    EventClient stalled;
    for (EventClient* client : {&first, &second}) ASSERT_TRUE(client->WaitFor("hello").size() > 0);
    // Each switch-off and back gives input, countdown and cancel lines.
    for (int round = 0; round < 200 && !folder_.WaitForLog("stopped reading", 1, 0ms); ++round) {
        folder_.SetInputs(false, false, false);
        // Waiting for both clients in each half of a round keeps them reading, so they do not fall
        // behind like the stalled one, and makes sure the service saw the switch before it changes
        // again.
        for (EventClient* client : {&first, &second})
            ASSERT_TRUE(client->WaitFor("\"countdown\"").size() > 0);
        folder_.SetInputs(true, true, true);
        for (EventClient* client : {&first, &second})
            ASSERT_TRUE(client->WaitFor("\"cancelled\"").size() > 0);
    }
    ASSERT_TRUE(folder_.WaitForLog(
        "event client 3 stopped reading: its lines are dropped and it is disconnected"));
    // Both have read up to the same "cancelled" line, so their lists must match line for line.
    EXPECT_EQ(first.lines(), second.lines());
    std::string line;
    // Lines that reached the pipe before the disconnection may still be readable. The loop uses
    // them up, and the error after them tells a disconnection from a wait that merely ran out.
    while (stalled.ReadLine(line, 2s)) {
    }
    EXPECT_EQ(stalled.readError(), static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));
    EXPECT_EQ(service.Query().dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
}

// --- In a console ---

TEST_F(ServiceTest, ADryRunInAConsoleLogsTheCallInsteadOfMakingIt) {
    folder_.WriteConfiguration(Configuration("\"off_delay_seconds\": 1, \"grace_seconds\": 45"));
    const auto console = folder_.Start({"--console", "--dry-run"});
    // 45 is the configured grace, in the place where the default 30 stands in the real call.
    const std::string call =
        "dry run: action shutdown would call InitiateSystemShutdownExW(NULL, \"qvignition: the "
        "ignition has been off for 1 s\", 45, TRUE, FALSE, 0x8006000c)";
    ASSERT_TRUE(console->WaitForLines(call, 1)) << console->Output();
    EXPECT_NE(console->Output().find("starting: qvignition-service 1.0.0 in " +
                                     folder_.NarrowFolder() + ", in a console, dry run"),
              std::string::npos);
    EXPECT_TRUE(folder_.WaitForLog(call));
    EXPECT_EQ(KeptState("\"dry_run\"")["last_action"]["dry_run"], true);
    // The real call is logged with "calling" and the dry run with "would call", so this text would
    // appear only if the call had been made.
    EXPECT_EQ(folder_.Log().find("calling InitiateSystemShutdownExW"), std::string::npos);
}

TEST_F(ServiceTest, ADryRunFromTheConfigurationRunsNoCommandAndSaysSoOnThePipe) {
    // No --dry-run is given below, so the setting in the file must be enough by itself.
    folder_.WriteConfiguration(Configuration(CommandAction(1) + ", \"dry_run\": true"));
    const auto console = folder_.Start({"--console"});
    EventClient client;
    const json action = Event(client.WaitFor("\"action\""));
    EXPECT_EQ(action["dry_run"], true);
    ASSERT_TRUE(console->WaitForLines("dry run: action command would call ", 1))
        << console->Output();
    EXPECT_FALSE(folder_.Exists(L"acted.txt"));
}

// --- Holds, the abort and the last run, with the real pipes ---

constexpr wchar_t kControlPipe[] = L"\\\\.\\pipe\\qvignition-control";
// The line end is left out because Ask adds it. 600 s is far beyond the 1 s delays used with it,
// so a hold that ends soon was ended by a release or a disconnection, not by its time.
constexpr char kHoldRequest[] =
    "{\"request\":\"hold\",\"reason\":\"uploading the trip log\",\"seconds\":600}";

// A client of the control pipe, as an application opens it.
std::unique_ptr<EventClient> ControlClient() {
    // FILE_WRITE_DATA rather than GENERIC_WRITE, which would also ask for FILE_APPEND_DATA. On a
    // pipe that bit is the right to create further instances, which a client does not need.
    return std::make_unique<EventClient>(kControlPipe, std::chrono::seconds(30),
                                         GENERIC_READ | FILE_WRITE_DATA);
}

// Writes the line `request` and reads its reply.
json Ask(EventClient& client, const std::string& request) {
    // One request, one reply line: the reply is read before the next request is written, so the
    // two cannot get out of step on a connection. If no reply comes the text is empty and the
    // result is a discarded value.
    std::string reply;
    EXPECT_TRUE(client.Write(request + "\n")) << request;
    EXPECT_TRUE(client.ReadLine(reply)) << request;
    return json::parse(reply, nullptr, false);
}

TEST_F(ServiceTest, AHoldKeepsTheActionWaitingUntilItIsReleased) {
    folder_.WriteConfiguration(Configuration(CommandAction(1)));
    // The vehicle stays on until the hold is in place; otherwise the 1 s countdown could act
    // before the request is made.
    folder_.SetInputs(true, true, true);
    const auto console = folder_.Start({"--console"});
    EventClient events;
    const auto control = ControlClient();
    ASSERT_TRUE(control->connected());
    const json held = Ask(*control, kHoldRequest);
    ASSERT_EQ(held["reply"], "held") << held;
    const json made = Event(events.WaitFor("\"hold\""));
    EXPECT_EQ(made["id"], held["id"]);
    EXPECT_EQ(made["reason"], "uploading the trip log");
    EXPECT_EQ(made["until"], held["until"]);
    EXPECT_TRUE(made["by"].is_string()) << made;

    folder_.SetInputs(false, false, false);
    // This event comes once the delay has run out and the action would be due, so the missing
    // acted.txt below is the hold's doing.
    const json waiting = Event(events.WaitFor("\"held\""));
    EXPECT_EQ(waiting["reasons"], json::array({"uploading the trip log"}));
    ASSERT_TRUE(folder_.WaitForLog("the action waits for 1 hold"));
    EXPECT_FALSE(folder_.Exists(L"acted.txt"));
    // Who holds, from the pipe's client: this test's own process.
    EXPECT_TRUE(folder_.WaitForLog("(process " + std::to_string(GetCurrentProcessId()) + " "))
        << folder_.Log();

    // dump writes the id back exactly as it was received, so the test need not know its type.
    const json released =
        Ask(*control, "{\"request\":\"release\",\"id\":" + held["id"].dump() + "}");
    EXPECT_EQ(released, json::parse("{\"reply\":\"released\",\"id\":" + held["id"].dump() + "}"));
    EXPECT_EQ(Event(events.WaitFor("\"released\""))["why"], "released");
    EXPECT_TRUE(folder_.WaitForFile(L"acted.txt"));
    EXPECT_EQ(Event(events.WaitFor("\"acted\""))["outcome"], "ok");
}

TEST_F(ServiceTest, AHoldEndsWhenTheProcessThatMadeItEnds) {
    folder_.WriteConfiguration(Configuration(CommandAction(1)));
    folder_.SetInputs(true, true, true);
    const auto console = folder_.Start({"--console"});
    EventClient events;
    // The hold has to belong to a process that can be ended, so the helper program makes it and
    // keeps the connection, not this test.
    auto holder = std::make_unique<RunningProgram>(
        folder_.Path(L"service_helper.exe"),
        std::vector<std::string>{"control", "\\\\.\\pipe\\qvignition-control", kHoldRequest});
    // The hold must be in force before the inputs go off. The helper runs on its own, and the
    // event is the sign that its request was taken.
    ASSERT_TRUE(events.WaitFor("\"hold\"").size() > 0);
    folder_.SetInputs(false, false, false);
    ASSERT_TRUE(events.WaitFor("\"held\"").size() > 0);
    EXPECT_FALSE(folder_.Exists(L"acted.txt"));
    holder.reset();  // ended as a crash would end it
    EXPECT_EQ(Event(events.WaitFor("\"released\""))["why"], "disconnected");
    EXPECT_TRUE(folder_.WaitForFile(L"acted.txt"));
}

// Every malformed request is answered refused with why, and the connection
// stays open for the next; the 65th connection is refused and closed.
TEST_F(ServiceTest, TheControlPipeRefusesWhatItCannotTakeAndItsSixtyFifthClient) {
    folder_.WriteConfiguration(Configuration(CommandAction(3600)));
    const auto console = folder_.Start({"--console"});
    const auto control = ControlClient();
    ASSERT_TRUE(control->connected());
    const struct {
        std::string line;
        const char* why;
    } refused[] = {
        {"not json", "the line is not valid JSON"},
        {"[1]", "a request must be a JSON object"},
        {"{\"request\":\"reboot\"}",
         "unknown request \"reboot\" (the requests are hold and release)"},
        {"{\"request\":\"hold\",\"seconds\":60}", "a hold needs a reason"},
        {"{\"request\":\"hold\",\"reason\":\"x\"}", "a hold needs seconds"},
        {"{\"request\":\"hold\",\"reason\":\"x\",\"seconds\":0}",
         "seconds must be an integer from 1 to 86400"},
        {"{\"request\":\"hold\",\"reason\":\"a\\tb\",\"seconds\":5}",
         "reason must hold no control characters"},
        {"{\"request\":\"hold\",\"reason\":\"a\xE2\x80\xAE"
         "b\",\"seconds\":5}",
         "reason must hold no marks that change the direction of text, but holds U+202E"},
        {std::string("{\"request\":\"status\"}\0junk", 25),
         "only white space may follow the request's JSON object, but a NUL character follows it"},
        {"{\"request\":\"hold\",\"request\":\"release\",\"id\":1}",
         "field \"request\" appears twice in one object (give each field once)"},
        {"{\"request\":\"release\",\"id\":99}", "no hold 99 is active"},
        {"{\"request\":\"hold\",\"reason\":\"" + std::string(5000, 'x') + "\"}",
         "the line is longer than 4096 bytes"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(Ask(*control, c.line), json({{"reply", "refused"}, {"why", c.why}}))
            << c.line.substr(0, 80);
    }
    EXPECT_EQ(Ask(*control, kHoldRequest)["reply"], "held");

    std::vector<std::unique_ptr<EventClient>> clients;
    for (int i = 1; i < 64; ++i) {
        clients.push_back(ControlClient());
        ASSERT_TRUE(clients.back()->connected()) << i;
    }
    const auto extra = ControlClient();
    ASSERT_TRUE(extra->connected());
    std::string line;
    ASSERT_TRUE(extra->ReadLine(line));
    EXPECT_EQ(Event(line)["reply"], "refused") << line;
    // The service closes it: the read ends on the closed pipe, not on a timeout.
    EXPECT_FALSE(extra->ReadLine(line)) << line;
    EXPECT_EQ(extra->readError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
}

TEST_F(ServiceTest, TheVehicleBackDuringAShutdownsGraceAbortsIt) {
    // Wine's shutdown call does nothing, so the real calls run.
    folder_.WriteConfiguration(Configuration("\"off_delay_seconds\": 1, \"grace_seconds\": 60"));
    folder_.SetInputs(true, true, true);
    const auto console = folder_.Start({"--console"});
    EventClient events;
    // The service must have seen the vehicle on before it goes off, so that the switch-off below
    // is a change it notices.
    ASSERT_TRUE(folder_.WaitForLog("input 0: on"));
    folder_.SetInputs(false, false, false);
    const json acted = Event(events.WaitFor("\"acted\""));
    EXPECT_EQ(acted["action"], "shutdown");
    EXPECT_EQ(acted["outcome"], "ok") << acted;
    folder_.SetInputs(true, false, false);
    EXPECT_TRUE(Event(events.WaitFor("\"aborted\""))["time"].is_string());
    EXPECT_TRUE(folder_.WaitForLog("shutdown aborted: the vehicle is on again"));
    EXPECT_TRUE(KeptState("aborted_at")["last_action"]["aborted_at"].is_string());
    // Armed again: the next switch-off counts down.
    folder_.SetInputs(false, false, false);
    // The first switch-off already logged this line once, so the second occurrence is the one that
    // proves a new countdown.
    EXPECT_TRUE(folder_.WaitForLog("vehicle off: countdown started", 2));
}

// The service ended (as a crash ends it) while the action waited for a hold:
// the next start resumes the wait with the budget it had, so the hold asked
// again gets none of its own, and the action waits for it until its release.
TEST_F(ServiceTest, ARestartDuringTheWaitForHoldsKeepsItsBudget) {
    folder_.WriteConfiguration(Configuration(CommandAction(1) + ", \"max_hold_seconds\": 600"));
    folder_.SetInputs(true, true, true);
    auto console = folder_.Start({"--console"});
    std::string budget;
    {
        const auto control = ControlClient();
        ASSERT_TRUE(control->connected());
        ASSERT_EQ(Ask(*control, kHoldRequest)["reply"], "held");
        folder_.SetInputs(false, false, false);
        ASSERT_TRUE(folder_.WaitForLog("the action waits for 1 hold"));
        const json kept = KeptState("\"waiting_for_holds\": true");
        ASSERT_TRUE(kept["budget_until"].is_string()) << kept;
        budget = kept["budget_until"].get<std::string>();
        console.reset();  // terminated, its pipes with it
    }
    console = folder_.Start({"--console"});
    ASSERT_TRUE(folder_.WaitForLog("the wait for holds resumes after the restart: "));
    // Asked again at once, well within the time the wait gives its holders.
    const auto control = ControlClient();
    const json held = Ask(*control, kHoldRequest);
    ASSERT_EQ(held["reply"], "held") << held;
    EXPECT_NE(folder_.Log().find("and until " + budget + " at the latest"), std::string::npos)
        << folder_.Log();
    EventClient events;
    std::string hello;
    ASSERT_TRUE(events.ReadLine(hello));
    EXPECT_EQ(Event(hello)["phase"], "waiting for holds") << hello;
    EXPECT_EQ(Event(hello)["budget_until"], budget) << hello;
    EXPECT_EQ(Event(hello)["holds"].size(), 1u) << hello;
    EXPECT_EQ(KeptState("\"waiting_for_holds\": true")["budget_until"], budget);
    EXPECT_FALSE(folder_.Exists(L"acted.txt"));
    Ask(*control, "{\"request\":\"release\",\"id\":" + held["id"].dump() + "}");
    EXPECT_TRUE(folder_.WaitForFile(L"acted.txt"));
    EXPECT_TRUE(folder_.WaitForLog("no hold is active any more: the action follows"));
}

// The service ended during the shutdown's grace: the next start in the same
// boot is still shutting down, refuses holds, and aborts the shutdown when the
// vehicle comes back (Wine's shutdown call does nothing, so the real calls run).
TEST_F(ServiceTest, ARestartDuringTheShutdownsGraceStillAbortsIt) {
    folder_.WriteConfiguration(Configuration("\"off_delay_seconds\": 1, \"grace_seconds\": 60"));
    folder_.SetInputs(true, true, true);
    auto console = folder_.Start({"--console"});
    ASSERT_TRUE(folder_.WaitForLog("input 0: on"));
    folder_.SetInputs(false, false, false);
    const json kept = KeptState("\"grace_until\"");
    EXPECT_TRUE(kept["shutdown"]["since"].is_string()) << kept;
    console.reset();  // terminated
    console = folder_.Start({"--console"});
    ASSERT_TRUE(folder_.WaitForLog("the previous run ended without a stop in this boot"));
    const auto control = ControlClient();
    EXPECT_EQ(Ask(*control, kHoldRequest),
              json({{"reply", "refused"}, {"why", "the PC is shutting down"}}));
    folder_.SetInputs(true, false, false);
    EXPECT_TRUE(
        folder_.WaitForLog("the vehicle is on again during the shutdown's grace: aborting"));
    EXPECT_TRUE(folder_.WaitForLog("shutdown aborted: the vehicle is on again"));
    const json aborted = KeptState("aborted_at");
    EXPECT_FALSE(aborted.contains("shutdown")) << aborted;
}

TEST_F(ServiceTest, TheNextStartTellsThatTheServiceWasKilledMidCountdown) {
    folder_.WriteConfiguration(Configuration(CommandAction(3600)));
    folder_.SetInputs(false, false, false);
    auto console = folder_.Start({"--console"});
    ASSERT_TRUE(folder_.WaitForLog("vehicle off: countdown started"));
    // Called for its wait: the kill must come after the running service has put its sign of life
    // into the state file, because the next start judges the last run by that file.
    KeptState("alive_at");
    console.reset();  // terminated: no stop is kept
    // The same folder and so the same state file. The first process is gone by now, since the
    // reset comes before this start.
    console = folder_.Start({"--console"});
    EXPECT_TRUE(
        folder_.WaitForLog("the previous run ended without a stop in this boot of the "
                           "system: the service itself ended"))
        << folder_.Log();
    EventClient events;
    std::string line;
    ASSERT_TRUE(events.ReadLine(line));
    EXPECT_EQ(Event(line)["last_run"]["ending"], "service ended") << line;
}

TEST_F(ServiceTest, WithoutArgumentsOutsideTheControlManagerItSaysHowToInstallIt) {
    // Started directly and not by the control manager, it cannot run as a service. It must end by
    // itself with an explanation, and Wait relies on that.
    const ProgramResult result = folder_.Start({})->Wait();
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_NE(result.errors.find("qvignition-cli service install"), std::string::npos)
        << result.errors;
    // --dry-run alone does not choose the console, so it is refused as an argument with the same
    // exit code 2. The message counts arguments from 1.
    const ProgramResult wrong = folder_.Start({"--dry-run"})->Wait();
    EXPECT_EQ(wrong.exitCode, 2u);
    EXPECT_NE(wrong.errors.find("argument 1 \"--dry-run\" is not understood (it needs --console "
                                "before it)"),
              std::string::npos)
        << wrong.errors;
}

}  // namespace
}  // namespace qvignition::test
