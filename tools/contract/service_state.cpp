/*
 * Writes the service's state as JSON text, reads it back, and gives the names of stop reasons,
 * outcomes and endings that both directions use. SerializeServiceState builds the document from
 * the Json helpers, which cut free texts with Bounded. ParseServiceState goes the other way
 * through the From helpers; these check members and throw Unreadable with the path of the one at
 * fault. It turns that, or a JSON syntax error, into an empty state with a fault text, so a caller
 * never gets a half-read state with it. RunActionOf condenses a last action into the short form
 * kept with a run. The equality operators compare the types field by field.
 */
#include "tools/contract/service_state.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <tuple>

#include "json/json_text.h"

namespace qvignition::service {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// CommandJson writes these and CommandFrom compares with them. Changing one makes a state written
// before unreadable, and the error text in CommandFrom spells them out again.
constexpr const char* kExited = "exited";
constexpr const char* kTimedOut = "timed out";
constexpr const char* kNotStarted = "not started";

constexpr const char* kEllipsis = "\u2026";

// Why a state text cannot be read.
class Unreadable : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What a character of valid UTF-8 beginning with `byte` takes in JSON: an
// escape for a control character, two for a quote or a backslash, else itself.
size_t JsonCost(unsigned char byte) {
    switch (byte) {
        case '"':
        case '\\':
        case '\b':
        case '\f':
        case '\n':
        case '\r':
        case '\t':
            return 2;
        default:
            return byte < 0x20 ? 6 : 1;
    }
}

// `text` as valid UTF-8 (a byte that begins no character becomes U+FFFD, as
// the file is written), cut so that it takes at most kKeptTextLimit bytes as
// JSON, with "…" where it was cut. Applied again, it changes nothing, so a
// text read back is written back the same.
std::string Bounded(const std::string& text) {
    // Dumping with `replace` and parsing again yields the very characters the file will hold.
    // Counting on the raw text would go wrong, since an invalid byte grows to the three bytes of
    // U+FFFD.
    const std::string valid =
        json::parse(json(text).dump(-1, ' ', false, json::error_handler_t::replace))
            .get<std::string>();
    size_t cost = 0;
    size_t cut = 0;  // the end of the longest start that leaves room for the ellipsis
    for (size_t at = 0; at < valid.size(); ++at) {
        const auto byte = static_cast<unsigned char>(valid[at]);
        cost += JsonCost(byte);
        // Were the limit 10, "abcdefghij" would cost 10 and stay whole. "abcdefghijk" reaches 11
        // at its last letter, when `cut` stands at 7, and becomes "abcdefg" plus the three-byte
        // ellipsis: 10 again, which is why a second pass leaves it alone.
        if (cost > kKeptTextLimit) return valid.substr(0, cut) + kEllipsis;
        // A continuation byte ends no character: the cut is never inside one.
        const bool ends =
            at + 1 == valid.size() || (static_cast<unsigned char>(valid[at + 1]) & 0xC0) != 0x80;
        // The ellipsis counts with its plain size, as none of its bytes is escaped. Once there is
        // no room for it `cut` stays put, but the loop goes on, because the text may still fit
        // whole.
        if (ends && cost + std::string(kEllipsis).size() <= kKeptTextLimit) cut = at + 1;
    }
    return valid;
}

// Beside the command and the result, only the field that belongs to the outcome is written.
// CommandFrom demands exactly that field, so the two must change together.
ordered_json CommandJson(const CommandResult& result) {
    ordered_json entry{{"command", Bounded(result.command)}};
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
            entry["error"] = Bounded(result.error);
            break;
    }
    return entry;
}

// What did not happen is left out here, not written as null. LastActionFrom relies on it: apart
// from "off_since", a null in one of these optional members makes the state unreadable.
ordered_json LastActionJson(const LastAction& action) {
    ordered_json entry{{"time", FormatUtc(action.time)}, {"off_for_seconds", action.offForSeconds}};
    if (action.offSince) entry["off_since"] = FormatUtc(*action.offSince);
    entry["action"] = ActionName(action.action);
    entry["dry_run"] = action.dryRun;
    // Set before the loop so that an action without commands still has an empty array;
    // LastActionFrom refuses an entry where the member is missing.
    entry["before_action"] = ordered_json::array();
    for (const CommandResult& result : action.beforeAction) {
        entry["before_action"].push_back(CommandJson(result));
    }
    // Missing for a configured command that has not ended, which RunActionOf takes as a sign that
    // its end never came.
    if (action.commandResult) entry["command_result"] = CommandJson(*action.commandResult);
    if (!action.failure.empty()) entry["failure"] = Bounded(action.failure);
    if (action.fallback) entry["fallback"] = true;
    if (!action.fallbackFailure.empty()) {
        entry["fallback_failure"] = Bounded(action.fallbackFailure);
    }
    if (action.abortedAt) entry["aborted_at"] = FormatUtc(*action.abortedAt);
    return entry;
}

