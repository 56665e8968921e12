/*
 * Builds the JSON text lines that clients of the event pipe read, from monitor events, holds,
 * warnings and the outcome of actions. Each builder gathers its fields and hands them to Line,
 * which puts the event's name first and ends the text with a newline. Builders that tell of holds
 * also take the reader: ReadsHoldOf decides whether a hold's details go in, while the count of
 * holds goes in for every reader. EventTexts::For picks, from texts made beforehand for each kind
 * of reader, the one a client gets. Nothing is kept between calls; what a line says comes from the
 * arguments.
 */
#include "tools/contract/service_events.h"

#include <nlohmann/json.hpp>
#include <type_traits>

namespace qvignition::service {

namespace {

using nlohmann::ordered_json;

// One event line: its fields in the order given, "event" first.
std::string Line(const char* event, ordered_json fields) {
    // One pair whose first half is a string: nlohmann makes an object with one member of it, not
    // an array.
    ordered_json line{{event_keys::kEvent, event}};
    // Appends the members after "event" in their own order, since ordered_json keeps the order of
    // insertion. `fields` must be an object: update throws on other types.
    line.update(fields);
    // Indent -1 keeps the object on one line, and a newline inside a string is escaped, so the
    // only raw "\n" is the one that ends the line. With `replace`, invalid UTF-8 becomes U+FFFD;
    // the default handler would throw.
    return line.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

// A missing moment becomes null, so its key stays in the line. Both branches are wrapped because
// the conditional operator needs one common type.
ordered_json Moment(std::optional<TimePoint> moment) {
    return moment ? ordered_json(FormatUtc(*moment)) : ordered_json(nullptr);
}

}  // namespace

const char* InputStateName(InputState state) {
    return tools::InputStateName(state, "unknown");
}

// Shared by the hello's list and the "hold" line, so both show a hold with the same members. An
// unknown user is written as null, not as an empty name.
ordered_json HoldFields(const HoldView& hold) {
    return {{event_keys::kId, hold.id},
            {event_keys::kReason, hold.reason},
            {event_keys::kBy, hold.by.empty() ? ordered_json(nullptr) : ordered_json(hold.by)},
            {event_keys::kUntil, FormatUtc(hold.until)}};
}

bool ReadsHoldOf(const EventReader& reader, const std::string& by) {
    // Without the test for an empty user, a reader whose name is unknown would match a hold whose
    // maker is unknown, as "" equals "". Names are compared exactly, upper and lower case
    // included.
    return reader.administrator || (!reader.user.empty() && reader.user == by);
}

EventTexts::Text EventTexts::For(const EventReader& reader) const {
    // Returning here when `others` is empty is also what makes the `*others` below valid.
    if (reader.administrator || !others) return {hello, event};
    const auto own = users.find(reader.user);
    // A user without an entry, or with an unknown name, gets the text for the rest. The comparison
    // with end() has to come before own->second is read.
    return own != users.end() && !reader.user.empty() ? own->second : *others;
}

const char* PhaseName(ServicePhase phase) {
    switch (phase) {
        case ServicePhase::Idle:
            return "idle";
        case ServicePhase::CountingDown:
            return "counting down";
        case ServicePhase::WaitingForHolds:
            return "waiting for holds";
        case ServicePhase::BeforeAction:
            return "running before-action commands";
        case ServicePhase::Acting:
            return "acting";
        case ServicePhase::ShuttingDown:
            return "shutting down";
        case ServicePhase::Stopped:
            return "stopped";
    }
    // Each enumerator returns above, so only a value outside the enumeration gets here.
    return "idle";
}

std::string HelloLine(const IgnitionMonitor& monitor, const HelloPhase& phase,
                      const std::optional<std::string>& unknownBecause,
                      const std::optional<WarningView>& warning, const std::vector<HoldView>& holds,
                      const std::optional<LastRun>& lastRun, const std::string& version,
                      const EventReader& reader) {
    const std::optional<TimePoint> warnedAt = warning ? std::optional(warning->at) : std::nullopt;
    // Null both when there was no warning and when the number of sessions is not known.
    // "warned_at" tells the two apart: a time there beside null here means that the warning went
    // out but its sessions are not known.
    const ordered_json warnedSessions =
        warning && warning->sessions ? ordered_json(*warning->sessions) : ordered_json(nullptr);
    // Starts as an array, so that no inputs give [] and not null. The position in the list is the
    // only thing that tells the inputs apart here.
    ordered_json inputs = ordered_json::array();
    for (const InputState state : monitor.Inputs()) inputs.push_back(InputStateName(state));
    ordered_json held = ordered_json::array();
    for (const HoldView& hold : holds) {
        // Filters the list only; "hold_count" below takes the size of all holds. With three holds,
        // one of them the reader's, the hello lists one and counts 3.
        if (ReadsHoldOf(reader, hold.by)) held.push_back(HoldFields(hold));
    }
    return Line(event_keys::kHello,
                {{event_keys::kVehicle, InputStateName(monitor.Vehicle())},
                 {event_keys::kUnknownBecause,
                  unknownBecause ? ordered_json(*unknownBecause) : ordered_json(nullptr)},
                 {event_keys::kInputs, inputs},
                 {event_keys::kPhase, PhaseName(phase.phase)},
                 {event_keys::kShutdownAt, Moment(phase.actionAt)},
                 {event_keys::kBudgetUntil, Moment(phase.budgetUntil)},
                 {event_keys::kWarnedAt, Moment(warnedAt)},
                 {event_keys::kWarnedSessions, warnedSessions},
                 {event_keys::kArmed, phase.armed},
                 {event_keys::kCannotWatch,
                  phase.cannotWatch ? ordered_json(*phase.cannotWatch) : ordered_json(nullptr)},
                 {event_keys::kHolds, held},
                 {event_keys::kHoldCount, holds.size()},
                 {event_keys::kLastRun, lastRun ? LastRunJson(*lastRun) : ordered_json(nullptr)},
                 {event_keys::kVersion, version}});
}

std::string CancelledLine(TimePoint time) {
    return Line(event_keys::kCancelled, {{event_keys::kTime, FormatUtc(time)}});
}

std::string WarningLine(int64_t secondsLeft, TimePoint actionAt) {
    return Line(event_keys::kWarning, {{event_keys::kSecondsLeft, secondsLeft},
                                       {event_keys::kShutdownAt, FormatUtc(actionAt)}});
}

std::string HoldLine(const HoldView& hold, size_t holdCount, const EventReader& reader) {
    // For another user's hold the fields start empty, and the line comes out as
    // {"event":"hold","hold_count":2} when two holds are active.
    ordered_json fields =
        ReadsHoldOf(reader, hold.by) ? HoldFields(hold) : ordered_json(ordered_json::object());
    fields[event_keys::kHoldCount] = holdCount;
    return Line(event_keys::kHold, fields);
}

std::string ReleasedLine(const HoldView& hold, const char* why, size_t holdCount,
                         const EventReader& reader) {
    ordered_json fields = ordered_json::object();
    if (ReadsHoldOf(reader, hold.by)) {
        // The assignment replaces the whole object, so the count must be set after it, or it would
        // be lost.
        fields = {{event_keys::kId, hold.id}, {event_keys::kWhy, why}};
    }
    fields[event_keys::kHoldCount] = holdCount;
    return Line(event_keys::kReleased, fields);
}

std::string HeldLine(const std::vector<HoldView>& holds, TimePoint until,
                     const EventReader& reader) {
    // May stay empty while holds exist: the reader then gets "reasons":[] with a count above zero,
    // and so learns that something is waited for, but not what.
    std::vector<std::string> reasons;
    for (const HoldView& hold : holds) {
        if (ReadsHoldOf(reader, hold.by)) reasons.push_back(hold.reason);
    }
    return Line(event_keys::kHeld, {{event_keys::kReasons, reasons},
                                    {event_keys::kUntil, FormatUtc(until)},
                                    {event_keys::kHoldCount, holds.size()}});
}

std::string ActedLine(ServiceAction action, const char* outcome, const std::string& error,
                      TimePoint time) {
    return Line(event_keys::kActed,
                {{event_keys::kAction, ActionName(action)},
                 {event_keys::kOutcome, outcome},
                 {event_keys::kError, error.empty() ? ordered_json(nullptr) : ordered_json(error)},
                 {event_keys::kTime, FormatUtc(time)}});
}

std::string StoppingLine(TimePoint time, StopWhy why) {
    return Line(event_keys::kStopping,
                {{event_keys::kTime, FormatUtc(time)}, {event_keys::kWhy, StopWhyName(why)}});
}

std::string AbortedLine(TimePoint time) {
    return Line(event_keys::kAborted, {{event_keys::kTime, FormatUtc(time)}});
}

std::optional<std::string> EventLine(const MonitorEvent& event, const ServiceConfig& config) {
    // The return type is spelled out because std::visit needs the same type from each alternative,
    // and the branches return a std::string or std::nullopt.
    return std::visit(
        [&](const auto& detail) -> std::optional<std::string> {
            using Detail = std::decay_t<decltype(detail)>;
            if constexpr (std::is_same_v<Detail, InputChanged>) {
                return Line(event_keys::kInput, {{event_keys::kIndex, detail.index},
                                                 {event_keys::kState, InputStateName(detail.state)},
                                                 {event_keys::kTime, FormatUtc(event.time)}});
            } else if constexpr (std::is_same_v<Detail, CountdownStarted> ||
                                 std::is_same_v<Detail, CountdownTick>) {
                return Line(event_keys::kCountdown,
                            {{event_keys::kSecondsLeft, detail.secondsLeft},
                             {event_keys::kShutdownAt, FormatUtc(detail.actionAt)}});
            } else if constexpr (std::is_same_v<Detail, CountdownCancelled>) {
                return CancelledLine(event.time);
            } else if constexpr (std::is_same_v<Detail, ActionDue>) {
                // The event says only that the action is due; which action, and whether it is a
                // dry run, comes from `config`. The caller must pass the configuration the
                // monitor's action will run under.
                return Line(event_keys::kAction, {{event_keys::kAction, ActionName(config.action)},
                                                  {event_keys::kDryRun, config.dryRun},
                                                  {event_keys::kTime, FormatUtc(event.time)}});
            } else {
                return std::nullopt;  // OffMomentInFuture, CannotWatch, Blip: the log's alone
            }
        },
        event.detail);
}

}  // namespace qvignition::service
