// The tools' timestamps.
#pragma once

#include <string>

namespace qvignition::tools {

// Local time to the millisecond: "2025-01-31 14:02:07.123".
std::string LocalTimestamp();

}  // namespace qvignition::tools