ordered_json StoppedJson(const std::optional<Stopped>& stopped) {
    if (!stopped) return nullptr;
    return {{"time", FormatUtc(stopped->time)}, {"why", StopWhyName(stopped->why)}};
}

ordered_json MomentJson(const std::optional<TimePoint>& moment) {
    return moment ? ordered_json(FormatUtc(*moment)) : ordered_json(nullptr);
}

ordered_json RunActionJson(const std::optional<RunAction>& action) {
    if (!action) return nullptr;
    return {{"action", ActionName(action->action)},
            {"time", FormatUtc(action->time)},
            {"dry_run", action->dryRun},
            {"outcome", OutcomeName(action->outcome)}};
}

// The values Named tries when it reads a name, here and in the two lists below. An enumerator that
// is missing from its list can still be written, but reading it back fails and the whole state
// with it.
constexpr ServiceAction kActions[] = {ServiceAction::Shutdown, ServiceAction::Hibernate,
                                      ServiceAction::Command, ServiceAction::Sleep};
constexpr RunOutcome kOutcomes[] = {RunOutcome::Ok, RunOutcome::Fallback, RunOutcome::Failed,
                                    RunOutcome::Aborted, RunOutcome::NotEnded};
constexpr LastRun::Ending kEndings[] = {LastRun::Ending::Stopped,
                                        LastRun::Ending::ServiceEnded,
                                        LastRun::Ending::PowerLostBeforeDelay,
                                        LastRun::Ending::PowerLostAfterDelay,
                                        LastRun::Ending::PowerLostInShutdown,
                                        LastRun::Ending::PowerLostWhileIdle};

// Reading: each step names the member it expected.
const json& Member(const json& object, const std::string& name, const std::string& where) {
    // `where` is the path up to the member, with its dot, so a fault reads "runs[2].stopped.time
    // is missing". Callers check for an object first: on another type find also gives end(), and
    // the fault would wrongly speak of a missing member. The reference returned points into
    // `object` and lives no longer than it.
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
    // Only a string reaches ParseUtc. A number or null takes the same way out as a text that is no
    // time, with the same message.
    const std::optional<TimePoint> moment =
        value.is_string() ? ParseUtc(value.get<std::string>()) : std::nullopt;
    if (!moment) throw Unreadable(name + " must be an ISO-8601 UTC time");
    return *moment;
}

