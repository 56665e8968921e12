#include "tools/contract/service_state.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "json/json_text.h"

namespace qvignition::service {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr const char* kExited = "exited";
constexpr const char* kTimedOut = "timed out";
constexpr const char* kNotStarted = "not started";

// Why a state text cannot be read.
class Unreadable : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

ordered_json CommandJson(const CommandResult& result) {
    ordered_json entry{{"command", result.command}};
    switch (result.outcome) {
        case CommandResult::Outcome::Exited:
            entry["result"] = kExited;
            entry["exit_code"] = result.exitCode;
            break;
        case CommandResult::Outcome::TimedOut:
            entry["result"] = kTimedOut;
            entry["timeout_seconds"] = result.timeoutSeconds;
            break;
        case CommandResult::Outcome::NotStarted:
            entry["result"] = kNotStarted;
            entry["error"] = result.error;
            break;
    }
    return entry;
}

ordered_json LastActionJson(const LastAction& action) {
    ordered_json entry{{"time", FormatUtc(action.time)},
                       {"off_for_seconds", action.offForSeconds},
                       {"action", ActionName(action.action)},
                       {"dry_run", action.dryRun},
                       {"before_action", ordered_json::array()}};
    for (const CommandResult& result : action.beforeAction) {
        entry["before_action"].push_back(CommandJson(result));
    }
    if (action.commandResult) entry["command_result"] = CommandJson(*action.commandResult);
    if (!action.failure.empty()) entry["failure"] = action.failure;
    if (action.fallback) entry["fallback"] = true;
    if (!action.fallbackFailure.empty()) entry["fallback_failure"] = action.fallbackFailure;
    if (action.abortedAt) entry["aborted_at"] = FormatUtc(*action.abortedAt);
    return entry;
}

ordered_json StoppedJson(const std::optional<Stopped>& stopped) {
    if (!stopped) return nullptr;
    return {{"time", FormatUtc(stopped->time)}, {"why", StopWhyName(stopped->why)}};
}

// Reading: each step names the member it expected.
const json& Member(const json& object, const std::string& name, const std::string& where) {
    const auto member = object.find(name);
    if (member == object.end()) throw Unreadable(where + name + " is missing");
    return *member;
}

std::string String(const json& object, const std::string& name, const std::string& where) {
    const json& value = Member(object, name, where);
    if (!value.is_string()) throw Unreadable(where + name + " must be a string");
    return value.get<std::string>();
}

TimePoint Time(const json& value, const std::string& name) {
    const std::optional<TimePoint> moment =
        value.is_string() ? ParseUtc(value.get<std::string>()) : std::nullopt;
    if (!moment) throw Unreadable(name + " must be an ISO-8601 UTC time");
    return *moment;
}

template <typename Integer>
Integer Whole(const json& object, const std::string& name, const std::string& where) {
    const json& value = Member(object, name, where);
    if (!value.is_number_integer() || value.get<int64_t>() < 0 ||
        value.get<uint64_t>() > std::numeric_limits<Integer>::max()) {
        throw Unreadable(where + name + " must be a whole number from 0 to " +
                         std::to_string(std::numeric_limits<Integer>::max()));
    }
    return value.get<Integer>();
}

bool Boolean(const json& object, const std::string& name, const std::string& where) {
    const json& value = Member(object, name, where);
    if (!value.is_boolean()) throw Unreadable(where + name + " must be true or false");
    return value.get<bool>();
}

CommandResult CommandFrom(const json& entry, const std::string& where) {
    if (!entry.is_object()) throw Unreadable(where + " must be an object");
    const std::string inside = where + ".";
    CommandResult result;
    result.command = String(entry, "command", inside);
    const std::string outcome = String(entry, "result", inside);
    if (outcome == kExited) {
        result.outcome = CommandResult::Outcome::Exited;
        result.exitCode = Whole<uint32_t>(entry, "exit_code", inside);
    } else if (outcome == kTimedOut) {
        result.outcome = CommandResult::Outcome::TimedOut;
        result.timeoutSeconds = Whole<int32_t>(entry, "timeout_seconds", inside);
    } else if (outcome == kNotStarted) {
        result.outcome = CommandResult::Outcome::NotStarted;
        result.error = String(entry, "error", inside);
    } else {
        throw Unreadable(inside + "result must be \"exited\", \"timed out\" or \"not started\"");
    }
    return result;
}

LastAction LastActionFrom(const json& entry) {
    const std::string where = "last_action.";
    if (!entry.is_object()) throw Unreadable("last_action must be an object or null");
    LastAction action;
    action.time = Time(Member(entry, "time", where), where + "time");
    action.offForSeconds = Whole<int64_t>(entry, "off_for_seconds", where);
    const std::string name = String(entry, "action", where);
    bool known = false;
    for (const ServiceAction candidate : {ServiceAction::Shutdown, ServiceAction::Hibernate,
                                          ServiceAction::Command, ServiceAction::Sleep}) {
        if (name == ActionName(candidate)) {
            action.action = candidate;
            known = true;
        }
    }
    if (!known) throw Unreadable(where + "action names no action of the service");
    action.dryRun = Boolean(entry, "dry_run", where);
    const json& commands = Member(entry, "before_action", where);
    if (!commands.is_array()) throw Unreadable(where + "before_action must be an array");
    for (size_t i = 0; i < commands.size(); ++i) {
        action.beforeAction.push_back(
            CommandFrom(commands[i], where + "before_action[" + std::to_string(i) + "]"));
    }
    if (entry.contains("command_result")) {
        action.commandResult = CommandFrom(entry["command_result"], where + "command_result");
    }
    if (entry.contains("failure")) action.failure = String(entry, "failure", where);
    if (entry.contains("fallback")) action.fallback = Boolean(entry, "fallback", where);
    if (entry.contains("fallback_failure")) {
        action.fallbackFailure = String(entry, "fallback_failure", where);
    }
    if (entry.contains("aborted_at")) {
        action.abortedAt = Time(entry["aborted_at"], where + "aborted_at");
    }
    return action;
}

Stopped StoppedFrom(const json& entry) {
    if (!entry.is_object()) throw Unreadable("stopped must be an object or null");
    Stopped stopped;
    stopped.time = Time(Member(entry, "time", "stopped."), "stopped.time");
    const std::string why = String(entry, "why", "stopped.");
    if (why == StopWhyName(StopWhy::Shutdown)) {
        stopped.why = StopWhy::Shutdown;
    } else if (why != StopWhyName(StopWhy::Stop)) {
        throw Unreadable("stopped.why must be \"stop\" or \"shutdown\"");
    }
    return stopped;
}

KeptShutdown ShutdownFrom(const json& entry) {
    if (!entry.is_object()) throw Unreadable("shutdown must be an object or null");
    KeptShutdown shutdown;
    shutdown.since = Time(Member(entry, "since", "shutdown."), "shutdown.since");
    const json& graceEnd = Member(entry, "grace_until", "shutdown.");
    if (!graceEnd.is_null()) shutdown.graceEnd = Time(graceEnd, "shutdown.grace_until");
    return shutdown;
}

// An optional moment: missing or null is none.
std::optional<TimePoint> MomentIn(const json& document, const std::string& name) {
    const auto member = document.find(name);
    if (member == document.end() || member->is_null()) return std::nullopt;
    return Time(*member, name);
}

}  // namespace

