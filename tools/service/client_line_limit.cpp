#include "tools/service/client_line_limit.h"

#include <algorithm>

namespace qvignition::service {

namespace {
constexpr std::chrono::minutes kMinute{1};
}

bool ClientLineLimit::Admit(TimePoint now, const std::string& user, const std::string& kind) {
    const auto [found, fresh] = minutes_.try_emplace({user, kind}, Minute{now, 0});
    Minute& minute = found->second;
    if (!fresh && now >= minute.from + kMinute) {
        Close(found->first, minute);
        minute = Minute{now, 0};
    }
    ++minute.lines;
    return minute.lines <= kLinesPerMinute;
}

void ClientLineLimit::Close(const Key& key, const Minute& minute) {
    if (minute.lines > kLinesPerMinute) {
        untold_.push_back(
            LeftOut{key.first, key.second, minute.from, minute.lines - kLinesPerMinute});
    }
}

std::vector<ClientLineLimit::LeftOut> ClientLineLimit::Over(TimePoint now) {
    for (auto entry = minutes_.begin(); entry != minutes_.end();) {
        if (now < entry->second.from + kMinute) {
            ++entry;
            continue;
        }
        Close(entry->first, entry->second);
        entry = minutes_.erase(entry);
    }
    std::vector<LeftOut> over = std::move(untold_);
    untold_.clear();
    std::stable_sort(over.begin(), over.end(),
                     [](const LeftOut& a, const LeftOut& b) { return a.from < b.from; });
    return over;
}

std::string LeftOutText(const ClientLineLimit::LeftOut& leftOut) {
    const std::string user = leftOut.user.empty() ? "an unknown user" : leftOut.user;
    return std::to_string(leftOut.count) + " more " +
           (leftOut.count == 1 ? "line \"" : "lines \"") + leftOut.kind + "\" caused by " + user +
           " in the minute from " + FormatUtc(leftOut.from) +
           (leftOut.count == 1 ? " was" : " were") +
           " not written: each user's lines of one kind are written at most " +
           std::to_string(kLinesPerMinute) + " a minute";
}

}  // namespace qvignition::service