template <typename Integer>
Integer Whole(const json& object, const std::string& name, const std::string& where) {
    const json& value = Member(object, name, where);
    // The order matters: the type is checked before a value is taken, and the sign before the
    // comparison as unsigned. A fraction such as 5.0 is refused, being no integer in the JSON. For
    // a uint32_t, 4294967296 is not negative but is one above the maximum, and is refused as well.
    // A value above the range of int64_t turns negative in the first conversion and is caught
    // there.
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

// A moment that may be missing or null.
std::optional<TimePoint> OptionalTime(const json& object, const std::string& name,
                                      const std::string& where) {
    // Only a missing member or null counts as no moment. Anything else must be a valid time, so a
    // damaged value is reported and not taken for none.
    const auto member = object.find(name);
    if (member == object.end() || member->is_null()) return std::nullopt;
    return Time(*member, where + name);
}

// The one of `names` whose name `Name` gives is the member `name`'s value.
template <typename Value, size_t Count>
Value Named(const json& object, const std::string& name, const std::string& where,
            const Value (&values)[Count], const char* (*Name)(Value), const char* what) {
    // Compares with what the writing side's own function returns, so the names stand in one place.
    // The match is exact, and `what` ends the message, as in "last_action.action names no action
    // of the service".
    const std::string text = String(object, name, where);
    for (const Value value : values) {
        if (text == Name(value)) return value;
    }
    throw Unreadable(where + name + " names " + what);
}

CommandResult CommandFrom(const json& entry, const std::string& where) {
    if (!entry.is_object()) throw Unreadable(where + " must be an object");
    // `where` names the entry itself, for the fault that it is no object; its members need the dot
    // after it.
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
    // Already ends in a dot, unlike the `where` of CommandFrom, which is why the calls below add
    // the bare member name to it.
    const std::string where = "last_action.";
    if (!entry.is_object()) throw Unreadable("last_action must be an object or null");
    LastAction action;
    action.time = Time(Member(entry, "time", where), where + "time");
    action.offForSeconds = Whole<int64_t>(entry, "off_for_seconds", where);
    action.offSince = OptionalTime(entry, "off_since", where);
    action.action = Named(entry, "action", where, kActions, ActionName, "no action of the service");
    action.dryRun = Boolean(entry, "dry_run", where);
    const json& commands = Member(entry, "before_action", where);
    // The array must be there even when no command ran; its entries keep their order, and the
    // index goes into the path of a fault.
    if (!commands.is_array()) throw Unreadable(where + "before_action must be an array");
    for (size_t i = 0; i < commands.size(); ++i) {
        action.beforeAction.push_back(
            CommandFrom(commands[i], where + "before_action[" + std::to_string(i) + "]"));
    }
    // The check has to come first: on a const object, operator[] with a key that is missing is
    // undefined behaviour in nlohmann.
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

Stopped StoppedFrom(const json& entry, const std::string& where) {
    if (!entry.is_object()) throw Unreadable(where + " must be an object or null");
    const std::string inside = where + ".";
    Stopped stopped;
    stopped.time = Time(Member(entry, "time", inside), inside + "time");
    const std::string why = String(entry, "why", inside);
    if (why == StopWhyName(StopWhy::Shutdown)) {
        stopped.why = StopWhy::Shutdown;
    } else if (why != StopWhyName(StopWhy::Stop)) {
        // Reached only by a text that is neither name. The name of StopWhy::Stop passes the
        // condition above without an assignment, so the result then depends on the value `why`
        // starts with.
        throw Unreadable(inside + "why must be \"stop\" or \"shutdown\"");
    }
    return stopped;
}

// Serves both levels: `where` is "" for the document itself and "runs[0]." for the first run,
// which gives the paths "stopped" and "runs[0].stopped".
std::optional<Stopped> OptionalStopped(const json& object, const std::string& where) {
    const auto stopped = object.find("stopped");
    if (stopped == object.end() || stopped->is_null()) return std::nullopt;
    return StoppedFrom(*stopped, where + "stopped");
}

LastRun RunFrom(const json& entry, const std::string& where) {
    if (!entry.is_object()) throw Unreadable(where + " must be an object");
    const std::string inside = where + ".";
    LastRun run;
    run.startedAt = OptionalTime(entry, "started_at", inside);
    // Unlike the start, the last sign of life is required of a run, as are its ending and its
    // report; the report may be an empty string.
    run.aliveAt = Time(Member(entry, "alive_at", inside), inside + "alive_at");
    run.stopped = OptionalStopped(entry, inside);
    run.ending = Named(entry, "ending", inside, kEndings, EndingName, "no ending of a run");
    run.powerLostBefore = OptionalTime(entry, "power_lost_before", inside);
    run.offSince = OptionalTime(entry, "off_since", inside);
    run.shutdownAt = OptionalTime(entry, "shutdown_at", inside);
    // A run without an action may lack the member or hold null. Once there is an object, all four
    // of its members are required.
    if (const auto action = entry.find("action"); action != entry.end() && !action->is_null()) {
        const std::string of = inside + "action";
        if (!action->is_object()) throw Unreadable(of + " must be an object or null");
        RunAction taken;
        taken.action =
            Named(*action, "action", of + ".", kActions, ActionName, "no action of the service");
        taken.time = Time(Member(*action, "time", of + "."), of + ".time");
        taken.dryRun = Boolean(*action, "dry_run", of + ".");
        taken.outcome =
            Named(*action, "outcome", of + ".", kOutcomes, OutcomeName, "no outcome of an action");
        run.action = taken;
    }
    run.report = String(entry, "report", inside);
    return run;
}

KeptShutdown ShutdownFrom(const json& entry) {
    if (!entry.is_object()) throw Unreadable("shutdown must be an object or null");
    KeptShutdown shutdown;
    shutdown.since = Time(Member(entry, "since", "shutdown."), "shutdown.since");
    // The JSON name differs from the field's: "grace_until" here and in SerializeServiceState is
    // `graceEnd`. It may be null or missing, while "since" may not.
    shutdown.graceEnd = OptionalTime(entry, "grace_until", "shutdown.");
    return shutdown;
}

}  // namespace

const char* StopWhyName(StopWhy why) {
    return why == StopWhy::Shutdown ? "shutdown" : "stop";
}

// These names go into the state and are looked up again by Named, so renaming one makes a state
// that holds the old name unreadable.
const char* OutcomeName(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::Fallback:
            return "fallback";
        case RunOutcome::Failed:
            return "failed";
        case RunOutcome::Aborted:
            return "aborted";
        case RunOutcome::NotEnded:
            return "not ended";
        // Leaves the switch for the return at the end, which also answers for a value outside the
        // enumeration.
        case RunOutcome::Ok:
            break;
    }
    return "ok";
}

