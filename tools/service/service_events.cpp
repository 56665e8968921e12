/*
 * Turns the monitor's state and its events into single lines of JSON text. HelloLine takes a
 * snapshot of the monitor, while EventLine picks the fields by the type held in the event's
 * variant; both hand them to one helper that puts the event's name in front and ends the line. No
 * state is kept here between calls.
 */
#include "tools/service/service_events.h"

#include <nlohmann/json.hpp>
#include <type_traits>

namespace qvignition::service {

namespace {

using nlohmann::ordered_json;

// One event line: its fields in the order given, "event" first.
std::string Line(const char* event, ordered_json fields) {
    // The ordered type keeps keys as inserted, so beginning with the event's name puts it first. A
    // field under the same key would overwrite that name.
    ordered_json line{{event_keys::kEvent, event}};
    line.update(fields);
    // An indent of -1 keeps the object on one line, and newlines inside strings are escaped, so
    // the final "\n" is the only one. With the replace handler, invalid UTF-8 becomes U+FFFD
    // instead of making dump throw.
    return line.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

ordered_json Moment(std::optional<TimePoint> moment) {
    // Without a moment the key stays in the line, with null as its value.
    return moment ? ordered_json(FormatUtc(*moment)) : ordered_json(nullptr);
}

}  // namespace

const char* InputStateName(InputState state) {
    return tools::InputStateName(state, "unknown");
}

std::string HelloLine(const IgnitionMonitor& monitor, const std::string& version) {
    ordered_json inputs = ordered_json::array();
    for (const InputState state : monitor.Inputs()) inputs.push_back(InputStateName(state));
    return Line(event_keys::kHello, {{event_keys::kVehicle, InputStateName(monitor.Vehicle())},
                                     {event_keys::kInputs, inputs},
                                     {event_keys::kShutdownAt, Moment(monitor.ActionAt())},
                                     {event_keys::kVersion, version}});
}

std::optional<std::string> EventLine(const MonitorEvent& event, const ServiceConfig& config) {
    return std::visit(
        [&](const auto& detail) -> std::optional<std::string> {
            using Detail = std::decay_t<decltype(detail)>;
            if constexpr (std::is_same_v<Detail, InputChanged>) {
                return Line(event_keys::kInput,
                            {{event_keys::kIndex, detail.index},
                             {event_keys::kState, InputStateName(detail.state)},
                             {event_keys::kTime, FormatUtc(event.time)}});
            } else if constexpr (std::is_same_v<Detail, CountdownStarted> ||
                                 std::is_same_v<Detail, CountdownTick>) {
                return Line(event_keys::kCountdown,
                            {{event_keys::kSecondsLeft, detail.secondsLeft},
                             {event_keys::kShutdownAt, FormatUtc(detail.actionAt)}});
            } else if constexpr (std::is_same_v<Detail, CountdownCancelled>) {
                return Line(event_keys::kCancelled, {{event_keys::kTime, FormatUtc(event.time)}});
            } else if constexpr (std::is_same_v<Detail, ActionDue>) {
                return Line(event_keys::kAction, {{event_keys::kAction, ActionName(config.action)},
                                                  {event_keys::kDryRun, config.dryRun},
                                                  {event_keys::kTime, FormatUtc(event.time)}});
            } else {
                // A detail type without a branch above lands here with no compile error and gets
                // no line.
                return std::nullopt;  // OffMomentInFuture, CannotWatch: the log's alone
            }
        },
        event.detail);
}

}  // namespace qvignition::service
