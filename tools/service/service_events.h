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

#include "tools/service/ignition_monitor.h"
#include "tools/service/service_config.h"

namespace qvignition::service {

// The first line to every client: the monitor's present view.
std::string HelloLine(const IgnitionMonitor& monitor, const std::string& version);

// The line for a monitor event: "input", "countdown" (started and ticks),
// "cancelled", "action". Nothing for the events that only go to the log.
std::optional<std::string> EventLine(const MonitorEvent& event, const ServiceConfig& config);

}  // namespace qvignition::service
