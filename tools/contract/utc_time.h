// Moments in UTC as ISO-8601 text, as the state file and the event lines carry
// them: "2024-05-01T12:00:00.250Z". Pure arithmetic on the proleptic Gregorian
// calendar, so the result never depends on the machine's time zone.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace qvignition::service {

using TimePoint = std::chrono::system_clock::time_point;

// "YYYY-MM-DDTHH:MM:SS.mmmZ", the moment rounded down to the millisecond.
std::string FormatUtc(TimePoint moment);

// Reads "YYYY-MM-DDTHH:MM:SS" with an optional fraction of 1 to 9 digits and a
// final "Z". Anything else (another zone, a date that does not exist, a moment
// before 1970 or beyond what the system clock holds) gives nothing.
std::optional<TimePoint> ParseUtc(const std::string& text);

}  // namespace qvignition::service