RunAction RunActionOf(const LastAction& action) {
    // Filled by position, so it depends on the order of the members of RunAction. Ok stands unless
    // something below speaks against it.
    RunAction taken{action.action, action.time, action.dryRun, RunOutcome::Ok};
    if (!action.failure.empty()) {
        // A failure counts as Fallback only when the fallback was taken and did not fail itself.
        // With a failure and no fallback, or with a text in fallbackFailure, it is Failed.
        taken.outcome = action.fallback && action.fallbackFailure.empty() ? RunOutcome::Fallback
                                                                          : RunOutcome::Failed;
    } else if (action.action == ServiceAction::Command && !action.dryRun && !action.commandResult) {
        // The command's end gives a result or a failure: it never came.
        taken.outcome = RunOutcome::NotEnded;
    }
    // Runs last because an abort outranks Ok, Fallback and NotEnded, but does not hide a failure.
    // A command that was aborted before it gave a result is NotEnded up to here and becomes
    // Aborted.
    if (action.abortedAt && taken.outcome != RunOutcome::Failed) {
        taken.outcome = RunOutcome::Aborted;
    }
    return taken;
}

const char* EndingName(LastRun::Ending ending) {
    switch (ending) {
        case LastRun::Ending::ServiceEnded:
            return "service ended";
        case LastRun::Ending::PowerLostBeforeDelay:
            return "power lost before the off-delay";
        case LastRun::Ending::PowerLostAfterDelay:
            return "power lost after the off-delay";
        case LastRun::Ending::PowerLostInShutdown:
            return "power lost during the shutdown";
        case LastRun::Ending::PowerLostWhileIdle:
            return "power lost while idle";
        case LastRun::Ending::Stopped:
            break;
    }
    return "stopped";
}

// Used for "last_run" and "runs" in the state and for the hello line to clients, so a change here
// shows in all of them. Moments that are not known are written as null, which OptionalTime reads
// as none.
ordered_json LastRunJson(const LastRun& run) {
    return {{"started_at", MomentJson(run.startedAt)},
            {"alive_at", FormatUtc(run.aliveAt)},
            {"stopped", StoppedJson(run.stopped)},
            {"ending", EndingName(run.ending)},
            {"power_lost_before", MomentJson(run.powerLostBefore)},
            {"off_since", MomentJson(run.offSince)},
            {"shutdown_at", MomentJson(run.shutdownAt)},
            {"action", RunActionJson(run.action)},
            {"report", Bounded(run.report)}};
}

ordered_json RunsJson(const std::vector<LastRun>& runs) {
    // Begins as an array so that no runs are written as [], since the reading side refuses a
    // "runs" that is not an array. All runs given are written; kRunsKept is applied on reading.
    ordered_json entries = ordered_json::array();
    for (const LastRun& run : runs) entries.push_back(LastRunJson(run));
    return entries;
}

