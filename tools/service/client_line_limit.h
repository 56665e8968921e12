// Lines a client causes (a hold made or ended, a refusal, a postpone) are
// written at most kLinesPerMinute a minute for one user and one kind of line;
// the rest of that minute are counted, and one line with the count follows
// when the minute is over. So a client that connects, holds and vanishes in a
// loop cannot push the start-up and configuration lines out of the log, nor
// flood the event log. The engine's own decisions never pass through here.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tools/contract/utc_time.h"

namespace qvignition::service {

constexpr int64_t kLinesPerMinute = 10;

class ClientLineLimit {
  public:
    // Whether a line of `kind` ("hold made") caused by `user` may be written
    // at `now`; false counts it as left out.
    bool Admit(TimePoint now, const std::string& user, const std::string& kind);

    struct LeftOut {
        std::string user;
        std::string kind;
        TimePoint from;  // the minute's start
        int64_t count = 0;
    };
    // The minutes over by `now` in which lines were left out, oldest first,
    // each told once; a minute without any is forgotten silently.
    std::vector<LeftOut> Over(TimePoint now);

  private:
    using Key = std::pair<std::string, std::string>;  // the user, the kind
    struct Minute {
        TimePoint from;
        int64_t lines = 0;
    };
    void Close(const Key& key, const Minute& minute);

    std::map<Key, Minute> minutes_;  // only those of the last minute: Over() drops the rest
    std::vector<LeftOut> untold_;    // minutes closed by a line after them
};

// "37 more lines "hold made" caused by VAN-017\anna in the minute from
// 2024-05-01T12:00:01.000Z were not written: each user's lines of one kind
// are written at most 10 a minute".
std::string LeftOutText(const ClientLineLimit::LeftOut& leftOut);

}  // namespace qvignition::service
