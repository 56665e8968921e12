// The state file: written and read back, texts that cannot be read, and a kept
// moment in the future reaching the decisions; the ISO-8601 times it holds.
#include "tools/contract/service_state.h"

#include <gtest/gtest.h>

#include <ctime>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "tools/contract/service_events.h"

namespace qvignition::service {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Each readable text must give the exact count of milliseconds and then be written back with three
// fraction digits, so a missing fraction becomes .000 and .5 becomes .500. The rows take in leap
// days, one of them in the century year 2000, and nine fraction digits, of which the last six do
// not reach the written form.
TEST(UtcTime, FormatsAndReads) {
    const struct {
        const char* text;
        int64_t ms;  // since 1970-01-01T00:00:00Z
        const char* formatted;
    } cases[] = {
        {"1970-01-01T00:00:00Z", 0, "1970-01-01T00:00:00.000Z"},
        {"2024-02-29T23:59:59.999Z", 1709251199999, "2024-02-29T23:59:59.999Z"},
        {"2000-02-29T12:00:00.5Z", 951825600500, "2000-02-29T12:00:00.500Z"},
        {"2024-05-01T12:00:00.123456789Z", 1714564800123, "2024-05-01T12:00:00.123Z"},
    };
    // Both directions are checked on the same moment, so a wrong reading that the writer happens
    // to undo is still caught by the millisecond count.
    for (const auto& c : cases) {
        const std::optional<TimePoint> moment = ParseUtc(c.text);
        // The reading is dereferenced just below, so a refused text has to end the test here.
        ASSERT_TRUE(moment) << c.text;
        // The comparison is made in whole milliseconds whatever the clock's own resolution is:
        // .123456789 has to count as 123, rounded down and not to the nearest.
        EXPECT_EQ(std::chrono::floor<milliseconds>(moment->time_since_epoch()).count(), c.ms)
            << c.text;
        EXPECT_EQ(FormatUtc(*moment), c.formatted);
    }
    // Each text must be refused, not repaired: days that their month does not have, hour 24,
    // minute or second 60, an offset or no zone in place of Z, a space for the T, a dot without
    // digits, ten fraction digits, a one-digit month and a trailing character. The moment just
    // before 1970 and the year 9999 are well formed but must be refused too.
    for (const char* text :
         {"", "2023-02-29T00:00:00Z", "1900-02-29T00:00:00Z", "2024-04-31T00:00:00Z",
          "2024-05-01T24:00:00Z", "2024-05-01T12:60:00Z", "2024-05-01T12:00:60Z",
          "2024-05-01T12:00:00+02:00", "2024-05-01T12:00:00", "2024-05-01 12:00:00Z",
          "2024-05-01T12:00:00.Z", "2024-05-01T12:00:00.1234567891Z", "1969-12-31T23:59:59Z",
          "9999-12-31T23:59:59Z", "2024-5-01T12:00:00Z", "2024-05-01T12:00:00Zx"}) {
        EXPECT_FALSE(ParseUtc(text)) << text;
    }
}

// The calendar arithmetic of FormatUtc and ParseUtc is compared with gmtime_r, an independent
// implementation, over more than 270 years of leap and common years.
TEST(UtcTime, EveryDayAgreesWithTheCLibrary) {
    for (int64_t day = 0; day < 100000; day += 7) {  // 1970 to 2243, every weekday in turn
        // The product is reduced modulo 86400 before it is added, so the time of day varies but
        // never runs into the next day. Day 7 gives 604800 + 55433 = 660233, which is
        // 1970-01-08T15:23:53.
        const std::time_t seconds = day * 86400 + day * 7919 % 86400;  // a time of day too
        std::tm utc{};
        ASSERT_NE(gmtime_r(&seconds, &utc), nullptr);
        char expected[32];
        // The moments are whole seconds, so the fraction can stand in the format as a literal
        // .000. The result takes 24 characters and a terminating zero, which fits the 32 bytes.
        std::strftime(expected, sizeof expected, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
        // The local variable seconds hides the name brought in by the using declaration, so the
        // duration type has to be spelled out in full here.
        const TimePoint moment{std::chrono::seconds(seconds)};
        // An assertion instead of an expectation ends the loop at the first wrong date; an error
        // in the arithmetic would otherwise be reported for thousands of days.
        ASSERT_EQ(FormatUtc(moment), expected);
        ASSERT_EQ(ParseUtc(expected), moment) << expected;
    }
}

// An action with one command for each outcome, every one filling the field that belongs to it: an
// exit code, a timeout or an error text. It leaves offSince, fallback, fallbackFailure and
// abortedAt alone, so a test that needs them sets them itself.
LastAction SampleAction() {
    LastAction action;
    action.time = *ParseUtc("2024-05-01T12:05:00.250Z");
    action.offForSeconds = 300;
    action.action = ServiceAction::Command;
    action.dryRun = true;
    // The first exit code is larger than a signed 32-bit number can hold, so it survives only if
    // it is kept unsigned all the way. The quotes and backslashes of the second command have to be
    // escaped in the JSON and restored on reading.
    action.beforeAction = {
        {"save.cmd", CommandResult::Outcome::Exited, 3221225786u, 0, ""},
        {"sync.cmd \"C:\\Daten\\Fahrt\"", CommandResult::Outcome::TimedOut, 0, 60, ""},
        {"missing.exe", CommandResult::Outcome::NotStarted, 0, 0,
         "The system cannot find the file specified."},
    };
    action.commandResult = CommandResult{"notify.cmd", CommandResult::Outcome::Exited, 0, 0, ""};
    action.failure = "Access is denied.";
    return action;
}

// Comparing field by field names the field that differs in the failure message, and expectations
// instead of assertions let one run show all the differences.
void ExpectSameResult(const CommandResult& read, const CommandResult& written) {
    EXPECT_EQ(read.command, written.command);
    EXPECT_EQ(read.outcome, written.outcome);
    EXPECT_EQ(read.exitCode, written.exitCode);
    EXPECT_EQ(read.timeoutSeconds, written.timeoutSeconds);
    EXPECT_EQ(read.error, written.error);
}

TEST(ServiceState, ReadsBackWhatItWrote) {
    ServiceState written;
    written.offSince = *ParseUtc("2024-05-01T12:00:00.125Z");
    written.lastAction = SampleAction();
    const std::string text = SerializeServiceState(written);
    EXPECT_EQ(text.back(), '\n');

    // A reading carries both a fault and a state; an empty fault means that the text was accepted,
    // and the state is worth comparing only then.
    const StateReading reading = ParseServiceState(text);
    ASSERT_EQ(reading.fault, "");
    EXPECT_EQ(reading.state.offSince, written.offSince);
    // Guards the dereference in the next line, as the size check further down guards the indexing
    // of both command lists.
    ASSERT_TRUE(reading.state.lastAction);
    const LastAction& read = *reading.state.lastAction;
    const LastAction& action = *written.lastAction;
    EXPECT_EQ(read.time, action.time);
    EXPECT_EQ(read.offForSeconds, action.offForSeconds);
    EXPECT_EQ(read.action, action.action);
    EXPECT_EQ(read.dryRun, action.dryRun);
    ASSERT_EQ(read.beforeAction.size(), action.beforeAction.size());
    for (size_t i = 0; i < read.beforeAction.size(); ++i) {
        ExpectSameResult(read.beforeAction[i], action.beforeAction[i]);
    }
    ASSERT_TRUE(read.commandResult);
    ExpectSameResult(*read.commandResult, *action.commandResult);
    EXPECT_EQ(read.failure, action.failure);

    // A state with nothing set must also make a readable text, and its absent moments must come
    // back absent instead of as some default time.
    const StateReading empty = ParseServiceState(SerializeServiceState(ServiceState{}));
    EXPECT_EQ(empty.fault, "");
    EXPECT_FALSE(empty.state.offSince);
    EXPECT_FALSE(empty.state.lastAction);
}

// The engine writes the state again only when it differs from the one last
// written: a change of any one field, however deep, must make it differ.
TEST(ServiceState, AChangeOfAnyFieldMakesTheStateDiffer) {
    // Every optional field is given a value first, because the changes below dereference them and
    // would have undefined behaviour on an empty one.
    const TimePoint moment = *ParseUtc("2024-05-01T12:00:00Z");
    ServiceState full;
    full.offSince = moment;
    full.lastAction = SampleAction();
    // SampleAction does not set these three fields; fallbackFailure in particular needs some text,
    // or clearing it below would change nothing.
    full.lastAction->offSince = moment;
    full.lastAction->fallbackFailure = "Access is denied.";
    full.lastAction->abortedAt = moment;
    full.startedAt = moment;
    full.aliveAt = moment;
    full.stopped = Stopped{moment, StopWhy::Stop};
    LastRun run;
    run.startedAt = moment;
    run.aliveAt = moment;
    run.stopped = Stopped{moment, StopWhy::Stop};
    run.powerLostBefore = moment;
    run.offSince = moment;
    run.shutdownAt = moment;
    run.action = RunAction{ServiceAction::Shutdown, moment, false, RunOutcome::Ok};
    run.report = "stopped";
    full.lastRun = run;
    // There are two equal runs so that the changes can be made in the second one: a comparison
    // that looked only at the number of runs or at the first of them would be found out.
    full.runs = {run, run};
    full.budgetUntil = moment;
    full.shutdown = KeptShutdown{moment, moment};
    full.warnedAt = moment;
    // One millisecond is the smallest step the written times can show, so even a change that small
    // has to count as a difference.
    const milliseconds later(1);
    // Each change must move its field away from the value set above: dryRun goes to false in the
    // action, where it was true, and to true in the run, where it was false.
    const struct {
        const char* field;
        // The step is handed in as an argument because only lambdas without captures convert to a
        // plain function pointer, and such a lambda cannot capture the local variable. Changes
        // that are not about time ignore it.
        void (*change)(ServiceState&, milliseconds);
    } cases[] = {
        {"off_since", [](ServiceState& s, milliseconds d) { *s.offSince += d; }},
        {"last_action", [](ServiceState& s, milliseconds) { s.lastAction.reset(); }},
        {"last_action.time", [](ServiceState& s, milliseconds d) { s.lastAction->time += d; }},
        {"last_action.off_for_seconds",
         [](ServiceState& s, milliseconds) { ++s.lastAction->offForSeconds; }},
        {"last_action.off_since",
         [](ServiceState& s, milliseconds d) { *s.lastAction->offSince += d; }},
        {"last_action.action",
         [](ServiceState& s, milliseconds) { s.lastAction->action = ServiceAction::Sleep; }},
        {"last_action.dry_run",
         [](ServiceState& s, milliseconds) { s.lastAction->dryRun = false; }},
        {"before_action",
         [](ServiceState& s, milliseconds) { s.lastAction->beforeAction.pop_back(); }},
        {"before_action.command",
         [](ServiceState& s, milliseconds) { s.lastAction->beforeAction[0].command += "x"; }},
        {"before_action.result",
         [](ServiceState& s, milliseconds) {
             // The first command had exited with a code; only the outcome changes here while the
             // code stays, so the outcome must be compared for itself.
             s.lastAction->beforeAction[0].outcome = CommandResult::Outcome::TimedOut;
         }},
        {"before_action.exit_code",
         [](ServiceState& s, milliseconds) { ++s.lastAction->beforeAction[0].exitCode; }},
        {"before_action.timeout_seconds",
         [](ServiceState& s, milliseconds) { ++s.lastAction->beforeAction[1].timeoutSeconds; }},
        {"before_action.error",
         [](ServiceState& s, milliseconds) { s.lastAction->beforeAction[2].error += "x"; }},
        {"command_result",
         [](ServiceState& s, milliseconds) { s.lastAction->commandResult->exitCode = 1; }},
        {"failure", [](ServiceState& s, milliseconds) { s.lastAction->failure.clear(); }},
        {"fallback", [](ServiceState& s, milliseconds) { s.lastAction->fallback = true; }},
        {"fallback_failure",
         [](ServiceState& s, milliseconds) { s.lastAction->fallbackFailure.clear(); }},
        {"aborted_at", [](ServiceState& s, milliseconds d) { *s.lastAction->abortedAt += d; }},
        {"started_at", [](ServiceState& s, milliseconds d) { *s.startedAt += d; }},
        {"alive_at", [](ServiceState& s, milliseconds d) { *s.aliveAt += d; }},
        {"stopped.time", [](ServiceState& s, milliseconds d) { s.stopped->time += d; }},
        {"stopped.why", [](ServiceState& s, milliseconds) { s.stopped->why = StopWhy::Shutdown; }},
        {"last_run", [](ServiceState& s, milliseconds) { s.lastRun->report += "x"; }},
        {"runs", [](ServiceState& s, milliseconds) { s.runs.pop_back(); }},
        {"runs.started_at", [](ServiceState& s, milliseconds d) { *s.runs[1].startedAt += d; }},
        {"runs.alive_at", [](ServiceState& s, milliseconds d) { s.runs[1].aliveAt += d; }},
        {"runs.stopped", [](ServiceState& s, milliseconds) { s.runs[1].stopped.reset(); }},
        {"runs.ending",
         [](ServiceState& s, milliseconds) { s.runs[1].ending = LastRun::Ending::ServiceEnded; }},
        {"runs.power_lost_before",
         [](ServiceState& s, milliseconds d) { *s.runs[1].powerLostBefore += d; }},
        {"runs.off_since", [](ServiceState& s, milliseconds d) { *s.runs[1].offSince += d; }},
        {"runs.shutdown_at", [](ServiceState& s, milliseconds d) { *s.runs[1].shutdownAt += d; }},
        {"runs.action.action",
         [](ServiceState& s, milliseconds) {
             s.runs[1].action->action = ServiceAction::Hibernate;
         }},
        {"runs.action.time", [](ServiceState& s, milliseconds d) { s.runs[1].action->time += d; }},
        {"runs.action.dry_run",
         [](ServiceState& s, milliseconds) { s.runs[1].action->dryRun = true; }},
        {"runs.action.outcome",
         [](ServiceState& s, milliseconds) { s.runs[1].action->outcome = RunOutcome::Failed; }},
        {"runs.report", [](ServiceState& s, milliseconds) { s.runs[1].report += "x"; }},
        {"budget_until", [](ServiceState& s, milliseconds d) { *s.budgetUntil += d; }},
        {"waiting_for_holds", [](ServiceState& s, milliseconds) { s.waitingForHolds = true; }},
        {"shutdown.since", [](ServiceState& s, milliseconds d) { s.shutdown->since += d; }},
        {"shutdown.grace_until",
         [](ServiceState& s, milliseconds) { s.shutdown->graceEnd.reset(); }},
        {"warned_at", [](ServiceState& s, milliseconds d) { *s.warnedAt += d; }},
    };
    // The untouched copy must be equal, or a comparison that always said "different" would pass
    // all the cases below.
    const ServiceState copy = full;
    EXPECT_TRUE(copy == full);
    for (const auto& c : cases) {
        // Every case starts from a new copy of the full state, so exactly one change is under test
        // and an earlier one cannot cover for a field that is not compared.
        ServiceState changed = full;
        c.change(changed, later);
        EXPECT_FALSE(changed == full) << c.field;
    }
}

// Writing and reading back would still agree if a key were renamed on both sides, so the key names
// themselves are pinned here for files already on disk and for other readers.
TEST(ServiceState, TheFileNamesItsFields) {
    ServiceState state;
    state.offSince = *ParseUtc("2024-05-01T12:00:00Z");
    const nlohmann::json file = nlohmann::json::parse(SerializeServiceState(state));
    // The whole document is compared, so a surplus key fails as well as a missing one. Five keys
    // are written even when they hold nothing, as null or an empty array, while an unset
    // started_at or alive_at is left out altogether. Comparing parsed JSON leaves the order of
    // keys and the white space free.
    EXPECT_EQ(file, nlohmann::json::parse(R"({"off_since": "2024-05-01T12:00:00.000Z",)"
                                          R"( "last_action": null, "stopped": null,)"
                                          R"( "last_run": null, "runs": []})"));
}

// The keys that tell how a run ended, and what became of its action, read back.
TEST(ServiceState, TheRunsEndAndTheActionsLaterKeysReadBack) {
    ServiceState state;
    state.startedAt = *ParseUtc("2024-05-01T12:00:01Z");
    state.aliveAt = *ParseUtc("2024-05-01T12:00:10Z");
    state.stopped = Stopped{*ParseUtc("2024-05-01T12:00:11Z"), StopWhy::Shutdown};
    LastAction action;
    action.time = *ParseUtc("2024-05-01T12:00:00Z");
    action.action = ServiceAction::Sleep;
    action.failure = "not available";
    action.fallback = true;
    action.fallbackFailure = "access denied";
    action.abortedAt = *ParseUtc("2024-05-01T12:00:05Z");
    action.offSince = *ParseUtc("2024-05-01T11:55:00Z");
    state.lastAction = action;
    // This run sets little beyond its ending and report, so it shows how the absent fields of a
    // run are written; the next one fills most of them.
    LastRun run;
    run.aliveAt = *ParseUtc("2024-05-01T11:00:00Z");
    run.ending = LastRun::Ending::ServiceEnded;
    run.report = "words";
    state.lastRun = run;
    LastRun lost;
    lost.startedAt = *ParseUtc("2024-05-01T10:00:00Z");
    lost.aliveAt = *ParseUtc("2024-05-01T10:30:00Z");
    lost.ending = LastRun::Ending::PowerLostInShutdown;
    lost.powerLostBefore = *ParseUtc("2024-05-01T10:30:10Z");
    lost.shutdownAt = *ParseUtc("2024-05-01T10:29:00Z");
    lost.action = RunAction{ServiceAction::Hibernate, *ParseUtc("2024-05-01T10:29:00Z"), false,
                            RunOutcome::Fallback};
    lost.report = "lost";
    // The first kept run is the same as lastRun, which lets the check below demand the same JSON
    // for a run under either key.
    state.runs = {run, lost};
    const std::string text = SerializeServiceState(state);
    const nlohmann::json file = nlohmann::json::parse(text);
    EXPECT_EQ(file["started_at"], "2024-05-01T12:00:01.000Z");
    EXPECT_EQ(file["alive_at"], "2024-05-01T12:00:10.000Z");
    EXPECT_EQ(file["last_action"]["off_since"], "2024-05-01T11:55:00.000Z");
    EXPECT_EQ(file["stopped"],
              nlohmann::json::parse(R"({"time": "2024-05-01T12:00:11.000Z", "why": "shutdown"})"));
    // Inside a run an absent field is written as null, unlike started_at or budget_until at the
    // top level, which are left out.
    EXPECT_EQ(
        file["last_run"],
        nlohmann::json::parse(R"({"started_at": null, "alive_at": "2024-05-01T11:00:00.000Z",)"
                              R"( "stopped": null, "ending": "service ended",)"
                              R"( "power_lost_before": null, "off_since": null,)"
                              R"( "shutdown_at": null, "action": null, "report": "words"})"));
    EXPECT_EQ(file["runs"][0], file["last_run"]);
    // The ending and the outcome are written as words, not as enumerator numbers, so these strings
    // are part of the file format and changing one makes older files unreadable.
    EXPECT_EQ(
        file["runs"][1],
        nlohmann::json::parse(R"({"started_at": "2024-05-01T10:00:00.000Z",)"
                              R"( "alive_at": "2024-05-01T10:30:00.000Z", "stopped": null,)"
                              R"( "ending": "power lost during the shutdown",)"
                              R"( "power_lost_before": "2024-05-01T10:30:10.000Z",)"
                              R"( "off_since": null, "shutdown_at": "2024-05-01T10:29:00.000Z",)"
                              R"( "action": {"action": "hibernate",)"
                              R"(  "time": "2024-05-01T10:29:00.000Z", "dry_run": false,)"
                              R"(  "outcome": "fallback"}, "report": "lost"})"));
    const StateReading reading = ParseServiceState(text);
    ASSERT_EQ(reading.fault, "");
    EXPECT_EQ(reading.state.startedAt, state.startedAt);
    // last_run goes into the file but is not restored from it; a caller that needs it again after
    // reading has to set it anew.
    EXPECT_FALSE(reading.state.lastRun) << "for others to read";
    // The runs are compared through the JSON they are written as, which covers each field that
    // RunsJson writes and prints readable text when they differ.
    EXPECT_EQ(RunsJson(reading.state.runs), RunsJson(state.runs));
    EXPECT_EQ(reading.state.lastAction->offSince, action.offSince);
    EXPECT_EQ(reading.state.aliveAt, state.aliveAt);
    ASSERT_TRUE(reading.state.stopped);
    EXPECT_EQ(reading.state.stopped->why, StopWhy::Shutdown);
    EXPECT_EQ(reading.state.stopped->time, state.stopped->time);
    const LastAction& read = *reading.state.lastAction;
    EXPECT_EQ(read.action, ServiceAction::Sleep);
    EXPECT_TRUE(read.fallback);
    EXPECT_EQ(read.fallbackFailure, "access denied");
    EXPECT_EQ(read.abortedAt, action.abortedAt);

    // The rest of the text is acceptable, so the word "crash" alone causes the fault, and the
    // message has to name the nested key and the words allowed there.
    EXPECT_EQ(ParseServiceState(R"({"off_since": null, "last_action": null,)"
                                R"( "stopped": {"time": "2024-05-01T12:00:11Z", "why": "crash"}})")
                  .fault,
              "stopped.why must be \"stop\" or \"shutdown\"");
}

// What runs beside the countdown reads back: the wait's budget and whether it
// runs, the shutdown with or without a grace, the warning; none of them is
// written while it does not run.
TEST(ServiceState, ThePhaseBesideTheCountdownReadsBack) {
    const TimePoint since = *ParseUtc("2024-05-01T12:00:10Z");
    // A shutdown may have an end of its grace or none, and both forms have to keep their meaning
    // through the file.
    for (const std::optional<TimePoint>& graceEnd :
         {std::optional(*ParseUtc("2024-05-01T12:00:40Z")), std::optional<TimePoint>()}) {
        ServiceState state;
        state.offSince = *ParseUtc("2024-05-01T12:00:00Z");
        state.budgetUntil = *ParseUtc("2024-05-01T12:30:00Z");
        state.waitingForHolds = true;
        state.shutdown = KeptShutdown{since, graceEnd};
        state.warnedAt = *ParseUtc("2024-05-01T11:59:30Z");
        const std::string text = SerializeServiceState(state);
        const nlohmann::json file = nlohmann::json::parse(text);
        EXPECT_EQ(file["budget_until"], "2024-05-01T12:30:00.000Z");
        EXPECT_EQ(file["waiting_for_holds"], true);
        // A missing grace is written as null inside the object. That keeps a shutdown without a
        // grace apart from no shutdown at all, where the whole key is absent.
        EXPECT_EQ(file["shutdown"],
                  nlohmann::json::parse(graceEnd ? R"({"since": "2024-05-01T12:00:10.000Z",)"
                                                   R"( "grace_until": "2024-05-01T12:00:40.000Z"})"
                                                 : R"({"since": "2024-05-01T12:00:10.000Z",)"
                                                   R"( "grace_until": null})"));
        EXPECT_EQ(file["warned_at"], "2024-05-01T11:59:30.000Z");
        const StateReading reading = ParseServiceState(text);
        ASSERT_EQ(reading.fault, "");
        EXPECT_EQ(reading.state.budgetUntil, state.budgetUntil);
        EXPECT_TRUE(reading.state.waitingForHolds);
        ASSERT_TRUE(reading.state.shutdown);
        EXPECT_EQ(reading.state.shutdown->since, since);
        // Both sides are optionals, so in the second round this demands that the null came back as
        // an empty value and not as some moment.
        EXPECT_EQ(reading.state.shutdown->graceEnd, graceEnd);
        EXPECT_EQ(reading.state.warnedAt, state.warnedAt);
    }
    // A state with nothing under way must not carry these keys even as null or false.
    const nlohmann::json none = nlohmann::json::parse(SerializeServiceState(ServiceState{}));
    for (const char* key : {"budget_until", "waiting_for_holds", "shutdown", "warned_at"}) {
        EXPECT_FALSE(none.contains(key)) << key;
    }
}

// A state text whose last action has `members`.
std::string WithLastAction(const std::string& members) {
    return R"({"off_since": null, "last_action": {)" + members + "}}";
}

// A run as the history keeps it, without its closing brace.
const std::string kRun =
    R"({"alive_at": "2024-05-01T12:00:00Z", "ending": "stopped", "report": "r")";

TEST(ServiceState, AnUnreadableTextSaysWhyAndKeepsNothing) {
    // Both pieces hold acceptable members and end in a comma, so a case appends just the member
    // that is wrong and the fault can come only from that one.
    const std::string until = R"("time": "2024-05-01T12:05:00Z", "off_for_seconds": 300, )";
    const std::string rest = R"("action": "shutdown", "dry_run": false, )";
    // The rows go from text that is no JSON at all, through a wrong top-level type and missing
    // keys, to wrong values deep inside. Numbers are tried just outside their range: -1 for the
    // seconds and 4294967296, one more than 32 bits hold, for the exit code. A fault gives the
    // full path with a zero-based index, as in runs[1].ending.
    const struct {
        std::string text;
        const char* fault;
    } cases[] = {
        {"", "not valid JSON: line 1, column 1: "},
        {"{\"off_since\": \"2024-05-01T12:00:00Z\",\n", "not valid JSON: line 2, column 1: "},
        {"\x01\x02\xff", "not valid JSON: line 1, column 1: "},
        {"[]", "it is not a JSON object"},
        {R"({"last_action": null})", "off_since is missing"},
        {R"({"off_since": "yesterday", "last_action": null})",
         "off_since must be an ISO-8601 UTC time"},
        {R"({"off_since": 1714564800, "last_action": null})",
         "off_since must be an ISO-8601 UTC time"},
        {R"({"off_since": null, "last_action": 5})", "last_action must be an object or null"},
        {R"({"off_since": "2024-05-01T12:00:00Z", "last_action": {"time": "2024-05-01T12:05:00Z"}})",
         "last_action.off_for_seconds is missing"},
        {WithLastAction(R"("time": "2024-05-01T12:05:00Z", "off_for_seconds": -1, )" + rest +
                        R"("before_action": [])"),
         "last_action.off_for_seconds must be a whole number from 0 to 9223372036854775807"},
        {WithLastAction(until + R"("action": "reboot", "dry_run": false, "before_action": [])"),
         "last_action.action names no action of the service"},
        {WithLastAction(until + rest +
                        R"("before_action": [{"command": "a", "result": "crashed"}])"),
         "last_action.before_action[0].result must be \"exited\", \"timed out\" or \"not "
         "started\""},
        {WithLastAction(
             until + rest +
             R"("before_action": [{"command": "a", "result": "exited", "exit_code": 4294967296}])"),
         "last_action.before_action[0].exit_code must be a whole number from 0 to 4294967295"},
        {WithLastAction(until + rest +
                        R"("before_action": [], "command_result": {"command": "a"})"),
         "last_action.command_result.result is missing"},
        {R"({"off_since": null, "last_action": null, "runs": {}})", "runs must be an array"},
        {R"({"off_since": null, "last_action": null, "runs": [)" + kRun + "}, 5]}",
         "runs[1] must be an object"},
        {R"({"off_since": null, "last_action": null, "runs": [{"ending": "stopped"}]})",
         "runs[0].alive_at is missing"},
        {R"({"off_since": null, "last_action": null, "runs": [)" + kRun +
             R"(}, {"alive_at":)"
             R"( "2024-05-01T12:00:00Z", "ending": "power lost", "report": "r"}]})",
         "runs[1].ending names no ending of a run"},
        {R"({"off_since": null, "last_action": null, "runs": [)" + kRun +
             R"(, "action": {"action": "shutdown", "time": "2024-05-01T12:00:00Z",)"
             R"( "dry_run": false, "outcome": "done"}}]})",
         "runs[0].action.outcome names no outcome of an action"},
        {R"({"off_since": null, "last_action": null, "runs": [)" + kRun +
             R"(, "stopped": {"time": "2024-05-01T12:00:11Z", "why": "crash"}}]})",
         "runs[0].stopped.why must be \"stop\" or \"shutdown\""},
        {R"({"off_since": null, "last_action": null, "budget_until": 5})",
         "budget_until must be an ISO-8601 UTC time"},
        {R"({"off_since": null, "last_action": null, "waiting_for_holds": "yes"})",
         "waiting_for_holds must be true or false"},
        {R"({"off_since": null, "last_action": null, "shutdown": true})",
         "shutdown must be an object or null"},
        {R"({"off_since": null, "last_action": null, "shutdown": {"grace_until": null}})",
         "shutdown.since is missing"},
        {R"({"off_since": null, "last_action": null, "shutdown": {"since":)"
         R"( "2024-05-01T12:00:10Z", "grace_until": "soon"}})",
         "shutdown.grace_until must be an ISO-8601 UTC time"},
        {R"({"off_since": null, "last_action": null, "warned_at": "at noon"})",
         "warned_at must be an ISO-8601 UTC time"},
    };
    for (const auto& c : cases) {
        const StateReading reading = ParseServiceState(c.text);
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test. It is needed for the JSON errors, where the words after line and column are
        // not pinned.
        EXPECT_EQ(reading.fault.rfind(c.fault, 0), 0u) << c.text << "\n -> " << reading.fault;
        // Some of these texts hold a good off_since before the faulty part. It must not be handed
        // out either: a caller gets the whole state or none of it.
        EXPECT_FALSE(reading.state.offSince) << c.text;
        EXPECT_FALSE(reading.state.lastAction) << c.text;
        // In several rows runs[0] is fine and runs[1] is not; the good run has to be dropped along
        // with the bad one.
        EXPECT_TRUE(reading.state.runs.empty()) << c.text;
    }
}

TEST(ServiceState, AStateTextLongerThanTheLimitIsNotRead) {
    std::string text = R"({"off_since": "2024-05-01T12:00:00Z", "last_action": null})";
    // Spaces after the closing brace are valid JSON, so padding changes nothing but the length.
    // The limit itself is still allowed; one byte more is not.
    text.resize(kStateSizeLimit, ' ');
    const StateReading atLimit = ParseServiceState(text);
    EXPECT_EQ(atLimit.fault, "");
    EXPECT_EQ(atLimit.state.offSince, ParseUtc("2024-05-01T12:00:00Z"));

    // The content is the same as before, so the refusal can come only from the length, and
    // off_since is not kept although it could have been read.
    const StateReading beyond = ParseServiceState(text + " ");
    EXPECT_EQ(beyond.fault, "it is longer than 65536 bytes");
    EXPECT_FALSE(beyond.state.offSince);
}

// A command line or an error text is kept to kKeptTextLimit bytes of JSON,
// cut between characters with "…", and a text kept reads back the same.
TEST(ServiceState, ALongTextIsCutToItsLimit) {
    // Repeats a piece of several bytes, which the count constructor of std::string cannot do, as
    // it repeats a single char.
    const auto times = [](const std::string& piece, size_t count) {
        std::string text;
        for (size_t i = 0; i < count; ++i) text += piece;
        return text;
    };
    const std::string ellipsis = "\u2026";
    const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD
    // The limit is 384 bytes as the JSON writes them, and the ellipsis takes 3, so a cut text has
    // 381 left. That is 127 characters of three bytes; after a leading "a" only 126, since 1 + 127
    // * 3 = 382 is too much. A control character costs six bytes as an escape, so 63 fit (378),
    // and a quote costs two, so 190 fit (380). A byte that begins no character becomes U+FFFD,
    // three bytes again.
    const struct {
        const char* what;
        std::string text;
        std::string kept;
    } cases[] = {
        {"short", "save.cmd \"C:\\Trip Log\"", "save.cmd \"C:\\Trip Log\""},
        {"at the limit", std::string(384, 'a'), std::string(384, 'a')},
        {"a byte beyond", std::string(385, 'a'), std::string(381, 'a') + ellipsis},
        {"three bytes a character", times("\u20AC", 200), times("\u20AC", 127) + ellipsis},
        {"never cut inside a character", "a" + times("\u20AC", 200),
         "a" + times("\u20AC", 126) + ellipsis},
        {"six bytes an escape", std::string(100, '\x01'), std::string(63, '\x01') + ellipsis},
        {"two bytes an escape", std::string(300, '"'), std::string(190, '"') + ellipsis},
        {"bytes that begin no character", std::string(200, '\xFF'),
         times(replacement, 127) + ellipsis},
    };
    for (const auto& c : cases) {
        LastAction action = SampleAction();
        // The same text goes in as command, error and failure, so the limit is shown to hold for
        // each of them separately.
        action.beforeAction = {{c.text, CommandResult::Outcome::NotStarted, 0, 0, c.text}};
        action.failure = c.text;
        ServiceState state;
        state.lastAction = action;
        const std::string text = SerializeServiceState(state);
        const StateReading reading = ParseServiceState(text);
        ASSERT_EQ(reading.fault, "") << c.what;
        const LastAction& read = *reading.state.lastAction;
        EXPECT_EQ(read.beforeAction[0].command, c.kept) << c.what;
        EXPECT_EQ(read.beforeAction[0].error, c.kept) << c.what;
        EXPECT_EQ(read.failure, c.kept) << c.what;
        // dump() puts a quote at either end, and these two bytes do not count towards the limit.
        EXPECT_LE(nlohmann::json(c.kept).dump().size() - 2, kKeptTextLimit) << c.what;
        // Writing what was read must give the identical text: a text already cut, ellipsis
        // included, fits the limit and must not be cut a second time.
        EXPECT_EQ(SerializeServiceState(reading.state), text) << c.what;
    }
}

// The largest state the service can write: the last action with the most
// before-action commands the configuration allows, every text at its limit in
// its costliest characters, and kRunsKept runs with every field at its
// longest. It reads back as written, far inside the size limit.
TEST(ServiceState, TheLargestStateReadsBackFarInsideTheLimit) {
    // A control character takes six bytes in the JSON, so this text is several times over the
    // limit and is certain to be cut to its full allowance wherever it is used.
    const std::string costliest(kKeptTextLimit, '\x01');
    const TimePoint moment = *ParseUtc("2024-05-01T12:00:00.125Z");
    LastAction action;
    action.time = moment;
    // The largest value has 19 digits, the longest form of this number, and must come back without
    // loss.
    action.offForSeconds = std::numeric_limits<int64_t>::max();
    action.offSince = moment;
    action.action = ServiceAction::Hibernate;
    const CommandResult notStarted{costliest, CommandResult::Outcome::NotStarted, 0, 0, costliest};
    action.beforeAction.assign(kMostBeforeActionCommands, notStarted);
    action.commandResult = notStarted;
    action.failure = costliest;
    action.fallback = true;
    action.fallbackFailure = costliest;
    action.abortedAt = moment;
    LastRun run;
    run.startedAt = moment;
    run.aliveAt = moment;
    run.stopped = Stopped{moment, StopWhy::Shutdown};
    run.ending = LastRun::Ending::PowerLostBeforeDelay;
    run.powerLostBefore = moment;
    run.offSince = moment;
    run.shutdownAt = moment;
    run.action = RunAction{ServiceAction::Hibernate, moment, false, RunOutcome::NotEnded};
    run.report = costliest;
    ServiceState state;
    state.offSince = moment;
    state.lastAction = action;
    state.startedAt = moment;
    state.aliveAt = moment;
    state.stopped = Stopped{moment, StopWhy::Shutdown};
    state.lastRun = run;
    // The history is filled to the number of runs the service keeps, each as long as a run can
    // get, since this list grows with that constant.
    state.runs.assign(kRunsKept, run);
    state.budgetUntil = moment;
    state.waitingForHolds = true;
    state.shutdown = KeptShutdown{moment, moment};
    state.warnedAt = moment;

    const std::string text = SerializeServiceState(state);
    // Asking for half the limit leaves room to spare, so this fails well before a new field, a
    // longer text limit or more runs could make the service write a file that ParseServiceState
    // refuses.
    EXPECT_LT(text.size(), kStateSizeLimit / 2) << text.size() << " bytes";
    const StateReading reading = ParseServiceState(text);
    ASSERT_EQ(reading.fault, "");
    // The reading is const, so a copy is made in which lastRun can be put back; without that the
    // second text would hold null under last_run and differ from the first.
    ServiceState read = reading.state;
    EXPECT_EQ(read.runs.size(), kRunsKept);
    read.lastRun = state.lastRun;  // not read back
    // Comparing the two texts covers every field that is written, without listing them one by one.
    EXPECT_EQ(SerializeServiceState(read), text);
}

// A state of a version before the history: no runs, no started_at, and a
// last_run it wrote for others.
TEST(ServiceState, AStateWithoutRunsReadsAsBefore) {
    const StateReading reading = ParseServiceState(
        R"({"off_since": "2024-05-01T12:00:00Z", "last_action": null,)"
        R"( "alive_at": "2024-05-01T12:00:10Z", "stopped": null,)"
        R"( "last_run": {"alive_at": "2024-05-01T11:00:00Z", "stopped": null,)"
        R"(  "ending": "power lost", "report": "the previous run ended without a stop"}})");
    EXPECT_EQ(reading.fault, "");
    EXPECT_EQ(reading.state.offSince, ParseUtc("2024-05-01T12:00:00Z"));
    EXPECT_EQ(reading.state.aliveAt, ParseUtc("2024-05-01T12:00:10Z"));
    EXPECT_FALSE(reading.state.startedAt);
    // The old last_run has the ending "power lost", which is refused in an entry of runs. Here it
    // raises no fault, because last_run is passed over when reading.
    EXPECT_FALSE(reading.state.lastRun);
    EXPECT_TRUE(reading.state.runs.empty());
}

// An additional key must not make the text unreadable, so that a newer file can still be used by
// an older program.
TEST(ServiceState, UnknownKeysOfALaterVersionAreIgnored) {
    const StateReading reading = ParseServiceState(
        R"({"off_since": "2024-05-01T12:00:00Z", "last_action": null, "boots": 4})");
    EXPECT_EQ(reading.fault, "");
    EXPECT_EQ(reading.state.offSince, ParseUtc("2024-05-01T12:00:00Z"));
}

TEST(ServiceState, AKeptMomentInTheFutureStartsTheCountAfresh) {
    const StateReading reading =
        ParseServiceState(R"({"off_since": "2024-05-01T13:00:00Z", "last_action": null})");
    ASSERT_EQ(reading.fault, "");
    // The monitor is given the moment from the file, 13:00, and is then told that it is 12:00, as
    // can happen when the clock was set back between two runs.
    IgnitionMonitor monitor(seconds(300), std::nullopt, reading.state.offSince);
    const TimePoint now = *ParseUtc("2024-05-01T12:00:00Z");
    const std::vector<MonitorEvent> events = monitor.Observe(now, {InputState::Off});
    // The events are reached by index below, so their number has to be certain first. Their order
    // matters too: the future moment is reported before the countdown that starts because of it.
    ASSERT_EQ(events.size(), 3u);
    const auto* future = std::get_if<OffMomentInFuture>(&events[1].detail);
    ASSERT_NE(future, nullptr);
    // The report carries the moment from the file, not the one that replaces it.
    EXPECT_EQ(future->kept, reading.state.offSince);
    const auto* started = std::get_if<CountdownStarted>(&events[2].detail);
    ASSERT_NE(started, nullptr);
    // A countdown resumed from 13:00 would have a negative time behind it. It has to begin anew
    // with the full 300 seconds, counted from the observation itself.
    EXPECT_FALSE(started->resumed);
    EXPECT_EQ(started->secondsLeft, 300);
    EXPECT_EQ(monitor.OffSince(), now);
}

}  // namespace
}  // namespace qvignition::service
