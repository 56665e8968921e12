// What the service tells: the event pipe's lines parsed back, field by field,
// and the words of its log lines.
#include "tools/contract/service_events.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/service/service_log_text.h"

namespace qvignition::service {
namespace {

using nlohmann::json;
using std::chrono::seconds;

// The moment the expected times hang on: 12:05:01 in a JSON text below is this plus 301 s.
// Changing it means rewriting those literals by hand.
const TimePoint kStart = *ParseUtc("2024-05-01T12:00:00Z");

// A line of the pipe: one JSON object, one line, "\n" at its end.
json Parsed(const std::string& line) {
    // One comparison proves two things: the first newline found is also the last character, so the
    // line ends with one and has none inside. The check does not stop the test, so the parse below
    // runs after a mismatch too. An empty line would pass here, as npos equals size() - 1 when the
    // size is 0, but json::parse then throws on it.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    // Comparing parsed objects makes spaces and the order of keys irrelevant, so the expected
    // texts may be laid out freely. A field too many or missing still fails the comparison.
    return json::parse(line);
}

// One monitor serves the whole test and moves on between the expectations: nothing observed, then
// one input unreadable, then three inputs off. The order of the blocks therefore matters; a case
// moved past an Observe call sees other inputs and another vehicle state.
TEST(EventLines, HelloTellsThePresentView) {
    IgnitionMonitor monitor(seconds(300), std::nullopt);
    // In order: the phase, whether the service is armed, the shutdown moment, the end of the hold
    // budget, and why it cannot watch. The three empty ones come out as null.
    const HelloPhase idle{ServicePhase::Idle, true, std::nullopt, std::nullopt, std::nullopt};
    // The cases with holds have a warning pending too, shown in 2 sessions.
    const WarningView warning{kStart, 2};
    // The monitor is captured by reference, so each call shows its state at that moment. The
    // defaults stand for no holds, no last run and no reason for an unknown vehicle.
    const auto hello = [&](const HelloPhase& phase, const std::vector<HoldView>& holds = {},
                           const std::optional<LastRun>& lastRun = std::nullopt,
                           const std::optional<std::string>& unknownBecause = std::nullopt) {
        // The warning is tied to the holds only to keep the calls short: cases without holds
        // expect null in warned_at and warned_sessions. The reader is an administrator, so holds
        // are shown with their details.
        return Parsed(HelloLine(monitor, phase, unknownBecause,
                                holds.empty() ? std::nullopt : std::optional(warning), holds,
                                lastRun, "1.0.0", EventReader{true, ""}));
    };
    // Before the first poll the inputs are an empty array, not null, and the vehicle is unknown.
    EXPECT_EQ(hello(idle, {}, std::nullopt, "no poll yet"),
              json::parse(R"({"event": "hello", "vehicle": "unknown",)"
                          R"( "unknown_because": "no poll yet", "inputs": [], "phase": "idle",)"
                          R"( "shutdown_at": null, "budget_until": null, "warned_at": null,)"
                          R"( "warned_sessions": null,)"
                          R"( "armed": true, "cannot_watch": null, "holds": [], "hold_count": 0,)"
                          R"( "last_run": null, "version": "1.0.0"})"));
    // The vehicle is still unknown, but without a reason passed in the field is null: HelloLine
    // does not make up a reason of its own.
    EXPECT_EQ(
        hello(idle),
        json::parse(R"({"event": "hello", "vehicle": "unknown", "unknown_because": null,)"
                    R"( "inputs": [], "phase": "idle", "shutdown_at": null,)"
                    R"( "budget_until": null, "warned_at": null, "warned_sessions": null,)"
                    R"( "armed": true,)"
                    R"( "cannot_watch": null, "holds": [], "hold_count": 0, "last_run": null,)"
                    R"( "version": "1.0.0"})"));
    // The reading -1 stands for an input that could not be read. Two inputs off and one unknown
    // leave the vehicle unknown, not off.
    monitor.Observe(kStart, tools::InputStatesOf({0, -1, 0}));
    // The same text is passed twice, since it feeds two fields: cannot_watch comes from the phase
    // and unknown_because from the separate argument.
    EXPECT_EQ(
        hello({ServicePhase::Idle, false, std::nullopt, std::nullopt, "cannot watch input 5"}, {},
              std::nullopt, "cannot watch input 5"),
        json::parse(R"({"event": "hello", "vehicle": "unknown",)"
                    R"( "unknown_because": "cannot watch input 5",)"
                    R"( "inputs": ["off", "unknown", "off"], "phase": "idle",)"
                    R"( "shutdown_at": null, "budget_until": null, "warned_at": null,)"
                    R"( "warned_sessions": null,)"
                    R"( "armed": false, "cannot_watch": "cannot watch input 5",)"
                    R"( "holds": [], "hold_count": 0, "last_run": null, "version": "1.0.0"})"));
    // With the third input readable and off, the vehicle counts as off. Off from second 1 with a
    // delay of 300 s gives the 301 s that the phase below carries as its shutdown moment.
    monitor.Observe(kStart + seconds(1), tools::InputStatesOf({0, 0, 0}));
    // Only four fields are set, to show that the ones left alone, such as started_at and
    // off_since, are still written, as null.
    LastRun lastRun;
    lastRun.aliveAt = kStart - seconds(60);
    lastRun.ending = LastRun::Ending::PowerLostWhileIdle;
    lastRun.powerLostBefore = kStart - seconds(30);
    lastRun.report = "the PC lost power";
    // The second hold has an empty user, which is written as null in "by" and not as an empty
    // string. Both holds keep the order in which they were passed.
    EXPECT_EQ(
        hello({ServicePhase::WaitingForHolds, true, kStart + seconds(301), kStart + seconds(900),
               std::nullopt},
              {{7, "uploading", "PC\\driver", kStart + seconds(600)},
               {8, "postponed at the warning", "", kStart + seconds(60)}},
              lastRun),
        json::parse(R"({"event": "hello", "vehicle": "off", "unknown_because": null,)"
                    R"( "inputs": ["off", "off", "off"], "phase": "waiting for holds",)"
                    R"( "shutdown_at": "2024-05-01T12:05:01.000Z",)"
                    R"( "budget_until": "2024-05-01T12:15:00.000Z",)"
                    R"( "warned_at": "2024-05-01T12:00:00.000Z", "warned_sessions": 2,)"
                    R"( "armed": true,)"
                    R"( "cannot_watch": null,)"
                    R"( "holds": [{"id": 7, "reason": "uploading", "by": "PC\\driver",)"
                    R"(  "until": "2024-05-01T12:10:00.000Z"},)"
                    R"( {"id": 8, "reason": "postponed at the warning", "by": null,)"
                    R"(  "until": "2024-05-01T12:01:00.000Z"}], "hold_count": 2,)"
                    R"( "last_run": {"started_at": null, "alive_at": "2024-05-01T11:59:00.000Z",)"
                    R"(  "stopped": null, "ending": "power lost while idle",)"
                    R"(  "power_lost_before": "2024-05-01T11:59:30.000Z", "off_since": null,)"
                    R"(  "shutdown_at": null, "action": null, "report": "the PC lost power"},)"
                    R"( "version": "1.0.0"})"));
    // The raw text is checked here because a parsed object no longer knows the order of its keys.
    // rfind with position 0 can only match at the very start, so a result of 0 means "begins
    // with".
    EXPECT_EQ(HelloLine(monitor, idle, std::nullopt, std::nullopt, {}, std::nullopt, "1.0.0",
                        EventReader{true, ""})
                  .rfind("{\"event\":\"hello\",", 0),
              0u)
        << "the event's name comes first";
}

// The phase's words, that scripts match.
TEST(EventLines, ThePhasesWords) {
    // The table is kept by hand: a phase added to ServicePhase is not tested until it gets a row
    // here. Changing a word breaks whoever matches it.
    const std::pair<ServicePhase, const char*> words[] = {
        {ServicePhase::Idle, "idle"},
        {ServicePhase::CountingDown, "counting down"},
        {ServicePhase::WaitingForHolds, "waiting for holds"},
        {ServicePhase::BeforeAction, "running before-action commands"},
        {ServicePhase::Acting, "acting"},
        {ServicePhase::ShuttingDown, "shutting down"},
        {ServicePhase::Stopped, "stopped"},
    };
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
    // addresses.
    for (const auto& [phase, word] : words) EXPECT_STREQ(PhaseName(phase), word);
}

// Shared by the tests of the hold lines below. Its user is spelled exactly as the driver reader's,
// and that match is what opens the hold to a reader who is no administrator.
const HoldView kDriversHold{7, "uploading", "PC\\driver", kStart};
const HoldView kOfficesHold{8, "b", "PC\\office", kStart};
// The user is left empty on purpose: the flag alone is enough to read every hold in full.
const EventReader kAdministrator{true, ""};

// Anyone but an administrator reads the count of holds and their own only:
// the driver's own hold, and the office's and a hold of nobody known hidden.
TEST(EventLines, OthersReadTheCountAndTheirOwnHolds) {
    // The hold's user and the user of the reader "nobody" below are both empty, so a plain
    // comparison would call them equal. The cases below require that two unknown users do not
    // count as the same one.
    const HoldView unknowns{9, "c", "", kStart};
    const EventReader driver{false, "PC\\driver"};
    const EventReader nobody{false, ""};
    // HoldLine and ReleasedLine are handed the count, while HeldLine is given the holds themselves
    // and its expected count is their number. In a held line the other users' reasons are left
    // out, but "until" and the full count stay: three holds give the driver one reason and a
    // hold_count of 3.
    const struct {
        const char* what;
        std::string line;
        const char* expected;
    } lines[] = {
        {"the driver's hold, to the driver", HoldLine(kDriversHold, 2, driver),
         R"({"event": "hold", "id": 7, "reason": "uploading", "by": "PC\\driver",)"
         R"( "until": "2024-05-01T12:00:00.000Z", "hold_count": 2})"},
        {"another's hold", HoldLine(kOfficesHold, 2, driver),
         R"({"event": "hold", "hold_count": 2})"},
        {"a hold of nobody known, to a reader not known", HoldLine(unknowns, 1, nobody),
         R"({"event": "hold", "hold_count": 1})"},
        {"the driver's hold ended", ReleasedLine(kDriversHold, "expired", 1, driver),
         R"({"event": "released", "id": 7, "why": "expired", "hold_count": 1})"},
        {"another's hold ended", ReleasedLine(kOfficesHold, "released", 1, driver),
         R"({"event": "released", "hold_count": 1})"},
        {"the wait, with the driver's reason only",
         HeldLine({kDriversHold, kOfficesHold, unknowns}, kStart, driver),
         R"({"event": "held", "reasons": ["uploading"], "until": "2024-05-01T12:00:00.000Z",)"
         R"( "hold_count": 3})"},
        {"the wait, to a reader not known", HeldLine({kDriversHold, unknowns}, kStart, nobody),
         R"({"event": "held", "reasons": [], "until": "2024-05-01T12:00:00.000Z",)"
         R"( "hold_count": 2})"},
    };
    // The label is printed on a failure, as the lines themselves do not tell which reader they
    // were meant for.
    for (const auto& [what, line, expected] : lines) {
        EXPECT_EQ(Parsed(line), json::parse(expected)) << what;
    }
    IgnitionMonitor monitor(seconds(300), std::nullopt);
    const HelloPhase idle{ServicePhase::Idle, true, std::nullopt, std::nullopt, std::nullopt};
    // The hello line must hide the same holds as the single event lines; otherwise a reader could
    // learn on connecting what the later events keep back.
    const json hello =
        Parsed(HelloLine(monitor, idle, std::nullopt, std::nullopt,
                         {kDriversHold, kOfficesHold, unknowns}, std::nullopt, "1.0.0", driver));
    EXPECT_EQ(hello.at("holds"), json::parse(R"([{"id": 7, "reason": "uploading",)"
                                             R"( "by": "PC\\driver",)"
                                             R"( "until": "2024-05-01T12:00:00.000Z"}])"));
    // The count covers the two hidden holds as well, so it may differ from the length of the
    // "holds" array.
    EXPECT_EQ(hello.at("hold_count"), 3);
}

// Which texts a reader reads of those published.
TEST(EventLines, EachReaderReadsItsTexts) {
    EventTexts texts;
    // The text directly in EventTexts is the administrators'; those for other readers lie in
    // "others" and, by user name, in "users".
    texts.hello = "admin";
    EXPECT_EQ(texts.For(EventReader{false, "PC\\driver"}).hello, "admin")
        << "without texts for others, everyone reads the administrators'";
    // From here on the fallback to the administrators' text no longer applies to a reader who is
    // not one of them.
    texts.others = EventTexts::Text{"others", std::nullopt};
    texts.users["PC\\driver"] = EventTexts::Text{"driver", std::nullopt};
    // The first reader is an administrator who also has an entry under their own name, and the
    // flag wins: "admin", not "driver". A user without an entry, and a reader with no name, get
    // the text for others.
    const std::pair<EventReader, const char*> readers[] = {
        {EventReader{true, "PC\\driver"}, "admin"},
        {EventReader{false, "PC\\driver"}, "driver"},
        {EventReader{false, "PC\\office"}, "others"},
        {EventReader{false, ""}, "others"},
    };
    for (const auto& [reader, hello] : readers) {
        EXPECT_EQ(texts.For(reader).hello, hello) << reader.user;
    }
}

TEST(EventLines, TheLinesOfHoldsWarningsAndActing) {
    // These are read as an administrator, so both holds show their reasons. The last two kinds of
    // line take no reader. An empty error given to ActedLine becomes null, as the shutdown case
    // shows beside the sleep case.
    const std::pair<std::string, const char*> lines[] = {
        {WarningLine(60, kStart),
         R"({"event": "warning", "seconds_left": 60, "shutdown_at": "2024-05-01T12:00:00.000Z"})"},
        {HoldLine(kDriversHold, 2, kAdministrator),
         R"({"event": "hold", "id": 7, "reason": "uploading", "by": "PC\\driver",)"
         R"( "until": "2024-05-01T12:00:00.000Z", "hold_count": 2})"},
        {ReleasedLine(kDriversHold, "budget", 0, kAdministrator),
         R"({"event": "released", "id": 7, "why": "budget", "hold_count": 0})"},
        {HeldLine({kDriversHold, kOfficesHold}, kStart, kAdministrator),
         R"({"event": "held", "reasons": ["uploading", "b"], "until": "2024-05-01T12:00:00.000Z",)"
         R"( "hold_count": 2})"},
        {ActedLine(ServiceAction::Sleep, "fallback", "not available", kStart),
         R"({"event": "acted", "action": "sleep", "outcome": "fallback", "error": "not available",)"
         R"( "time": "2024-05-01T12:00:00.000Z"})"},
        {ActedLine(ServiceAction::Shutdown, "ok", "", kStart),
         R"({"event": "acted", "action": "shutdown", "outcome": "ok", "error": null,)"
         R"( "time": "2024-05-01T12:00:00.000Z"})"},
        {AbortedLine(kStart), R"({"event": "aborted", "time": "2024-05-01T12:00:00.000Z"})"},
    };
    for (const auto& [line, expected] : lines) EXPECT_EQ(Parsed(line), json::parse(expected));
}

TEST(EventLines, EveryEventWithItsFields) {
    // The delay goes to the monitor, while the action and the dry run reach the lines through
    // EventLine's config argument.
    ServiceConfig config;
    config.offDelaySeconds = 20;
    config.action = ServiceAction::Hibernate;
    config.dryRun = true;
    IgnitionMonitor monitor(seconds(config.offDelaySeconds), std::nullopt);
    // Off at second 1 plus 20 s is due at 21, and the poll at 11 tells 10 s left with the same
    // moment. The unknown reading at 12 cancels the countdown, so off again at 13 starts a full 20
    // s and is due at 33, not at 21.
    const struct {
        int t;
        std::vector<int32_t> readings;
    } polls[] = {{0, {1}}, {1, {0}}, {11, {0}}, {12, {-1}}, {13, {0}}, {33, {0}}};
    std::vector<json> lines;
    for (const auto& poll : polls) {
        // One poll can give several events, and their order is part of what is tested: the change
        // of the input comes before the countdown it starts or cancels.
        for (const MonitorEvent& event :
             monitor.Observe(kStart + seconds(poll.t), tools::InputStatesOf(poll.readings))) {
            // An event without a line for the pipe gives nullopt and is skipped, so the list below
            // holds only what a reader would receive.
            if (const std::optional<std::string> line = EventLine(event, config)) {
                lines.push_back(Parsed(*line));
            }
        }
    }
    const char* const expected[] = {
        R"({"event": "input", "index": 0, "state": "on", "time": "2024-05-01T12:00:00.000Z"})",
        R"({"event": "input", "index": 0, "state": "off", "time": "2024-05-01T12:00:01.000Z"})",
        R"({"event": "countdown", "seconds_left": 20, "shutdown_at": "2024-05-01T12:00:21.000Z"})",
        R"({"event": "countdown", "seconds_left": 10, "shutdown_at": "2024-05-01T12:00:21.000Z"})",
        R"({"event": "input", "index": 0, "state": "unknown", "time": "2024-05-01T12:00:12.000Z"})",
        R"({"event": "cancelled", "time": "2024-05-01T12:00:12.000Z"})",
        R"({"event": "input", "index": 0, "state": "off", "time": "2024-05-01T12:00:13.000Z"})",
        R"({"event": "countdown", "seconds_left": 20, "shutdown_at": "2024-05-01T12:00:33.000Z"})",
        R"({"event": "action", "action": "hibernate", "dry_run": true, "time": "2024-05-01T12:00:33.000Z"})",
    };
    // This must stop the test on a mismatch, because the loop below indexes "expected" by the
    // number of lines and would read past its end if there were more.
    ASSERT_EQ(lines.size(), std::size(expected));
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], json::parse(expected[i])) << i;
}

