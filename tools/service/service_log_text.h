// The words of the service's log lines, so that each event reads the same
// wherever it is logged. The program puts the local time to the millisecond in
// front of each line.
#pragma once

#include <string>

#include "tools/contract/log_words.h"
#include "tools/contract/service_config.h"
#include "tools/contract/service_events.h"
#include "tools/contract/service_state.h"

namespace qvignition::service {

// A monitor event: "input 0: off",
// "vehicle off: countdown started, action shutdown at <ISO> in 300 s",
// "countdown: action shutdown in 290 s", "countdown cancelled: the vehicle is on again",
// "action shutdown: the vehicle has been off for 300 s", ...
std::string EventLogText(const MonitorEvent& event, const ServiceConfig& config);

// Why nothing can be watched: "cannot watch input 7: the board has 3 inputs
// (0 to 2); no action is taken".
std::string CannotWatchText(const CannotWatch& fault);

// What the configuration makes the service do, in one line:
// "configuration: action shutdown (grace 30 s) after 300 s off, inputs any, ...".
std::string ConfigurationLogText(const ServiceConfig& config);

// A fault of the configuration file at `path`:
// "configuration <path>: line 3, column 7: off_delay_seconds must be ...".
std::string ConfigurationFaultLogText(const std::string& path, const ConfigFault& fault);

// The title and the text of the warning shown in the user sessions, naming the
// reason and the local time of the action (`localTime`, as "14:05:30"), and
// with `postponeMinutes` above 0 asking whether to postpone.
constexpr char kWarningTitle[] = "qvignition: the ignition is off";
std::string WarningMessageText(ServiceAction action, const std::string& localTime,
                               int32_t postponeMinutes);

// "state file <path> cannot be read (<reason>): the countdown starts afresh".
std::string UnreadableStateLogText(const std::string& path, const std::string& reason);

}  // namespace qvignition::service
