/*
 * Lines caused by clients are counted per user and kind in one-minute windows that begin with the
 * first line counted, not on the clock's minute. ClientLineFilter::Pass first turns the finished
 * windows into summary lines, then lets each client line through or drops it by the count. Counts
 * live in the limiter between calls, so Rest must run last to tell those still open.
 */
#include "tools/service/client_line_limit.h"

#include <algorithm>

namespace qvignition::service {

namespace {

constexpr std::chrono::minutes kMinute{1};

// Whether the minute from `from` is over at `now`: run out, or the clock gone back before it.
bool IsOver(TimePoint from, TimePoint now) {
    // The end is exclusive: a minute from 12:00:01.000 still holds 12:01:00.999 and is over at
    // 12:01:01.000.
    return now >= from + kMinute || now < from;
}

}  // namespace

bool ClientLineLimit::Admit(TimePoint now, const std::string& user, LogKind kind) {
    // An entry already there keeps its start and count.
    const auto [found, fresh] = minutes_.try_emplace({user, kind}, Minute{now, 0});
    Minute& minute = found->second;
    if (!fresh && IsOver(minute.from, now)) {
        // Must come before the reset below, which would lose the count of lines left out.
        Close(found->first, minute);
        minute = Minute{now, 0};
    }
    ++minute.lines;
    return minute.lines <= kLinesPerMinute;
}

void ClientLineLimit::Close(const Key& key, const Minute& minute) {
    if (minute.lines > kLinesPerMinute) {
        // With 47 lines counted, 10 were admitted and 37 are recorded here.
        untold_.push_back(
            LeftOut{key.first, key.second, minute.from, minute.lines - kLinesPerMinute});
    }
}

std::vector<ClientLineLimit::LeftOut> ClientLineLimit::Over(TimePoint now) {
    for (auto entry = minutes_.begin(); entry != minutes_.end();) {
        if (!IsOver(entry->second.from, now)) {
            ++entry;
            continue;
        }
        Close(entry->first, entry->second);
        entry = minutes_.erase(entry);
    }
    std::vector<LeftOut> over = std::move(untold_);
    // A moved-from vector has no guaranteed content; clearing it keeps a minute from being told
    // twice.
    untold_.clear();
    std::stable_sort(over.begin(), over.end(),
                     [](const LeftOut& a, const LeftOut& b) { return a.from < b.from; });
    return over;
}

std::string ClientLineKindName(LogKind kind) {
    switch (kind) {
        case LogKind::HoldMade:
            return "hold made";
        case LogKind::HoldEnded:
            return "hold ended";
        case LogKind::PostponeAsked:
            return "postpone asked";
        case LogKind::None:
            return "other";
        default:
            return "event " + std::to_string(EventIdOf(kind));
    }
}

std::string LeftOutText(const ClientLineLimit::LeftOut& leftOut) {
    const std::string user = leftOut.user.empty() ? "an unknown user" : leftOut.user;
    return std::to_string(leftOut.count) + " more " +
           (leftOut.count == 1 ? "line \"" : "lines \"") + ClientLineKindName(leftOut.kind) +
           "\" caused by " + user + " in the minute from " + FormatUtc(leftOut.from) +
           (leftOut.count == 1 ? " was" : " were") +
           " not written: each user's lines of one kind are written at most " +
           std::to_string(kLinesPerMinute) + " a minute";
}

LogLine LeftOutLine(const ClientLineLimit::LeftOut& leftOut) {
    if (leftOut.kind == LogKind::None) return LogLine{LeftOutText(leftOut)};
    return LogLine{LeftOutText(leftOut),
                   LogKind::ClientLinesLeftOut,
                   {std::to_string(leftOut.count), leftOut.user,
                    std::to_string(EventIdOf(leftOut.kind)), FormatUtc(leftOut.from)}};
}

EngineSteps ClientLineFilter::Pass(TimePoint now, EngineSteps steps) {
    EngineSteps passed;
    // Runs before any Admit, so a summary precedes the new lines of the next minute.
    for (const ClientLineLimit::LeftOut& leftOut : limit_.Over(now)) {
        passed.push_back(LeftOutLine(leftOut));
    }
    for (EngineStep& step : steps) {
        const auto* line = std::get_if<LogLine>(&step);
        if (line && line->causedBy && !limit_.Admit(now, *line->causedBy, line->kind)) continue;
        passed.push_back(std::move(step));
    }
    return passed;
}

EngineSteps ClientLineFilter::Rest() {
    // At the latest possible time every open minute counts as over, so all are closed and erased.
    return Pass(TimePoint::max(), {});
}

}  // namespace qvignition::service
