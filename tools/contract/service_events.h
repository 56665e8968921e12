// The lines of the event pipe \\.\pipe\qvignition: one JSON object per line,
// UTF-8, each ending in "\n".
//   {"event":"hello","vehicle":"off","inputs":["off","on"],"phase":"idle","shutdown_at":null,
//    "budget_until":null,"version":"1.0.0"}
//   {"event":"input","index":0,"state":"off","time":"..."}
//   {"event":"countdown","seconds_left":300,"shutdown_at":"..."}
//   {"event":"cancelled","time":"..."}
//   {"event":"action","action":"shutdown","dry_run":false,"time":"..."}
//   {"event":"warning","seconds_left":60,"shutdown_at":"..."}
//   {"event":"hold","id":7,"reason":"...","by":"PC\\driver","until":"...","hold_count":1}
//   {"event":"released","id":7,"why":"released","hold_count":0}  (or "expired",
//       "disconnected", "budget")
//   {"event":"held","reasons":["..."],"until":"...","hold_count":1}
//   {"event":"acted","action":"hibernate","outcome":"fallback","error":"...","time":"..."}
//   {"event":"aborted","time":"..."}
//   {"event":"stopping","time":"...","why":"stop"}  (or "shutdown"): the last line
// The hello also carries "unknown_because", "warned_at", "warned_sessions", "armed",
// "cannot_watch", "holds" ([{id, reason, by, until}]), "hold_count" and "last_run" (as in
// the state file, or null).
// An administrator reads every hold; any other client reads the count of
// holds ("hold_count") and its own user's holds only: of another user's hold,
// the "hold" and "released" lines carry the count alone, and "held" and the
// hello leave it out of "reasons" and "holds".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/ignition_monitor.h"
#include "tools/contract/service_config.h"
#include "tools/contract/service_state.h"
#include "tools/contract/utc_time.h"

namespace qvignition::service {

// The shared off-delay rule, in the service's words.
using tools::ActionDue;
using tools::Blip;
using tools::CannotWatch;
using tools::CountdownCancelled;
using tools::CountdownStarted;
using tools::CountdownTick;
using tools::IgnitionMonitor;
using tools::InputChanged;
using tools::InputState;
using tools::MonitorEvent;
using tools::MonitorEventDetail;
using tools::OffMomentInFuture;
using tools::VehicleState;

// The names and keys of the event lines: the service writes them and
// `qvignition-cli service` reads them by these names only.
namespace event_keys {
constexpr char kEvent[] = "event";  // the key that names every line's event
constexpr char kHello[] = "hello";
constexpr char kInput[] = "input";
constexpr char kCountdown[] = "countdown";
constexpr char kCancelled[] = "cancelled";
constexpr char kAction[] = "action";
constexpr char kVehicle[] = "vehicle";
constexpr char kInputs[] = "inputs";
constexpr char kShutdownAt[] = "shutdown_at";
constexpr char kVersion[] = "version";
constexpr char kIndex[] = "index";
constexpr char kState[] = "state";
constexpr char kTime[] = "time";
constexpr char kSecondsLeft[] = "seconds_left";
constexpr char kDryRun[] = "dry_run";
constexpr char kWarning[] = "warning";
constexpr char kHold[] = "hold";
constexpr char kReleased[] = "released";
constexpr char kHeld[] = "held";
constexpr char kActed[] = "acted";
constexpr char kAborted[] = "aborted";
constexpr char kStopping[] = "stopping";
constexpr char kArmed[] = "armed";
constexpr char kHolds[] = "holds";
constexpr char kLastRun[] = "last_run";
constexpr char kId[] = "id";
constexpr char kReason[] = "reason";
constexpr char kBy[] = "by";
constexpr char kUntil[] = "until";
constexpr char kWhy[] = "why";
constexpr char kReasons[] = "reasons";
constexpr char kOutcome[] = "outcome";
constexpr char kError[] = "error";
constexpr char kReport[] = "report";
constexpr char kUnknownBecause[] = "unknown_because";
constexpr char kWarnedAt[] = "warned_at";
constexpr char kWarnedSessions[] = "warned_sessions";
constexpr char kPhase[] = "phase";
constexpr char kBudgetUntil[] = "budget_until";
constexpr char kCannotWatch[] = "cannot_watch";
constexpr char kHoldCount[] = "hold_count";
}  // namespace event_keys

// "on", "off", "unknown".
const char* InputStateName(InputState state);

// A hold as the hello and the "hold" event tell it.
struct HoldView {
    uint64_t id = 0;
    std::string reason;
    std::string by;  // the user's name, "" when unknown
    TimePoint until;
};

// Who reads the event lines: an administrator (or SYSTEM) reads every hold,
// anyone else its own user's only.
struct EventReader {
    bool administrator = false;
    std::string user;  // "DOMAIN\\name", "" when unknown (then no hold is its own)
};

// Whether `reader` reads the details of a hold made by `by`.
bool ReadsHoldOf(const EventReader& reader, const std::string& by);

// The hello that goes with an event line (if any), for each kind of reader:
// `hello` and `event` for administrators; `users` for a user with holds who
// is none; `others` for the rest. Without `others`, everyone reads the
// administrators' texts.
struct EventTexts {
    struct Text {
        std::string hello;
        std::optional<std::string> event;
    };
    std::string hello;
    std::optional<std::string> event{};
    std::optional<Text> others{};
    std::map<std::string, Text> users{};