TEST(EventLines, TheLogAloneHearsOfTheClockAndOfWhatCannotBeWatched) {
    const ServiceConfig config;
    // The second event is a board with 2 inputs, numbered 0 and 1, while input 3 was asked for.
    const MonitorEvent events[] = {{kStart, OffMomentInFuture{kStart}},
                                   {kStart, CannotWatch{2, {3}}}};
    for (const MonitorEvent& event : events) EXPECT_FALSE(EventLine(event, config));
}

TEST(LogText, EveryEventInWords) {
    // Left at its defaults, whose action is shutdown; the expected texts rely on that.
    ServiceConfig shutdown;
    ServiceConfig command;
    command.action = ServiceAction::Command;
    command.command = "notify.cmd off";
    command.dryRun = true;
    const TimePoint at = kStart + seconds(300);
    // The configuration is held by reference, so the two objects above must outlive the table. The
    // seconds in the texts come from the event and are not worked out from its moments: the
    // resumed countdown says 120 s though its two moments lie 300 s apart.
    const struct {
        MonitorEventDetail event;
        const ServiceConfig& config;
        const char* text;
    } cases[] = {
        {InputChanged{0, InputState::Off}, shutdown, "input 0: off"},
        {InputChanged{3, InputState::Unknown}, shutdown, "input 3: unknown"},
        {CountdownStarted{kStart, at, 300, false}, shutdown,
         "vehicle off: countdown started, action shutdown at 2024-05-01T12:05:00.000Z in 300 s"},
        {CountdownStarted{kStart, at, 120, true}, command,
         "countdown resumed: the vehicle has been off since 2024-05-01T12:00:00.000Z, action "
         "command \"notify.cmd off\" at 2024-05-01T12:05:00.000Z in 120 s"},
        {CountdownTick{at, 290}, shutdown, "countdown: action shutdown in 290 s"},
        {CountdownCancelled{VehicleState::On}, shutdown,
         "countdown cancelled: the vehicle is on again"},
        {CountdownCancelled{VehicleState::Unknown}, shutdown,
         "countdown cancelled: the vehicle's state is unknown"},
        {ActionDue{kStart, seconds(300)}, shutdown,
         "action shutdown: the vehicle has been off for 300 s"},
        {ActionDue{kStart, seconds(300)}, command,
         "action command \"notify.cmd off\" (dry run: logged, not done): the vehicle has been "
         "off for 300 s"},
        {OffMomentInFuture{at}, shutdown,
         "the kept off moment 2024-05-01T12:05:00.000Z lies in the future (the clock went "
         "back): the countdown starts afresh"},
        {CannotWatch{0, {}}, shutdown,
         "nothing to watch: the board has no ignition inputs; no action is taken"},
        {CannotWatch{1, {2}}, shutdown,
         "cannot watch input 2: the board has 1 input (0); no action is taken"},
        {CannotWatch{2, {4, 2}}, shutdown,
         "cannot watch inputs 4, 2: the board has 2 inputs (0 to 1); no action is taken"},
    };
    // Each event is stamped kStart, yet a text such as "input 0: off" shows no time: the event's
    // own stamp is not part of the words.
    for (const auto& c : cases) {
        EXPECT_EQ(EventLogText({kStart, c.event}, c.config), c.text);
    }
}

