/*
 * Turns a moment of the system clock into local ISO 8601 text by way of Windows' UTC and local
 * calendar forms, and gets the offset by subtracting one from the other.
 */
#include "tools/common/windows/local_time.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace qvignition::tools {

namespace {

// "YYYY-MM-DDTHH:MM:SS.mmm".
std::string DateAndTime(const SYSTEMTIME& time) {
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03u", time.wYear, time.wMonth,
                  time.wDay, time.wHour, time.wMinute, time.wSecond, time.wMilliseconds);
    return text;
}

// The fields are counted as they stand, with no time zone applied, so the local and the UTC form
// of one moment differ by exactly the offset.
int64_t Ticks(const SYSTEMTIME& time) {
    FILETIME file{};
    SystemTimeToFileTime(&time, &file);
    // The high half is widened before the shift, as 32 bits cannot be shifted by 32.
    return static_cast<int64_t>(static_cast<uint64_t>(file.dwHighDateTime) << 32 |
                                file.dwLowDateTime);
}

// The system clock's moment as Windows' UTC time, to the millisecond.
SYSTEMTIME UtcOf(std::chrono::system_clock::time_point moment) {
    // FILETIME counts 100 ns from 1601; the system clock, from 1970.
    constexpr int64_t kTicksTo1970 = 116444736000000000LL;
    constexpr int64_t kTicksPerMillisecond = 10000;
    // Rounds down also before 1970: half a millisecond before it gives -1, where a plain cast
    // would give 0.
    const int64_t milliseconds =
        std::chrono::floor<std::chrono::milliseconds>(moment.time_since_epoch()).count();
    const uint64_t ticks =
        static_cast<uint64_t>(kTicksTo1970 + milliseconds * kTicksPerMillisecond);
    const FILETIME file{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME utc{};
    FileTimeToSystemTime(&file, &utc);
    return utc;
}

}  // namespace

std::string LocalIsoTimestamp() {
    return LocalIsoTime(std::chrono::system_clock::now());
}

std::string LocalIsoTime(std::chrono::system_clock::time_point moment) {
    // One moment in both forms, so that the offset is the one in force then.
    const SYSTEMTIME utc = UtcOf(moment);
    SYSTEMTIME local;
    // A null zone means the computer's current one. If the conversion fails, UTC is written with
    // "+00:00", which still names the right moment.
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
    constexpr int64_t kTicksPerMinute = 60LL * 10000000;
    const int64_t offsetMinutes = (Ticks(local) - Ticks(utc)) / kTicksPerMinute;
    // The sign is written apart, so that -210 minutes gives "-03:30" and neither part carries a
    // minus.
    const long long magnitude = std::llabs(offsetMinutes);
    char offset[8];
    std::snprintf(offset, sizeof offset, "%c%02lld:%02lld", offsetMinutes < 0 ? '-' : '+',
                  magnitude / 60, magnitude % 60);
    return DateAndTime(local) + offset;
}

}  // namespace qvignition::tools
