// The state file qvignition-service.state beside the service: the moment the
// vehicle was first seen off (so a countdown survives a restart), the last
// action, and how the last runs ended. JSON, times in UTC:
//   {"off_since": "2024-05-01T12:00:00.000Z" or null,
//    "last_action": null or {"time": "...", "off_for_seconds": 300, "off_since": "...",
//        "action": "shutdown", "dry_run": false,
//        "before_action": [{"command": "...", "result": "exited", "exit_code": 0},
//                          {"command": "...", "result": "timed out", "timeout_seconds": 60},
//                          {"command": "...", "result": "not started", "error": "..."}],
//        "command_result": {... as a before-action entry, for the action "command"},
//        "failure": "the Windows error in words, when the action's call failed",
//        "fallback": true when the shutdown was done instead of hibernate or sleep,
//        "fallback_failure": "why that shutdown failed too",
//        "aborted_at": "..." when the shutdown was aborted as the vehicle came back},
//    "started_at": "..." (when this run first kept its state), "alive_at": "..." (the run
//    last known to run), "stopped": null or {"time": "...", "why": "stop"},
//    "last_run": null or a run as in "runs": how the run before this one ended,
//    "runs": [{"started_at": "..." or null, "alive_at": "...", "stopped": ...,
//        "ending": "power lost before the off-delay", "power_lost_before": "..." or null,
//        "off_since": "..." or null, "shutdown_at": "..." or null,
//        "action": null or {"action": "shutdown", "time": "...", "dry_run": false,
//                           "outcome": "ok"},
//        "report": "words"}, ...]: how the last runs ended, newest first,
//    what runs beside the countdown, each only while it does:
//    "budget_until": "..." (the action waits for holds until then at the latest; from
//        the wait's start until the countdown's action is called),
//    "waiting_for_holds": true (the action waits for holds now),
//    "shutdown": {"since": "...", "grace_until": "..." or null} (initiated, not aborted),
//    "warned_at": "..." (the warning of the countdown of off_since went out then)}
// Every key but off_since and last_action may be missing (older files). Each
// command line and error text is kept to kKeptTextLimit bytes of JSON, and a
// run keeps no command line, so the largest state stays far inside
// kStateSizeLimit. last_run is written for others to read and not read back;
// runs is read back, so the history survives restarts.
// Writing it atomically is the program's job; this is the format alone.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tools/contract/service_config.h"
#include "tools/contract/utc_time.h"

