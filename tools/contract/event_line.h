// An event line as a client reads it (see service_events.h for the lines):
// any text at all gives an answer, never an exception, and a member counts
// only with the type the service writes it with.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tools/contract/utc_time.h"

namespace qvignition::service {

struct EventAsRead {
    std::string event;      // the event's name; empty when the line is no JSON object naming one
    nlohmann::json object;  // the line's object; an empty object when `event` is empty

    // A string member; nothing when it is missing or of another type.
    std::optional<std::string> Text(const char* key) const;
    // An integer member of 0 or more; nothing when missing or of another type.
    std::optional<uint64_t> Count(const char* key) const;
    // A string member that is a moment in UTC.
    std::optional<TimePoint> Moment(const char* key) const;
};

// Reads one event line (without its "\n"); a line with a NUL byte names no event.
EventAsRead ParseEventLine(const std::string& line);

}  // namespace qvignition::service
