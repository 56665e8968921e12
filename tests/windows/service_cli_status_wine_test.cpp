// qvignition-cli service start, stop, restart and status under Wine: the
// service's life as the CLI drives it, and what status says in text and JSON.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "harness/windows/identity_registry.h"
#include "tests/windows/service_cli_fixture.h"
#include "tests/windows/test_folder.h"
#include "tools/contract/log_words.h"
#include "tools/contract/service_state.h"
#include "tools/contract/utc_time.h"

namespace qvignition::test {
namespace {

// In the state file only once the running service has kept its state: the
// top-level "stopped" made null (a run of the history has it further in).
constexpr char kKeptByThisRun[] = "\n  \"stopped\": null";

// The text status prints moments in local time. This test runs in India's zone
// (its ctest entry sets TZ), +05:30 all year, so a moment reads 5 h 30 min on.
constexpr std::chrono::minutes kZoneOffset(5 * 60 + 30);

::testing::AssertionResult InTheTestsZone() {
    TIME_ZONE_INFORMATION zone{};
    GetTimeZoneInformation(&zone);
    if (zone.Bias == -kZoneOffset.count()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the local zone is " << -zone.Bias << " min from UTC, not +05:30: run the test "
           << "with TZ=Asia/Kolkata, as its ctest entry does";
}

// A moment of the service in UTC, "2024-05-01T12:00:00.000Z", as the text
// status prints it here: "2024-05-01T17:30:00.000+05:30".
std::string Local(const std::string& utc) {
    const std::optional<service::TimePoint> moment = service::ParseUtc(utc);
    if (!moment) return "(not a moment: " + utc + ")";
    std::string local = service::FormatUtc(*moment + kZoneOffset);
    local.pop_back();
    return local + "+05:30";
}

// While it lives, the service loads the fake WTSAPI32.dll beside this test
// from the system folder in place of Wine's: it lists three sessions with a
// signed-in user, and the third refuses the warning.
class FakeSessions {
  public:
    FakeSessions() {
        EXPECT_TRUE(Override(true));
        // A copy kept by a run that did not end keeps the system's own.
        if (GetFileAttributesW(kept_.c_str()) == INVALID_FILE_ATTRIBUTES) {
            EXPECT_TRUE(MoveFileW(system_.c_str(), kept_.c_str()));
        }
        EXPECT_TRUE(
            CopyFileW((ThisFolder() + L"\\fake_wtsapi32.dll").c_str(), system_.c_str(), FALSE));
    }
    ~FakeSessions() {
        EXPECT_TRUE(MoveFileExW(kept_.c_str(), system_.c_str(), MOVEFILE_REPLACE_EXISTING));
        EXPECT_TRUE(Override(false));
    }
    FakeSessions(const FakeSessions&) = delete;
    FakeSessions& operator=(const FakeSessions&) = delete;

    // Wine loads the file in the system folder for the service alone; without
    // the override, its own again.
    static bool Override(bool native) {
        const wchar_t kProgram[] = L"Software\\Wine\\AppDefaults\\qvignition-service.exe";
        if (!native) {
            const LSTATUS status = RegDeleteTreeW(HKEY_CURRENT_USER, kProgram);
            return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
        }
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(kProgram) + L"\\DllOverrides").c_str(),
                            0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                            nullptr) != ERROR_SUCCESS) {
            return false;
        }
        const wchar_t value[] = L"native";
        const LSTATUS status = RegSetValueExW(key, L"wtsapi32", 0, REG_SZ,
                                              reinterpret_cast<const BYTE*>(value), sizeof value);
        RegCloseKey(key);
        return status == ERROR_SUCCESS;
    }

  private:
    const std::wstring system_ = SystemFolder() + L"\\wtsapi32.dll";
    const std::wstring kept_ = system_ + L".kept";

    static std::wstring SystemFolder() {
        wchar_t folder[MAX_PATH];
        const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
        return std::wstring(folder, length);
    }
};

