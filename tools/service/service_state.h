// The state file qvignition-service.state beside the service: the moment the
// vehicle was first seen off (so a countdown survives a restart) and the last
// action. JSON, times in UTC:
//   {"off_since": "2024-05-01T12:00:00.000Z" or null,
//    "last_action": null or {"time": "...", "off_for_seconds": 300,
//        "action": "shutdown", "dry_run": false,
//        "before_action": [{"command": "...", "result": "exited", "exit_code": 0},
//                          {"command": "...", "result": "timed out", "timeout_seconds": 60},
//                          {"command": "...", "result": "not started", "error": "..."}],
//        "command_result": {... as a before-action entry, for the action "command"},
//        "failure": "the Windows error in words, when the action's call failed"}}
// Writing it atomically is the program's job; this is the format alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/service/service_config.h"
#include "tools/service/utc_time.h"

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
    int64_t offForSeconds = 0;  // how long the vehicle had been off
    ServiceAction action = ServiceAction::Shutdown;
    bool dryRun = false;
    std::vector<CommandResult> beforeAction;     // in the order they ran
    std::optional<CommandResult> commandResult;  // the action "command" itself
    std::string failure;  // the acting call failed: why; empty when it succeeded
};

struct ServiceState {
    std::optional<TimePoint> offSince;
    std::optional<LastAction> lastAction;
};

// The largest state file read: far beyond any real one, which holds one action.
constexpr size_t kStateSizeLimit = 64 * 1024;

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

}  // namespace qvignition::service