TEST(LogText, ConfigurationStateAndCommands) {
    ServiceConfig config;
    // This pins the default values too, so changing a default in ServiceConfig breaks it even when
    // the wording stays the same.
    EXPECT_EQ(ConfigurationLogText(config),
              "configuration: inputs any, off delay 300 s, action shutdown (applications get 30 s "
              "to close), warning 60 s before, holds by users for up to 1800 s, start grace 60 s, "
              "0 before-action commands, poll every 200 ms, log qvignition-service.log");
    // The same object is changed step by step from here on, so each later text also shows settings
    // made earlier.
    config.inputs = {{0, 2}};
    config.action = ServiceAction::Command;
    config.command = "off.cmd";
    config.beforeAction = {{"save.cmd", 60}};
    config.dryRun = true;
    // Zero is worded differently by setting: no warning time reads "no warning" and no hold time
    // "holds refused", but the start grace stays "0 s".
    config.warnSeconds = 0;
    config.maxHoldSeconds = 0;
    config.startGraceSeconds = 0;
    EXPECT_EQ(ConfigurationLogText(config),
              "configuration: inputs 0, 2, off delay 300 s, action command \"off.cmd\", no "
              "warning, holds refused, start grace 0 s, 1 before-action command, poll every 200 "
              "ms, log qvignition-service.log, dry run (the action is logged, not done)");
    // The inputs and the start grace of 0 s carry over from the case above. Sleep brings in the
    // words about the fallback, which neither shutdown nor a command had, and the time for
    // applications to close appears with shutdown only.
    config.action = ServiceAction::Sleep;
    config.fallbackAction = FallbackAction::None;
    config.warnSeconds = 30;
    config.postponeMinutes = 10;
    config.maxHoldSeconds = 600;
    config.holdBy = HoldBy::Administrators;
    // Mentioned only once it is set: the two texts above, with the default, say nothing about when
    // "on" counts.
    config.onConfirmMs = 500;
    config.beforeAction.clear();
    config.dryRun = false;
    EXPECT_EQ(ConfigurationLogText(config),
              "configuration: inputs 0, 2, off delay 300 s, action sleep (if it cannot be done: "
              "none), warning 30 s before offering 10 minutes more, holds by administrators for up "
              "to 600 s, start grace 0 s, on counts after 500 ms, 0 before-action commands, poll "
              "every 200 ms, log qvignition-service.log");

    // The third argument is the number of seconds offered. With 0 there is nothing to offer, and
    // the question is left out.
    EXPECT_EQ(WarningMessageText(ServiceAction::Shutdown, "14:05:30", 0, false),
              "The ignition is off, so this PC will shut down at 14:05:30. Save your work.");
    // 60 s is worded as "1 minute", while 90 s, not a whole number of minutes, stays in seconds.
    // The last argument adds the sentence about the longest time allowed.
    EXPECT_EQ(WarningMessageText(ServiceAction::Sleep, "14:05:30", 60, false),
              "The ignition is off, so this PC will go to sleep at 14:05:30. Save your work.\n\n"
              "Keep it running 1 minute longer?");
    // Cut to max_hold_seconds, and saying so.
    EXPECT_EQ(WarningMessageText(ServiceAction::Shutdown, "14:05:30", 90, true),
              "The ignition is off, so this PC will shut down at 14:05:30. Save your work.\n\n"
              "Keep it running 90 seconds longer? That is the longest it may be kept running.");

    // The two numbers are the line and the column of the fault, in that order.
    EXPECT_EQ(ConfigurationFaultLogText("C:\\qv\\qvignition-service.json",
                                        {3, 7, "dry_run must be true or false, but is 1"}),
              "configuration C:\\qv\\qvignition-service.json: line 3, column 7: dry_run must be "
              "true or false, but is 1");
    EXPECT_EQ(UnreadableStateLogText("qvignition-service.state", "it is not a JSON object"),
              "state file qvignition-service.state cannot be read (it is not a JSON object): the "
              "countdown starts afresh");

    LastAction action;
    action.time = kStart;
    action.offForSeconds = 301;
    action.action = ServiceAction::Shutdown;
    // The outcome decides which of the remaining fields is told: the exit code 2, the limit of 60
    // s, or the error text. The commands are numbered from 1 by their place in the list.
    action.beforeAction = {
        {"save.cmd", CommandResult::Outcome::Exited, 2, 0, ""},
        {"sync.cmd", CommandResult::Outcome::TimedOut, 0, 60, ""},
        {"x.exe", CommandResult::Outcome::NotStarted, 0, 0, "Access is denied."}};
    action.failure = "A required privilege is not held by the client.";
    // Error texts are inserted as they are, with their own full stop, hence the "denied.;" in the
    // middle of the expected line.
    EXPECT_EQ(LastActionLogText(action),
              "last action: shutdown at 2024-05-01T12:00:00.000Z after 301 s off; before-action "
              "command 1 \"save.cmd\": exit code 2; before-action command 2 \"sync.cmd\" timed out "
              "after 60 s: it and every process it started were ended; before-action command 3 "
              "\"x.exe\" could not be started: Access is denied.; it failed: A required privilege "
              "is not held by the client.");
    // The time and the 301 s are kept from above, so what that case must not show again, the
    // earlier commands and the failure, is cleared below.
    action.action = ServiceAction::Command;
    action.dryRun = true;
    action.beforeAction.clear();
    // The result of the action's own command is separate from the list of before-action commands
    // and is told without a number.
    action.commandResult = CommandResult{"off.cmd", CommandResult::Outcome::Exited, 0, 0, ""};
    action.failure.clear();
    EXPECT_EQ(LastActionLogText(action),
              "last action: command (dry run) at 2024-05-01T12:00:00.000Z after 301 s off; the "
              "command \"off.cmd\": exit code 0");
    // A fresh object, so that nothing is left over from the cases above; the off time that is not
    // set reads "0 s".
    LastAction fellBack;
    fellBack.time = kStart;
    fellBack.action = ServiceAction::Hibernate;
    fellBack.failure = "hibernation is switched off";
    fellBack.fallback = true;
    fellBack.abortedAt = kStart + seconds(20);
    // The clauses follow the course of events: the failure, then the fallback, then the abort 20 s
    // after the start.
    EXPECT_EQ(LastActionLogText(fellBack),
              "last action: hibernate at 2024-05-01T12:00:00.000Z after 0 s off; it failed: "
              "hibernation is switched off; the fallback shutdown followed; aborted at "
              "2024-05-01T12:00:20.000Z");
}

}  // namespace
}  // namespace qvignition::service