TEST_F(InstalledServiceTest, StartStatusStopAndUninstall) {
    InstallQuietly();
    ProgramResult result = Service({"start"});
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    EXPECT_TRUE(Contains(result.output, "the service qvignition is running (process "))
        << result.output;
    WaitForFirstRead();
    EXPECT_EQ(Service({"start"}).output, "the service qvignition is already running\n");

    // Every port reads 0: the vehicle is off, and the countdown runs.
    result = Service({"status"});
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    EXPECT_TRUE(Contains(result.output, "service: running (process ")) << result.output;
    EXPECT_TRUE(Contains(result.output,
                         "\nvehicle: off\ninputs: 0 off, 1 off, 2 off\nphase: counting "
                         "down\ncountdown: the action is due at "))
        << result.output;
    EXPECT_TRUE(Contains(result.output, "\nlast action: none recorded\n")) << result.output;

    result = Service({"stop"});
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    EXPECT_EQ(result.output, "the service qvignition has stopped\n");
    EXPECT_EQ(Service({"stop"}).output, "the service qvignition is not running\n");
    EXPECT_EQ(Service({"events"}).errors,
              "qvignition-cli: the service qvignition is not running (stopped)\n");
    result = Service({"status"});
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_EQ(result.output, "service: stopped\nlast action: none recorded\n");

    result = Service({"uninstall"});
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    // The countdown the stopped service kept ends with it.
    EXPECT_TRUE(BeginsWith(result.output,
                           "removed the service qvignition; its configuration, "
                           "state and log stay in " +
                               folder_.NarrowFolder() + "\nended the countdown kept since "))
        << result.output;
    EXPECT_FALSE(Registered().installed);
    EXPECT_FALSE(EventSourceRegistered());
    EXPECT_EQ(Service({"status"}).errors, kNotInstalled);
    result = Service({"uninstall"});
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    EXPECT_EQ(result.output, "the service qvignition is not installed: nothing to remove\n");
}

TEST_F(InstalledServiceTest, RestartStartsAStoppedServiceAndStopsARunningOneFirst) {
    InstallQuietly();
    // Stopped at first, then running from the restart before.
    for (const char* firstLine :
         {"the service qvignition was not running\n", "the service qvignition has stopped\n"}) {
        const ProgramResult result = Service({"restart"});
        EXPECT_EQ(result.exitCode, 0u) << result.errors;
        EXPECT_EQ(result.output.find(std::string(firstLine) +
                                     "the service qvignition is running (process "),
                  0u)
            << result.output;
        WaitForFirstRead();
    }
    EXPECT_EQ(Service({"start"}).output, "the service qvignition is already running\n");
}

// One situation of the running service, and what status says of it in text and
// in JSON. Each setter names what it sets. Unset, the service starts with the
// quiet configuration, every input off and no state file, and status says the
// vehicle is off and armed, idle with no countdown, and nothing kept.
struct StatusCase {
    explicit StatusCase(const char* caseName) : name(caseName) {}

    // How the service starts.
    StatusCase& Config(const std::string& text) { return Set(config, text); }
    StatusCase& Simulator(const std::string& text) { return Set(simulator, text); }
    StatusCase& StateFile(const std::string& text) { return Set(state, text); }
    StatusCase& WithoutProfile() { return Set(removeProfile, true); }
    StatusCase& WithoutLibrary() { return Set(removeLibrary, true); }
    // No identity cached, after the install; Wine's board query gives none.
    StatusCase& WithoutIdentity() { return Set(removeIdentity, true); }
    // The service sees the sessions of FakeSessions.
    StatusCase& WithSessions() { return Set(fakeSessions, true); }
    // Status is asked once the log holds `part`, instead of after the first read.
    StatusCase& AfterLog(const std::string& part) { return Set(waitFor, part); }

