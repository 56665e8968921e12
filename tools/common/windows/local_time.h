// The tools' timestamps.
#pragma once

#include <chrono>
#include <string>

namespace qvignition::tools {

// Local time to the millisecond with its offset from UTC, in ISO 8601:
// "2026-12-24T01:02:03.456+01:00" (qvignition-cli and the service's log).
std::string LocalIsoTimestamp();

// `moment` in that form, with the offset in force at that moment.
std::string LocalIsoTime(std::chrono::system_clock::time_point moment);

}  // namespace qvignition::tools