const char* StopWhyName(StopWhy why) {
    return why == StopWhy::Shutdown ? "shutdown" : "stop";
}

const char* EndingName(LastRun::Ending ending) {
    switch (ending) {
        case LastRun::Ending::PowerLost:
            return "power lost";
        case LastRun::Ending::ServiceEnded:
            return "service ended";
        case LastRun::Ending::Stopped:
            break;
    }
    return "stopped";
}

ordered_json LastRunJson(const LastRun& run) {
    return {{"alive_at", FormatUtc(run.aliveAt)},
            {"stopped", StoppedJson(run.stopped)},
            {"ending", EndingName(run.ending)},
            {"report", run.report}};
}

StateReading ParseServiceState(const std::string& text) {
    StateReading reading;
    if (text.size() > kStateSizeLimit) {
        reading.fault = "it is longer than " + std::to_string(kStateSizeLimit) + " bytes";
        return reading;
    }
    try {
        const json document = json_text::Parse(text);
        if (!document.is_object()) throw Unreadable("it is not a JSON object");
        const json& offSince = Member(document, "off_since", "");
        if (!offSince.is_null()) reading.state.offSince = Time(offSince, "off_since");
        const json& lastAction = Member(document, "last_action", "");
        if (!lastAction.is_null()) reading.state.lastAction = LastActionFrom(lastAction);
        reading.state.aliveAt = MomentIn(document, "alive_at");
        if (const auto stopped = document.find("stopped");
            stopped != document.end() && !stopped->is_null()) {
            reading.state.stopped = StoppedFrom(*stopped);
        }
        reading.state.budgetUntil = MomentIn(document, "budget_until");
        if (const auto shutdown = document.find("shutdown");
            shutdown != document.end() && !shutdown->is_null()) {
            reading.state.shutdown = ShutdownFrom(*shutdown);
        }
        reading.state.warnedAt = MomentIn(document, "warned_at");
    } catch (const json_text::SyntaxError& error) {
        reading = StateReading{};
        reading.fault = "not valid JSON: " +
                        json_text::DescribePosition(json_text::PositionAt(text, error.index())) +
                        ": " + error.rule();
    } catch (const Unreadable& error) {
        reading = StateReading{};
        reading.fault = error.what();
    }
    return reading;
}

std::string SerializeServiceState(const ServiceState& state) {
    ordered_json document{{"off_since", nullptr}, {"last_action", nullptr}};
    if (state.offSince) document["off_since"] = FormatUtc(*state.offSince);
    if (state.lastAction) document["last_action"] = LastActionJson(*state.lastAction);
    if (state.aliveAt) document["alive_at"] = FormatUtc(*state.aliveAt);
    document["stopped"] = StoppedJson(state.stopped);
    document["last_run"] = state.lastRun ? LastRunJson(*state.lastRun) : ordered_json(nullptr);
    if (state.budgetUntil) document["budget_until"] = FormatUtc(*state.budgetUntil);
    if (state.shutdown) {
        document["shutdown"] = {
            {"since", FormatUtc(state.shutdown->since)},
            {"grace_until", state.shutdown->graceEnd
                                ? ordered_json(FormatUtc(*state.shutdown->graceEnd))
                                : ordered_json(nullptr)}};
    }
    if (state.warnedAt) document["warned_at"] = FormatUtc(*state.warnedAt);
    return document.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace qvignition::service