    // What status says: the beginnings of every line, in order. "{countdown.shutdown_at}"
    // in one stands for that member of the JSON document, in local time.
    StatusCase& Prints(const std::vector<std::string>& beginnings) {
        return Set(lines, beginnings);
    }
    // The vehicle is unknown, `because` (the beginning), and the exit code 3.
    StatusCase& Unknown(const std::string& because) {
        vehicle = "unknown";
        exitCode = 3;
        return Set(unknownBecause, std::optional(because));
    }
    // The countdown runs, and a budget for holds follows it.
    StatusCase& CountingDown() {
        phase = "counting down";
        return Set(countdown, true);
    }
    StatusCase& NotArmed() { return Set(armed, false); }
    // The warning of the action to come went out, shown in `count` sessions.
    StatusCase& Warned(int count) { return Set(warnedSessions, std::optional(count)); }
    // The members of last_action that matter; the whole last_run.
    StatusCase& LastAction(const nlohmann::json& members) { return Set(lastAction, members); }
    StatusCase& LastRun(const nlohmann::json& run) { return Set(lastRun, run); }

    std::string name;
    std::string config = kQuietConfig;
    std::string simulator = "0x2e0 = 0x00\n0x2e1 = 0x00";
    std::string state;  // the state file before the start; none when empty
    bool removeProfile = false;
    bool removeLibrary = false;
    bool removeIdentity = false;
    bool fakeSessions = false;
    std::string waitFor;
    std::vector<std::string> lines;
    DWORD exitCode = 0;
    std::string vehicle = "off";
    std::optional<std::string> unknownBecause;  // null when none
    bool countdown = false;
    std::string phase = "idle";
    bool armed = true;
    std::optional<int> warnedSessions;  // no warning when none
    nlohmann::json lastAction;          // null when none is kept
    nlohmann::json lastRun;             // null when the run before left none

  private:
    template <typename Field, typename Value>
    StatusCase& Set(Field& field, const Value& value) {
        field = value;
        return *this;
    }
};

// `actual` is null when `expected` is, and otherwise an object with every member
// of `expected`.
void ExpectMembers(const nlohmann::json& actual, const nlohmann::json& expected) {
    if (expected.is_null()) {
        EXPECT_TRUE(actual.is_null()) << actual;
        return;
    }
    ASSERT_TRUE(actual.is_object()) << actual;
    for (const auto& [key, value] : expected.items()) {
        EXPECT_EQ(actual.value(key, nlohmann::json()), value) << key << " in " << actual;
    }
}

// `line` with each "{member.key}" in it replaced by that moment of `document`
// in local time.
std::string WithMoments(std::string line, const nlohmann::json& document) {
    for (size_t open = line.find('{'); open != std::string::npos; open = line.find('{', open)) {
        const size_t close = line.find('}', open);
        const std::string path = line.substr(open + 1, close - open - 1);
        const size_t dot = path.find('.');
        const nlohmann::json member = document.value(path.substr(0, dot), nlohmann::json::object())
                                          .value(path.substr(dot + 1), nlohmann::json());
        const std::string local =
            Local(member.is_string() ? member.get<std::string>() : member.dump());
        line.replace(open, close - open + 1, local);
        open += local.size();
    }
    return line;
}

