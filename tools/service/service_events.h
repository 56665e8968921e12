// The lines of the event pipe \\.\pipe\qvignition: one JSON object per line,
// UTF-8, each ending in "\n".
//   {"event":"hello","vehicle":"off","inputs":["off","on"],"shutdown_at":null,"version":"1.0.0"}
//   {"event":"input","index":0,"state":"off","time":"..."}
//   {"event":"countdown","seconds_left":300,"shutdown_at":"..."}
//   {"event":"cancelled","time":"..."}
//   {"event":"action","action":"shutdown","dry_run":false,"time":"..."}
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/common/ignition_monitor.h"
#include "tools/service/service_config.h"
#include "tools/service/utc_time.h"

namespace qvignition::service {

// The shared off-delay rule, in the service's words.
using tools::ActionDue;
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
}  // namespace event_keys

// "on", "off", "unknown".
const char* InputStateName(InputState state);

// The first line to every client: the monitor's present view.
std::string HelloLine(const IgnitionMonitor& monitor, const std::string& version);

// The line for a monitor event: "input", "countdown" (started and ticks),
// "cancelled", "action". Nothing for the events that only go to the log.
std::optional<std::string> EventLine(const MonitorEvent& event, const ServiceConfig& config);

}  // namespace qvignition::service
