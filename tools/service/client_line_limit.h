// Lines a client causes (a hold made or ended, a refusal, a postpone) are
// written at most kLinesPerMinute a minute for one user and one kind of line;
// the rest of that minute are counted, and one line with the count follows
// when the minute is over. So a client that connects, holds and vanishes in a
// loop cannot push the start-up and configuration lines out of the log, nor
// flood the event log. The engine's own decisions pass untouched. A clock
// that goes back ends the minute, as one that has run out.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tools/contract/log_kind.h"
#include "tools/contract/utc_time.h"
#include "tools/service/service_engine.h"

namespace qvignition::service {

constexpr int64_t kLinesPerMinute = 10;

class ClientLineLimit {
  public:
    // Whether a line of `kind` caused by `user` may be written at `now`;
    // false counts it as left out.
    bool Admit(TimePoint now, const std::string& user, LogKind kind);

    struct LeftOut {
        std::string user;
        LogKind kind = LogKind::None;
        TimePoint from;  // the minute's start
        int64_t count = 0;
    };
    // The minutes over by `now` in which lines were left out, oldest first,
    // each told once; a minute without any is forgotten silently.
    std::vector<LeftOut> Over(TimePoint now);

  private:
    using Key = std::pair<std::string, LogKind>;
    struct Minute {
        TimePoint from;
        int64_t lines = 0;
    };
    void Close(const Key& key, const Minute& minute);

    std::map<Key, Minute> minutes_;  // only those of the last minute: Over() drops the rest
    std::vector<LeftOut> untold_;    // minutes closed by a line after them
};

// The kind of a client's line as the line that tells what was left out names
// it: "hold made", "hold ended", "postpone asked"; "event 1xx" for another kind
// of the event log, "other" for a line of the log alone.
std::string ClientLineKindName(LogKind kind);

// "37 more lines "hold made" caused by VAN-017\anna in the minute from
// 2024-05-01T12:00:01.000Z were not written: each user's lines of one kind
// are written at most 10 a minute".
std::string LeftOutText(const ClientLineLimit::LeftOut& leftOut);

// The line that tells what a minute left out: of the event ID 118, with the
// count, the user, the event ID of the lines left out and the minute's start
// as its fields, when those lines go to the event log; of the log alone when
// they do not.
LogLine LeftOutLine(const ClientLineLimit::LeftOut& leftOut);

// The engine's steps as the log is to take them: the lines that a client
// caused beyond the limit are left out, and the minutes over are told.
class ClientLineFilter {
  public:
    // A line for each minute over by `now` that left lines out, then `steps`
    // without the lines left out.
    EngineSteps Pass(TimePoint now, EngineSteps steps);
    // A line for each minute that left lines out, over or not: the last
    // before the service stops.
    EngineSteps Rest();

  private:
    ClientLineLimit limit_;
};

}  // namespace qvignition::service