class StatusTest : public InstalledServiceTest {
  protected:
    // Starts the service as `c` says, and compares what status says with it.
    // A failed start ends this case alone.
    void ExpectStatus(const StatusCase& c) const {
        folder_.SetSimulator(c.simulator);
        DeleteFileW(folder_.Path(L"qvignition-service.state").c_str());
        if (!c.state.empty()) Write("qvignition-service.state", c.state);
        if (c.removeProfile) DeleteFileW(profile_.c_str());
        if (c.removeLibrary) MoveFileW(library_.c_str(), keptLibrary_.c_str());
        DeleteFileW(folder_.Path(L"qvignition-service.log").c_str());
        InstallQuietly(c.config);
        if (c.removeIdentity) harness::IdentityKey().Delete();
        ASSERT_EQ(Service({"start"}).exitCode, 0u);
        if (c.waitFor.empty()) {
            WaitForFirstRead();
        } else {
            ASSERT_TRUE(folder_.WaitForLog(c.waitFor)) << folder_.Log();
        }
        // The run before is kept among the runs at the first poll.
        if (!c.lastRun.is_null()) {
            ASSERT_TRUE(folder_.WaitForContent(L"qvignition-service.state", kKeptByThisRun));
        }

        const ProgramResult json = Service({"status", "--json"});
        EXPECT_EQ(json.exitCode, c.exitCode) << json.errors;
        const nlohmann::json document = nlohmann::json::parse(json.output, nullptr, false);
        ASSERT_TRUE(document.is_object()) << json.output;
        const auto member = [&](const char* key) { return document.value(key, nlohmann::json()); };
        EXPECT_EQ(member("installed"), true) << document;
        EXPECT_EQ(member("state"), "running") << document;
        EXPECT_TRUE(member("pid").is_number()) << document;
        EXPECT_EQ(member("vehicle"), c.vehicle) << document;
        EXPECT_EQ(member("phase"), c.phase) << document;
        EXPECT_EQ(member("armed"), c.armed) << document;
        const nlohmann::json because = member("unknown_because");
        if (c.unknownBecause) {
            EXPECT_TRUE(because.is_string() &&
                        BeginsWith(because.get<std::string>(), *c.unknownBecause))
                << because << "\nexpected the beginning " << *c.unknownBecause;
        } else {
            EXPECT_TRUE(because.is_null()) << because;
        }
        const nlohmann::json countdown = member("countdown");
        EXPECT_EQ(countdown.is_object(), c.countdown) << countdown;
        if (c.countdown && countdown.is_object()) {
            EXPECT_GT(countdown.value("seconds_left", 0), 3500) << countdown;
            // The due moment plus max_hold_seconds, 1800 by default.
            const auto due = service::ParseUtc(countdown.value("shutdown_at", ""));
            const auto budget = service::ParseUtc(countdown.value("budget_until", ""));
            EXPECT_TRUE(due && budget && *budget - *due == std::chrono::seconds(1800)) << countdown;
        }
        const nlohmann::json warning = member("warning");
        EXPECT_EQ(warning.is_object(), c.warnedSessions.has_value()) << warning;
        if (c.warnedSessions && warning.is_object()) {
            EXPECT_EQ(warning.value("sessions", nlohmann::json()), *c.warnedSessions) << warning;
            EXPECT_TRUE(service::ParseUtc(warning.value("time", ""))) << warning;
        }
        EXPECT_EQ(member("holds"), nlohmann::json::array()) << document;
        ExpectMembers(member("last_action"), c.lastAction);
        EXPECT_EQ(member("last_run"), c.lastRun) << document;
        EXPECT_EQ(member("runs"), c.lastRun.is_null() ? nlohmann::json::array()
                                                      : nlohmann::json::array({c.lastRun}))
            << document;
        EXPECT_EQ(member("version"), "1.0.0") << document;

        const ProgramResult text = Service({"status"});
        EXPECT_EQ(text.exitCode, c.exitCode) << text.output << text.errors;
        std::vector<std::string> lines;
        for (const std::string& line : c.lines) lines.push_back(WithMoments(line, document));
        EXPECT_TRUE(LinesBeginWith(text.output, lines));
    }

    // Back to the folder the cases start from; the service stopped.
    void Restore(const StatusCase& c) const {
        EXPECT_EQ(Service({"stop"}).exitCode, 0u);
        if (c.removeProfile) folder_.AddProfile();
        if (c.removeLibrary) MoveFileW(keptLibrary_.c_str(), library_.c_str());
        if (c.removeIdentity) {
            EXPECT_TRUE(harness::CacheIdentity(u"KESTREL700", u"1"));
        }
    }

    const std::wstring profile_ =
        folder_.Path(L"QvignitionProfile\\QvignitionProfile[KESTREL700].json");
    const std::wstring library_ = folder_.Path(L"qvignition.dll");
    const std::wstring keptLibrary_ = folder_.Path(L"kept.dll");
};

