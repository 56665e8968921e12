// The tools' timestamps.
#pragma once

#include <string>

namespace qvignition::tools {

// Local time to the millisecond with its offset from UTC, in ISO 8601:
// "2026-12-24T01:02:03.456+01:00" (qvignition-cli and the service's log).
std::string LocalIsoTimestamp();

}  // namespace qvignition::tools