StateReading ParseServiceState(const std::string& text) {
    StateReading reading;
    // Checked before parsing, so that an oversized text costs no work and no memory for a
    // document. A text of exactly the limit is still read.
    if (text.size() > kStateSizeLimit) {
        reading.fault = "it is longer than " + std::to_string(kStateSizeLimit) + " bytes";
        return reading;
    }
    try {
        const json document = json_text::Parse(text);
        if (!document.is_object()) throw Unreadable("it is not a JSON object");
        // "off_since" and "last_action" must be present, if only as null. The text {} is therefore
        // refused with "off_since is missing", while the other members read below may be missing.
        const json& offSince = Member(document, "off_since", "");
        if (!offSince.is_null()) reading.state.offSince = Time(offSince, "off_since");
        const json& lastAction = Member(document, "last_action", "");
        if (!lastAction.is_null()) reading.state.lastAction = LastActionFrom(lastAction);
        reading.state.startedAt = OptionalTime(document, "started_at", "");
        // May be missing but not null: Time takes a string only. SerializeServiceState keeps to
        // this by leaving the member out when there is no value.
        if (const auto alive = document.find("alive_at"); alive != document.end()) {
            reading.state.aliveAt = Time(*alive, "alive_at");
        }
        reading.state.stopped = OptionalStopped(document, "");
        if (const auto runs = document.find("runs"); runs != document.end()) {
            if (!runs->is_array()) throw Unreadable("runs must be an array");
            // The newest kRunsKept; a longer list was not written by the service.
            for (size_t i = 0; i < runs->size() && i < kRunsKept; ++i) {
                reading.state.runs.push_back(
                    RunFrom((*runs)[i], "runs[" + std::to_string(i) + "]"));
            }
        }
        reading.state.budgetUntil = OptionalTime(document, "budget_until", "");
        if (document.contains("waiting_for_holds")) {
            reading.state.waitingForHolds = Boolean(document, "waiting_for_holds", "");
        }
        if (const auto shutdown = document.find("shutdown");
            shutdown != document.end() && !shutdown->is_null()) {
            reading.state.shutdown = ShutdownFrom(*shutdown);
        }
        reading.state.warnedAt = OptionalTime(document, "warned_at", "");
    } catch (const json_text::SyntaxError& error) {
        // Members read before the fault are already in `reading`. Starting afresh drops them, and
        // it must happen before the fault is set, or it would wipe that out too.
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
    // These two start as null to be first in the file and present in any case, as
    // ParseServiceState requires. The assignments below replace the value and keep the place.
    ordered_json document{{"off_since", nullptr}, {"last_action", nullptr}};
    if (state.offSince) document["off_since"] = FormatUtc(*state.offSince);
    if (state.lastAction) document["last_action"] = LastActionJson(*state.lastAction);
    if (state.startedAt) document["started_at"] = FormatUtc(*state.startedAt);
    if (state.aliveAt) document["alive_at"] = FormatUtc(*state.aliveAt);
    document["stopped"] = StoppedJson(state.stopped);
    // ParseServiceState does not read this member, and lastRun takes part in the comparison of
    // states. A state that has one is therefore not equal to what is read back from its text.
    document["last_run"] = state.lastRun ? LastRunJson(*state.lastRun) : ordered_json(nullptr);
    document["runs"] = RunsJson(state.runs);
    if (state.budgetUntil) document["budget_until"] = FormatUtc(*state.budgetUntil);
    // Written only when true; when it is missing, the reading side leaves the field at its initial
    // value.
    if (state.waitingForHolds) document["waiting_for_holds"] = true;
    if (state.shutdown) {
        document["shutdown"] = {{"since", FormatUtc(state.shutdown->since)},
                                {"grace_until", MomentJson(state.shutdown->graceEnd)}};
    }
    if (state.warnedAt) document["warned_at"] = FormatUtc(*state.warnedAt);
    return document.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

namespace {

// The overloads of Members give a tuple of references, valid only while the object lives, which is
// enough for the comparisons below. A field that is not listed here is ignored by ==, so a new
// field of these types has to be added. They stand before the operators because an `auto` return
// type must be known where it is used.
auto Members(const CommandResult& result) {
    return std::tie(result.command, result.outcome, result.exitCode, result.timeoutSeconds,
                    result.error);
}

auto Members(const LastAction& action) {
    // The commands and the optional result are compared by value, through the operator for
    // CommandResult.
    return std::tie(action.time, action.offForSeconds, action.offSince, action.action,
                    action.dryRun, action.beforeAction, action.commandResult, action.failure,
                    action.fallback, action.fallbackFailure, action.abortedAt);
}

auto Members(const LastRun& run) {
    return std::tie(run.startedAt, run.aliveAt, run.stopped, run.ending, run.powerLostBefore,
                    run.offSince, run.shutdownAt, run.action, run.report);
}

auto Members(const ServiceState& state) {
    return std::tie(state.offSince, state.lastAction, state.startedAt, state.aliveAt, state.stopped,
                    state.lastRun, state.runs, state.budgetUntil, state.waitingForHolds,
                    state.shutdown, state.warnedAt);
}

}  // namespace

bool operator==(const CommandResult& left, const CommandResult& right) {
    return Members(left) == Members(right);
}

bool operator==(const LastAction& left, const LastAction& right) {
    return Members(left) == Members(right);
}

bool operator==(const Stopped& left, const Stopped& right) {
    return std::tie(left.time, left.why) == std::tie(right.time, right.why);
}

bool operator==(const RunAction& left, const RunAction& right) {
    return std::tie(left.action, left.time, left.dryRun, left.outcome) ==
           std::tie(right.action, right.time, right.dryRun, right.outcome);
}

bool operator==(const LastRun& left, const LastRun& right) {
    return Members(left) == Members(right);
}

bool operator==(const KeptShutdown& left, const KeptShutdown& right) {
    return std::tie(left.since, left.graceEnd) == std::tie(right.since, right.graceEnd);
}

// Goes all the way down: one differing field in a run, or in a command of the last action, makes
// two states unequal, as does a different order of the runs.
bool operator==(const ServiceState& left, const ServiceState& right) {
    return Members(left) == Members(right);
}

}  // namespace qvignition::service