TEST_F(StatusTest, StatusExplainsItselfInTextAndJson) {
    ASSERT_TRUE(InTheTestsZone());
    const auto now = std::chrono::system_clock::now();
    const std::string thisBoot = service::FormatUtc(now - std::chrono::seconds(5));
    const std::string aliveAt = service::FormatUtc(now - std::chrono::seconds(9));
    const std::string stoppedAt = service::FormatUtc(now - std::chrono::seconds(8));
    const std::string notRecorded = "last run: not recorded";
    const std::string noAction = "last action: none recorded";
    const std::string noIdentity =
        "no board identity: HKLM\\SOFTWARE\\VELK has no SystemConfiguration and the board query "
        "gave none";
    const StatusCase cases[] = {
        StatusCase("ready, counting down")
            .CountingDown()
            .Prints({"service: running (process ", "vehicle: off", "inputs: 0 off, 1 off, 2 off",
                     "phase: counting down",
                     "countdown: the action is due at {countdown.shutdown_at}, in ", "armed: yes",
                     "holds: none", notRecorded, noAction}),
        StatusCase("the warning with no user session signed in")
            .Config(QuietConfigWith("\"warn_seconds\": 3600"))
            .AfterLog("warning: no user session is active to show it in")
            .CountingDown()
            .Warned(0)
            .Prints({"service: running (process ", "vehicle: off", "inputs: 0 off, 1 off, 2 off",
                     "phase: counting down",
                     "countdown: the action is due at {countdown.shutdown_at}, in ", "armed: yes",
                     "warning: no user session to show it in", "holds: none", notRecorded,
                     noAction}),
        StatusCase("the warning shown in two of three sessions")
            .Config(QuietConfigWith("\"warn_seconds\": 3600"))
            .WithSessions()
            .AfterLog("warning: it could not be shown in session 3 (FLEET\\mechanic)")
            .CountingDown()
            .Warned(2)
            .Prints({"service: running (process ", "vehicle: off", "inputs: 0 off, 1 off, 2 off",
                     "phase: counting down",
                     "countdown: the action is due at {countdown.shutdown_at}, in ", "armed: yes",
                     "warning: shown in 2 sessions at {warning.time}", "holds: none", notRecorded,
                     noAction}),
        StatusCase("a read that fails")
            .Simulator("read = fail")
            .Unknown("inputs 0, 1, 2 cannot be read")
            .Prints({"service: running (process ",
                     "vehicle: unknown (inputs 0, 1, 2 cannot be read: a read that fails counts "
                     "as unknown, and nothing acts)",
                     "inputs: 0 unknown, 1 unknown, 2 unknown", "phase: idle", "countdown: none",
                     "armed: yes", "holds: none", notRecorded, noAction}),
        StatusCase("an index beyond the count")
            .Config(QuietConfigWith("\"inputs\": [7]"))
            .AfterLog("cannot watch input 7")
            .Unknown("cannot watch input 7: the board has 3 inputs (0 to 2); no action is taken")
            .NotArmed()
            .Prints({"service: running (process ",
                     "vehicle: unknown (cannot watch input 7: the board has 3 inputs (0 to 2); no "
                     "action is taken)",
                     "inputs: 0 off, 1 off, 2 off", "phase: idle", "countdown: none",
                     "armed: no (cannot watch input 7: the board has 3 inputs (0 to 2); no action "
                     "is taken)",
                     "holds: none", notRecorded, noAction}),
        StatusCase("no profile")
            .WithoutProfile()
            .AfterLog("fault: the library cannot be initialised")
            .Unknown("the library cannot be initialised: step ")
            .Prints({"service: running (process ",
                     "vehicle: unknown (the library cannot be initialised: step ", "inputs: none",
                     "phase: idle", "countdown: none", "armed: yes", "holds: none", notRecorded,
                     noAction}),
        // The empty name shows as the profile QvignitionProfile[].json: the
        // cause is told first, in the log and in status.
        StatusCase("no board identity")
            .WithoutIdentity()
            .AfterLog("fault: the library cannot be initialised: " + noIdentity)
            .Unknown("the library cannot be initialised: " + noIdentity)
            .Prints({"service: running (process ",
                     "vehicle: unknown (the library cannot be initialised: " + noIdentity +
                         ", so step 5 (profile file) fails: it cannot be opened; the library "
                         "prints \"Error opening " +
                         PathOf("QvignitionProfile\\QvignitionProfile[].json") +
                         "!\"; qvignition-cli doctor --app qvignition-service.exe, run in the "
                         "service's folder, tells each step)",
                     "inputs: none", "phase: idle", "countdown: none", "armed: yes", "holds: none",
                     notRecorded, noAction}),
        StatusCase("the DLL missing")
            .WithoutLibrary()
            .AfterLog("fault: qvignition.dll cannot be loaded from ")
            .Unknown("qvignition.dll cannot be loaded from " + PathOf("qvignition.dll") + ": ")
            .Prints({"service: running (process ",
                     "vehicle: unknown (qvignition.dll cannot be loaded from " +
                         PathOf("qvignition.dll") + ": ",
                     "inputs: none", "phase: idle", "countdown: none", "armed: yes", "holds: none",
                     notRecorded, noAction}),
        StatusCase("disarmed after an action in this boot")
            .StateFile(R"({"off_since": null, "last_action": {"time": ")" + thisBoot +
                       R"(", "off_for_seconds": 3600, "action": "command", "dry_run": true, )"
                       R"("before_action": []}})")
            .NotArmed()
            .LastAction({{"time", thisBoot},
                         {"off_for_seconds", 3600},
                         {"action", "command"},
                         {"dry_run", true}})
            .Prints({"service: running (process ", "vehicle: off", "inputs: 0 off, 1 off, 2 off",
                     "phase: idle", "countdown: none", "armed: no (until the ignition is seen on)",
                     "holds: none", notRecorded,
                     "last action: command (dry run) at " + Local(thisBoot)}),
        StatusCase("after a run that was stopped")
            .StateFile(R"({"off_since": null, "last_action": null, "alive_at": ")" + aliveAt +
                       R"(", "stopped": {"time": ")" + stoppedAt + R"(", "why": "stop"}})")
            .CountingDown()
            .LastRun({{"started_at", nullptr},
                      {"alive_at", aliveAt},
                      {"stopped", {{"time", stoppedAt}, {"why", "stop"}}},
                      {"ending", "stopped"},
                      {"power_lost_before", nullptr},
                      {"off_since", nullptr},
                      {"shutdown_at", nullptr},
                      {"action", nullptr},
                      {"report", "the previous run stopped at " + stoppedAt + " (stop)"}})
            .Prints({"service: running (process ", "vehicle: off", "inputs: 0 off, 1 off, 2 off",
                     "phase: counting down", "countdown: the action is due at ", "armed: yes",
                     "holds: none",
                     "last run: the previous run stopped at " + Local(stoppedAt) + " (stop)",
                     "power lost before the off-delay: 0 of the last 1 run", noAction}),
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<FakeSessions> sessions =
            c.fakeSessions ? std::make_optional<FakeSessions>() : std::nullopt;
        ExpectStatus(c);
        Restore(c);
    }

    // Stopped, then not installed: exit 1, and the document says so.
    const ProgramResult stopped = Service({"status", "--json"});
    EXPECT_EQ(stopped.exitCode, 1u);
    const nlohmann::json document = nlohmann::json::parse(stopped.output, nullptr, false);
    ASSERT_TRUE(document.is_object()) << stopped.output;
    EXPECT_EQ(document["installed"], true) << stopped.output;
    EXPECT_EQ(document["state"], "stopped");
    EXPECT_TRUE(document["pid"].is_null());
    EXPECT_TRUE(document["vehicle"].is_null());
    EXPECT_TRUE(document["countdown"].is_null());
    ASSERT_EQ(Service({"uninstall"}).exitCode, 0u);
    const ProgramResult missing = Service({"status", "--json"});
    EXPECT_EQ(missing.exitCode, 1u);
    EXPECT_EQ(missing.errors, kNotInstalled);
    EXPECT_EQ(nlohmann::json::parse(missing.output, nullptr, false),
              nlohmann::json::parse(
                  R"({"installed": false, "state": null, "pid": null, "console_run": null,)"
                  R"( "vehicle": null, "inputs": [], "phase": null, "armed": null,)"
                  R"( "unknown_because": null, "countdown": null, "warning": null,)"
                  R"( "holds": [],)"
                  R"( "last_action": null, "last_run": null, "runs": [],)"
                  R"( "version": null})"))
        << missing.output;
}