namespace qvignition::service {

// How a command line run by the service ended.
struct CommandResult {
    enum class Outcome { Exited, TimedOut, NotStarted };
    std::string command;
    Outcome outcome = Outcome::Exited;
    uint32_t exitCode = 0;       // Exited
    int32_t timeoutSeconds = 0;  // TimedOut: the limit it overran
    std::string error;           // NotStarted: why, in words
};

struct LastAction {
    TimePoint time;
    int64_t offForSeconds = 0;          // how long the vehicle had been off
    std::optional<TimePoint> offSince;  // when it went off; missing in older files
    ServiceAction action = ServiceAction::Shutdown;
    bool dryRun = false;
    std::vector<CommandResult> beforeAction;     // in the order they ran
    std::optional<CommandResult> commandResult;  // the action "command" itself
    std::string failure;                 // the acting call failed: why; empty when it succeeded
    bool fallback = false;               // the fallback shutdown followed the failure
    std::string fallbackFailure;         // why the fallback failed too; empty when it succeeded
    std::optional<TimePoint> abortedAt;  // the shutdown was aborted then
};

// How the service ended: stopped by the service control manager (or Ctrl+C),
// or stopped as Windows shuts down.
enum class StopWhy { Stop, Shutdown };
const char* StopWhyName(StopWhy why);

struct Stopped {
    TimePoint time;
    StopWhy why = StopWhy::Stop;
};

// What became of an action: "ok", "fallback" (the shutdown instead), "failed",
// "aborted" (the shutdown, as the vehicle came back), "not ended" (the action's
// command still ran when the run ended).
enum class RunOutcome { Ok, Fallback, Failed, Aborted, NotEnded };
const char* OutcomeName(RunOutcome outcome);

// The action a run took, as the history keeps it: no command line.
struct RunAction {
    ServiceAction action = ServiceAction::Shutdown;
    TimePoint time;
    bool dryRun = false;
    RunOutcome outcome = RunOutcome::Ok;
};
RunAction RunActionOf(const LastAction& action);

// How a run ended, as the start of the next one tells from the state it left.
struct LastRun {
    // Stopped, or the service itself ended in the same boot, or the PC lost
    // power (or Windows did not shut down): before the off-delay ran out;
    // after it, while the action waited for holds or was under way and no
    // shutdown had begun; during the shutdown; or while nothing ran (idle).
    enum class Ending {
        Stopped,
        ServiceEnded,
        PowerLostBeforeDelay,
        PowerLostAfterDelay,
        PowerLostInShutdown,
        PowerLostWhileIdle
    };
    std::optional<TimePoint> startedAt;  // unknown for a run of an older version
    TimePoint aliveAt;
    std::optional<Stopped> stopped;
    Ending ending = Ending::Stopped;
    // Power lost: it went after aliveAt and before this moment.
    std::optional<TimePoint> powerLostBefore;
    std::optional<TimePoint> offSince;  // lost before or after the off-delay: the vehicle off since
    std::optional<TimePoint> shutdownAt;  // lost during the shutdown: it began then
    std::optional<RunAction> action;      // the action the run took, if any
    std::string report;                   // in words, as the log says it
};
// "stopped", "service ended", "power lost before the off-delay", "power lost after
// the off-delay", "power lost during the shutdown", "power lost while idle".
const char* EndingName(LastRun::Ending ending);
nlohmann::ordered_json LastRunJson(const LastRun& run);
nlohmann::ordered_json RunsJson(const std::vector<LastRun>& runs);

// How many run endings the state keeps.
constexpr size_t kRunsKept = 10;

// A shutdown initiated and not aborted: when it was called, and the end of
// its grace, within which the vehicle on again aborts it.
struct KeptShutdown {
    TimePoint since;
    std::optional<TimePoint> graceEnd;
};

struct ServiceState {
    std::optional<TimePoint> offSince;
    std::optional<LastAction> lastAction;
    std::optional<TimePoint> startedAt;
    std::optional<TimePoint> aliveAt;
    std::optional<Stopped> stopped;
    std::optional<LastRun> lastRun;  // written for others to read; not read back
    std::vector<LastRun> runs;       // newest first, at most kRunsKept
    // What runs beside the countdown of offSince, so that a restart resumes it.
    std::optional<TimePoint> budgetUntil;  // the wait for holds' budget ends then
    bool waitingForHolds = false;          // and the wait runs
    std::optional<KeptShutdown> shutdown;
    std::optional<TimePoint> warnedAt;  // the warning of offSince's countdown went out
};

// The largest state file read: far beyond any real one, which holds one action
// and kRunsKept runs.
constexpr size_t kStateSizeLimit = 64 * 1024;
// The most bytes of JSON that a command line or an error text takes in the
// file; a longer one is cut there, ending in "…".
constexpr size_t kKeptTextLimit = 384;

struct StateReading {
    ServiceState state;  // empty when the text cannot be read
    std::string fault;   // why the text cannot be read; empty when it was read
};

// Reads a state file's text. Never throws: a text longer than kStateSizeLimit
// (not parsed), a text that is not valid JSON, or one whose known keys do not
// have the form above, gives an empty state and the reason. Unknown keys are
// ignored, so a later version's file still reads.
StateReading ParseServiceState(const std::string& text);

// The text of the state file, ending in "\n".
std::string SerializeServiceState(const ServiceState& state);

// Member by member: equal states have the same text, so a state equal to the
// one last written needs no new text to tell.
bool operator==(const CommandResult& left, const CommandResult& right);
bool operator==(const LastAction& left, const LastAction& right);
bool operator==(const Stopped& left, const Stopped& right);
bool operator==(const RunAction& left, const RunAction& right);
bool operator==(const LastRun& left, const LastRun& right);
bool operator==(const KeptShutdown& left, const KeptShutdown& right);
bool operator==(const ServiceState& left, const ServiceState& right);

}  // namespace qvignition::service
