// Arbitrary bytes as one line of the event pipe, read as the clients read
// it. A line names an event only as a JSON object with the event's name as a
// string and no NUL byte; a member counts only with its type; an event of the
// kinds the clients follow, written again by the service's own writer, reads
// back the same.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_checks.h"
#include "tools/contract/event_line.h"
#include "tools/contract/service_events.h"

namespace {

using namespace qvignition;
using namespace qvignition::service;
using fuzz::Require;
namespace keys = event_keys;

// The line's JSON values, a few hundred bytes for each byte of "0,".
constexpr size_t kMemoryFactor = 400;
constexpr size_t kMemorySlack = 64 * 1024;

// The line a writer made, read back without its "\n".
EventAsRead Reread(const std::string& written) {
    Require(!written.empty() && written.back() == '\n' && written.find('\n') == written.size() - 1,
            "a writer's line that is not one line");
    return ParseEventLine(written.substr(0, written.size() - 1));
}

bool SameMoment(const std::optional<TimePoint>& a, const std::optional<TimePoint>& b) {
    return a && b && FormatUtc(*a) == FormatUtc(*b);
}

void RequireMembersTyped(const EventAsRead& read) {
    for (const char* key : {keys::kPhase, keys::kBudgetUntil, keys::kUntil, keys::kWhy,
                            keys::kReason, keys::kBy, keys::kTime}) {
        if (read.Text(key)) Require(read.object.at(key).is_string(), "a text of another type");
    }
    for (const char* key : {keys::kId, keys::kSecondsLeft}) {
        if (read.Count(key)) {
            Require(read.object.at(key).is_number_unsigned(), "a count of another type");
        }
    }
}

// An administrator, who reads every hold's details.
const EventReader kAdministrator{true, ""};

// Each event the clients follow, as the service would write it with what it holds.
void RequireWrittenAgainTheSame(const EventAsRead& read) {
    const std::optional<uint64_t> id = read.Count(keys::kId);
    const size_t holdCount = read.Count(keys::kHoldCount).value_or(0);
    if (read.event == keys::kReleased && id && read.Text(keys::kWhy)) {
        const std::string why = *read.Text(keys::kWhy);
        const EventAsRead again =
            Reread(ReleasedLine(HoldView{*id, "", "", {}}, why.c_str(), holdCount, kAdministrator));
        // The writer takes the reason as a C string: it ends at a NUL character.
        Require(again.event == keys::kReleased && again.Count(keys::kId) == id &&
                    again.Text(keys::kWhy) == why.substr(0, why.find('\0')) &&
                    again.Count(keys::kHoldCount) == holdCount,
                "a released line reads back otherwise");
    } else if (read.event == keys::kHold && id && read.Text(keys::kReason) &&
               read.Text(keys::kBy) && read.Moment(keys::kUntil)) {
        const HoldView hold{*id, *read.Text(keys::kReason), *read.Text(keys::kBy),
                            *read.Moment(keys::kUntil)};
        const EventAsRead again = Reread(HoldLine(hold, holdCount, kAdministrator));
        Require(again.event == keys::kHold && again.Count(keys::kId) == id &&
                    again.Count(keys::kHoldCount) == holdCount &&
                    again.Text(keys::kReason) == hold.reason && again.Text(keys::kBy) == hold.by &&
                    SameMoment(again.Moment(keys::kUntil), hold.until),
                "a hold line reads back otherwise");
    } else if (read.event == keys::kHeld && read.Moment(keys::kUntil)) {
        const auto reasons = read.object.find(keys::kReasons);
        if (reasons == read.object.end() || !reasons->is_array()) return;
        std::vector<HoldView> holds;
        for (const auto& reason : *reasons) {
            if (!reason.is_string()) return;
            holds.push_back({holds.size() + 1, reason.get<std::string>(), "", {}});
        }
        const EventAsRead again =
            Reread(HeldLine(holds, *read.Moment(keys::kUntil), kAdministrator));
        Require(again.event == keys::kHeld && again.object.at(keys::kReasons) == *reasons &&
                    SameMoment(again.Moment(keys::kUntil), read.Moment(keys::kUntil)),
                "a held line reads back otherwise");
    } else if ((read.event == keys::kCancelled || read.event == keys::kAborted) &&
               read.Moment(keys::kTime)) {
        const TimePoint time = *read.Moment(keys::kTime);
        const EventAsRead again =
            Reread(read.event == keys::kCancelled ? CancelledLine(time) : AbortedLine(time));
        Require(again.event == read.event && SameMoment(again.Moment(keys::kTime), time),
                "a cancelled or aborted line reads back otherwise");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    EventAsRead read;
    {
        const fuzz::AllocationMeter meter;
        read = ParseEventLine(line);
        fuzz::RequireMemoryWithin(meter, size, kMemoryFactor, kMemorySlack);
    }
    if (read.event.empty()) {
        Require(read.object.is_object() && read.object.empty(), "no event, but members");
        return 0;
    }
    Require(line.find('\0') == std::string::npos, "an event read from a line with a NUL");
    Require(read.object.is_object() && read.object.at(keys::kEvent) == read.event,
            "an event that its object does not name");
    RequireMembersTyped(read);
    RequireWrittenAgainTheSame(read);
    return 0;
}
