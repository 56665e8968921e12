/*
 * Converts between clock moments and ISO-8601 UTC text with integer arithmetic alone. Formatting
 * splits a moment into a day number and a time of day, then turns the day number into a date.
 * Parsing moves one position through the text, checks the ranges, and goes back through the day
 * number. The two day conversions must keep the same offset to stay inverse.
 */
#include "tools/contract/utc_time.h"

#include <cstdint>
#include <cstdio>

namespace qvignition::service {

namespace {

using std::chrono::milliseconds;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back
// (the usual era-based conversion: eras of 400 years of 146097 days).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
    // January and February count as months 10 and 11 of the year before, which puts 29 February
    // last, where it shifts no other month.
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    // The first term gives the days before the month, counted from March: for May, (153 * 2 + 2) /
    // 5 = 61, the 31 of March and 30 of April.
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

struct CivilDate {
    int64_t year;
    int64_t month;
    int64_t day;
};

CivilDate CivilFromDays(int64_t days) {
    days += 719468;
    // Division truncates toward zero, so a negative day number is moved down first: -1 gives era
    // -1, not 0.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    // Takes the leap days out before dividing by 365. The last term matters on an era's final day:
    // 146096 gives 145999 / 365 = 399, where without it 146000 / 365 would give 400.
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    const int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

bool LeapYear(int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int64_t DaysInMonth(int64_t year, int64_t month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
}

// Reads `count` decimal digits at `at`, moving `at` past them.
bool Digits(const std::string& text, size_t& at, size_t count, int64_t& value) {
    value = 0;
    for (size_t end = at + count; at < end; ++at) {
        if (at >= text.size() || text[at] < '0' || text[at] > '9') return false;
        value = value * 10 + (text[at] - '0');
    }
    return true;
}

bool Literal(const std::string& text, size_t& at, char expected) {
    if (at >= text.size() || text[at] != expected) return false;
    ++at;
    return true;
}

}  // namespace

std::string FormatUtc(TimePoint moment) {
    const int64_t totalMs = std::chrono::floor<milliseconds>(moment.time_since_epoch()).count();
    const int64_t msPerDay = 86400000;
    int64_t days = totalMs / msPerDay;
    int64_t msOfDay = totalMs % msPerDay;
    // Before 1970 the remainder can be negative: -1 ms becomes 86399999 of day -1, which is
    // 1969-12-31T23:59:59.999Z.
    if (msOfDay < 0) {
        msOfDay += msPerDay;
        --days;
    }
    const CivilDate date = CivilFromDays(days);
    char text[128];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ",
                  static_cast<long long>(date.year), static_cast<long long>(date.month),
                  static_cast<long long>(date.day), static_cast<long long>(msOfDay / 3600000),
                  static_cast<long long>(msOfDay / 60000 % 60),
                  static_cast<long long>(msOfDay / 1000 % 60),
                  static_cast<long long>(msOfDay % 1000));
    return text;
}

std::optional<TimePoint> ParseUtc(const std::string& text) {
    size_t at = 0;
    int64_t year, month, day, hour, minute, second;
    if (!(Digits(text, at, 4, year) && Literal(text, at, '-') && Digits(text, at, 2, month) &&
          Literal(text, at, '-') && Digits(text, at, 2, day) && Literal(text, at, 'T') &&
          Digits(text, at, 2, hour) && Literal(text, at, ':') && Digits(text, at, 2, minute) &&
          Literal(text, at, ':') && Digits(text, at, 2, second))) {
        return std::nullopt;
    }
    int64_t nanoseconds = 0;
    if (at < text.size() && text[at] == '.') {
        const size_t first = ++at;
        // Takes up to ten digits so that a tenth is seen and refused below; the bound also keeps a
        // long run of digits from overflowing the number.
        while (at < text.size() && at - first < 10 && text[at] >= '0' && text[at] <= '9') {
            nanoseconds = nanoseconds * 10 + (text[at++] - '0');
        }
        const size_t digits = at - first;
        if (digits == 0 || digits > 9) return std::nullopt;
        for (size_t scale = digits; scale < 9; ++scale) nanoseconds *= 10;
    }
    if (!Literal(text, at, 'Z') || at != text.size()) return std::nullopt;
    // The month is tested before DaysInMonth uses it as an array index.
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
        hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    const int64_t seconds =
        DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    const auto latest =
        std::chrono::duration_cast<std::chrono::seconds>(TimePoint::duration::max());
    // Compared in whole seconds, before converting to the clock's own unit could overflow.
    // Equality is refused too, as the fraction is still to be added.
    if (seconds >= latest.count()) return std::nullopt;
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
        std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds)));
}

}  // namespace qvignition::service