// While a hold keeps the action waiting after the delay ran out, the PC still
// goes down: status says so, armed, with the moment the delay ran out and the
// budget's end.
TEST_F(InstalledServiceTest, StatusTellsTheWaitForHolds) {
    ASSERT_TRUE(InTheTestsZone());
    folder_.SetInputs(true, false, false);
    InstallAndStart(R"({"off_delay_seconds": 1, "start_grace_seconds": 0, )"
                    R"("max_hold_seconds": 900, "action": "command", "command": "exit 0", )"
                    R"("dry_run": true})");
    RunningProgram hold(folder_.Path(L"qvignition-cli.exe"),
                        {"service", "hold", "--reason", "trip log", "--seconds", "600"});
    ASSERT_TRUE(folder_.WaitForLog("hold 1 by "));
    folder_.SetInputs(false, false, false);
    ASSERT_TRUE(folder_.WaitForLog("the off-delay has run out, and the action waits for 1 hold"));
    // The warning went out as the countdown began, and Wine lists no session.
    ASSERT_TRUE(folder_.WaitForLog("warning: no user session is active to show it in"));

    const ProgramResult json = Service({"status", "--json"});
    EXPECT_EQ(json.exitCode, 0u) << json.errors;
    const nlohmann::json document = nlohmann::json::parse(json.output, nullptr, false);
    ASSERT_TRUE(document.is_object()) << json.output;
    EXPECT_EQ(document.value("phase", nlohmann::json()), "waiting for holds") << document;
    EXPECT_EQ(document.value("armed", nlohmann::json()), true) << document;
    const nlohmann::json countdown = document.value("countdown", nlohmann::json());
    ASSERT_TRUE(countdown.is_object()) << document;
    EXPECT_EQ(countdown.value("seconds_left", -1), 0) << countdown;
    const std::string budgetUntil = countdown.value("budget_until", "");
    const auto due = service::ParseUtc(countdown.value("shutdown_at", ""));
    const auto budget = service::ParseUtc(budgetUntil);
    ASSERT_TRUE(due && budget) << countdown;
    // The budget runs from when the service saw the delay run out.
    EXPECT_GE(*budget - *due, std::chrono::seconds(900)) << countdown;
    EXPECT_LT(*budget - *due, std::chrono::seconds(960)) << countdown;

    const ProgramResult text = Service({"status"});
    EXPECT_EQ(text.exitCode, 0u) << text.errors;
    EXPECT_TRUE(Contains(text.output,
                         "\ninputs: 0 off, 1 off, 2 off\nphase: waiting for holds\n"
                         "action: waiting for 1 hold, at the latest at " +
                             Local(budgetUntil) +
                             "\narmed: yes\nwarning: no user session to show it in\nholds: 1\n"
                             "  hold 1 by "))
        << text.output;
    EXPECT_EQ(Service({"stop"}).exitCode, 0u);
}