    // What `reader` reads.
    Text For(const EventReader& reader) const;
};

// What the service is doing, as the hello's "phase" names it.
enum class ServicePhase {
    Idle,
    CountingDown,
    WaitingForHolds,
    BeforeAction,
    Acting,
    ShuttingDown,
    Stopped,
};

// "idle", "counting down", "waiting for holds", "running before-action
// commands", "acting", "shutting down", "stopped".
const char* PhaseName(ServicePhase phase);

// The phase and what it says of the action to come.
struct HelloPhase {
    ServicePhase phase = ServicePhase::Idle;
    bool armed = false;
    // When the countdown falls due, or when the delay ran out for the wait for holds.
    std::optional<TimePoint> actionAt;
    // The latest the wait for holds may keep the action from acting.
    std::optional<TimePoint> budgetUntil;
    std::optional<std::string> cannotWatch;  // why an input cannot be watched
};

// The warning of the action still to come, as the hello tells it.
struct WarningView {
    TimePoint at;  // when it went out
    // The user sessions it was shown in; nothing until the service has
    // learnt how many (it may never, when the sessions cannot be listed).
    std::optional<uint32_t> sessions;
};

// The first line to every client: the present view. `unknownBecause`: why
// the vehicle is unknown, when it is; `warning`: the warning of the action
// still to come, once it went out; `holds`: every hold, of which the hello
// lists those `reader` reads.
std::string HelloLine(const IgnitionMonitor& monitor, const HelloPhase& phase,
                      const std::optional<std::string>& unknownBecause,
                      const std::optional<WarningView>& warning, const std::vector<HoldView>& holds,
                      const std::optional<LastRun>& lastRun, const std::string& version,
                      const EventReader& reader);

std::string CancelledLine(TimePoint time);
std::string WarningLine(int64_t secondsLeft, TimePoint actionAt);
// `holdCount`: how many holds are active after the event. Each line gives
// `reader` the details of the holds it reads only.
std::string HoldLine(const HoldView& hold, size_t holdCount, const EventReader& reader);
std::string ReleasedLine(const HoldView& hold, const char* why, size_t holdCount,
                         const EventReader& reader);
std::string HeldLine(const std::vector<HoldView>& holds, TimePoint until,
                     const EventReader& reader);
// `error` empty: null.
std::string ActedLine(ServiceAction action, const char* outcome, const std::string& error,
                      TimePoint time);
std::string AbortedLine(TimePoint time);
std::string StoppingLine(TimePoint time, StopWhy why);

// The line for a monitor event: "input", "countdown" (started and ticks),
// "cancelled", "action". Nothing for the events that only go to the log.
std::optional<std::string> EventLine(const MonitorEvent& event, const ServiceConfig& config);

}  // namespace qvignition::service
