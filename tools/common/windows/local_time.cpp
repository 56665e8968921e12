/*
 * Builds the timestamp from a single UTC reading: Windows converts it to local time, and the
 * difference between the two, in 100-nanosecond ticks, gives the offset.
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

int64_t Ticks(const SYSTEMTIME& time) {
    FILETIME file{};
    SystemTimeToFileTime(&time, &file);
    return static_cast<int64_t>(static_cast<uint64_t>(file.dwHighDateTime) << 32 |
                                file.dwLowDateTime);
}

}  // namespace

std::string LocalIsoTimestamp() {
    // One moment in both forms, so that the offset is the one in force then.
    SYSTEMTIME utc;
    GetSystemTime(&utc);
    SYSTEMTIME local;
    // Without a conversion the stamp shows UTC, and two equal times then give +00:00.
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
    constexpr int64_t kTicksPerMinute = 60LL * 10000000;
    // Local 01:02 against UTC 00:02 is 36,000,000,000 ticks; divided by 600,000,000 that is 60
    // minutes.
    const int64_t offsetMinutes = (Ticks(local) - Ticks(utc)) / kTicksPerMinute;
    // The sign is printed apart from the digits: -210 minutes becomes 210, then 3 and 30, so
    // -03:30.
    const long long magnitude = std::llabs(offsetMinutes);
    char offset[8];
    std::snprintf(offset, sizeof offset, "%c%02lld:%02lld", offsetMinutes < 0 ? '-' : '+',
                  magnitude / 60, magnitude % 60);
    return DateAndTime(local) + offset;
}

}  // namespace qvignition::tools