// With hold_by "administrators" the offer to postpone goes only to the session
// of an administrator (FLEET\driver's); the others get the notice.
TEST_F(InstalledServiceTest, TheOfferToPostponeGoesOnlyToThoseWhoMayHold) {
    const FakeSessions sessions;
    InstallAndStart(QuietConfigWith(
        R"("warn_seconds": 3600, "postpone_minutes": 10, "hold_by": "administrators")"));
    ASSERT_TRUE(folder_.WaitForLog("warning: session 1 (FLEET\\driver) did not answer"))
        << folder_.Log();
    ASSERT_TRUE(folder_.WaitForLog("warning shown in session 2 (FLEET\\office)")) << folder_.Log();
    EXPECT_FALSE(Contains(folder_.Log(), "session 2 (FLEET\\office) did not answer"))
        << folder_.Log();
    EXPECT_EQ(Service({"stop"}).exitCode, 0u);
}

// The runs kept in the state file over real restarts: each start adds how the
// run before it ended, newest first, and status gives them with the count of
// runs that lost power before the off-delay.
TEST_F(InstalledServiceTest, StatusGivesTheRunsKeptOverRestarts) {
    ASSERT_TRUE(InTheTestsZone());
    // The vehicle on, so the countdown kept by the run that lost power ends.
    folder_.SetInputs(true, false, false);
    Write("qvignition-service.state",
          R"({"off_since": "2020-01-01T00:00:00Z", "last_action": null,)"
          R"( "alive_at": "2020-01-01T00:04:00Z"})");
    InstallQuietly();
    for (int start = 0; start < 3; ++start) {
        if (start > 0) {
            ASSERT_EQ(Service({"stop"}).exitCode, 0u);
        }
        ASSERT_EQ(Service({"start"}).exitCode, 0u);
        ASSERT_TRUE(folder_.WaitForContent(L"qvignition-service.state", kKeptByThisRun))
            << folder_.Read(L"qvignition-service.state");
    }
    const ProgramResult json = Service({"status", "--json"});
    const nlohmann::json document = nlohmann::json::parse(json.output, nullptr, false);
    ASSERT_TRUE(document.is_object()) << json.output;
    const nlohmann::json runs = document.value("runs", nlohmann::json());
    ASSERT_TRUE(runs.is_array() && runs.size() == 3) << document;
    EXPECT_EQ(runs[0]["ending"], "stopped") << runs;
    EXPECT_EQ(runs[1]["ending"], "stopped") << runs;
    EXPECT_EQ(runs[2]["ending"], "power lost before the off-delay") << runs;
    EXPECT_EQ(runs[2]["alive_at"], "2020-01-01T00:04:00.000Z") << runs;
    EXPECT_EQ(runs[2]["power_lost_before"], "2020-01-01T00:04:10.000Z") << runs;
    EXPECT_EQ(runs[2]["off_since"], "2020-01-01T00:00:00.000Z") << runs;
    // Each stopped run began after the one before it had ended.
    EXPECT_EQ(runs[0]["stopped"]["why"], "stop") << runs;
    EXPECT_LT(runs[1]["stopped"]["time"].get<std::string>(),
              runs[0]["started_at"].get<std::string>())
        << runs;
    EXPECT_EQ(document.value("last_run", nlohmann::json()), runs[0]) << document;

    const ProgramResult text = Service({"status"});
    EXPECT_TRUE(Contains(text.output, "\nlast run: the previous run stopped at " +
                                          Local(runs[0]["stopped"]["time"].get<std::string>()) +
                                          " (stop)\npower lost before the off-delay: 1 of the last "
                                          "3 runs\nlast action: none recorded\n"))
        << text.output;
    EXPECT_EQ(Service({"stop"}).exitCode, 0u);
}

TEST_F(InstalledServiceTest, StatusShowsTheLastActionKeptBesideTheService) {
    ASSERT_TRUE(InTheTestsZone());
    InstallQuietly();
    service::LastAction action;
    action.time = *service::ParseUtc("2024-05-01T12:05:00.000Z");
    action.offForSeconds = 300;
    action.action = service::ServiceAction::Command;
    action.beforeAction.push_back({"save.cmd", service::CommandResult::Outcome::Exited, 0, 0, ""});
    action.commandResult =
        service::CommandResult{"exit 0", service::CommandResult::Outcome::Exited, 0, 0, ""};
    service::ServiceState state;
    state.lastAction = action;
    Write("qvignition-service.state", service::SerializeServiceState(state));
    // The log's words, with the moment in local time.
    std::string line = service::LastActionLogText(action);
    const std::string utc = "2024-05-01T12:05:00.000Z";
    ASSERT_NE(line.find(utc), std::string::npos) << line;
    line.replace(line.find(utc), utc.size(), "2024-05-01T17:35:00.000+05:30");
    EXPECT_EQ(Service({"status"}).output, "service: stopped\n" + line + "\n");

    Write("qvignition-service.state", "{\"off_since\": ");
    const ProgramResult result = Service({"status"});
    EXPECT_TRUE(Contains(
        result.output,
        "\nlast action: unknown: " + PathOf("qvignition-service.state") + " cannot be read ("))
        << result.output;
}

}  // namespace
}  // namespace qvignition::test
