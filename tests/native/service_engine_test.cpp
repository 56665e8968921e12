// The service's engine as tables of timed steps on a made-up clock: what
// happens (polls, commands that end, the acting call, resumes, stops, restarts
// from the kept state) and what the engine asks for, in order.
#include "tools/service/service_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace qvignition::service {
namespace {

using std::chrono::milliseconds;

// The zero of the tables' clock. The UTC times in the expected texts are offsets from it:
// 12:00:10.000Z is t=10, 11:59:55.000Z is t=-5, 12:10:40.000Z is t=640. Changing this moment means
// changing those texts too.
const TimePoint kStart = *ParseUtc("2024-05-01T12:00:00Z");

// Fractions of a second are rounded to whole milliseconds instead of cut off, so a time such as
// 25.1, which has no exact binary form, still becomes 25100 ms and compares equal to the moment a
// row expects.
TimePoint At(double secondsFromStart) {
    return kStart + milliseconds(std::llround(secondsFromStart * 1000));
}

// A moment as seconds from kStart: "300", "-0.5".
std::string Seconds(TimePoint moment) {
    std::ostringstream text;
    // Dividing by 1000.0 keeps the fraction, and the stream's default format drops trailing zeros:
    // 10000 ms gives "10" and 25100 ms gives "25.1". That format has six significant digits, so
    // 1234567 ms would come out as "1234.57"; the rows' times stay below that.
    text << std::chrono::duration_cast<milliseconds>(moment - kStart).count() / 1000.0;
    return text.str();
}

// "01x": input 0 off, input 1 on, input 2 fails to read.
std::vector<int32_t> Readings(const std::string& text) {
    std::vector<int32_t> readings;
    // Any character other than '0' and '1' becomes -1, a failed read, so "0x1" gives 0, -1, 1. The
    // number of characters is also the number of inputs the engine is told of.
    for (const char state : text) readings.push_back(state == '1' ? 1 : state == '0' ? 0 : -1);
    return readings;
}

// The short form of a finished command, shared by the before-action list and the action's own
// result in DescribeState. NotStarted leaves the switch for the return below it, which gives the
// function a value on every path.
std::string Describe(const CommandResult& result) {
    switch (result.outcome) {
        case CommandResult::Outcome::Exited:
            return "exit " + std::to_string(result.exitCode);
        case CommandResult::Outcome::TimedOut:
            return "timed out";
        case CommandResult::Outcome::NotStarted:
            break;
    }
    return "not started";
}

// The kept state in short: "keep off 5 last -" or
// "keep off - last command at 10 [exit 0, not started] result exit 3 failed: ...".
std::string DescribeState(const std::string& text) {
    // Reads the engine's text back with the same parser a restart uses, so each state a row keeps
    // is also checked to be readable. A fault is reported with the text but does not end the test,
    // because this function returns a value and a fatal assertion cannot be used in it.
    const StateReading reading = ParseServiceState(text);
    EXPECT_EQ(reading.fault, "") << text;
    const ServiceState& state = reading.state;
    std::string description =
        "keep off " + (state.offSince ? Seconds(*state.offSince) : std::string("-")) + " last ";
    // Built before the rest because both returns append it: a stop can be kept without an action
    // ("keep off 0 last - stopped stop") or after one.
    const std::string stopped =
        state.stopped ? std::string(" stopped ") + StopWhyName(state.stopped->why) : "";
    if (!state.lastAction) return description + "-" + stopped;
    const LastAction& action = *state.lastAction;
    // The pieces follow in a fixed order: action, dry run, time, before-action list, result,
    // failure, fallback, abort, stop. Expected parts are compared from their beginning, so a new
    // piece belongs at the end, where a row that stops earlier still matches.
    description += std::string(ActionName(action.action)) + (action.dryRun ? " dry run" : "") +
                   " at " + Seconds(action.time);
    if (!action.beforeAction.empty()) {
        description += " [";
        // One entry for each command that ended, in the order they ran, as in "[exit 2, timed
        // out]". The brackets are left out altogether when there were none.
        for (size_t i = 0; i < action.beforeAction.size(); ++i) {
            description += (i ? ", " : "") + Describe(action.beforeAction[i]);
        }
        description += "]";
    }
    if (action.commandResult) description += " result " + Describe(*action.commandResult);
    if (!action.failure.empty()) description += " failed: " + action.failure;
    if (action.fallback)
        description += " fallback" + std::string(action.fallbackFailure.empty() ? "" : " failed");
    // An abort is told with its own time beside the action's: "last shutdown at 10 aborted at
    // 25.1" is a shutdown taken at 10 whose abort was confirmed at 25.1.
    if (action.abortedAt) description += " aborted at " + Seconds(*action.abortedAt);
    return description + stopped;
}

// Turns each kind of step into one line that opens with a fixed word (log, info, warn, error,
// pipe, keep, run, call, abort). The expected parts lean on those words: a bare "keep" accepts any
// kept state and a bare "info" any line of that level.
std::string Describe(const EngineStep& step) {
    if (const auto* line = std::get_if<LogLine>(&step)) {
        // "info 106 vehicle off: ...": the level and the event ID of the line's kind.
        const char* level[] = {"log ", "info ", "warn ", "error "};
        // The level's numeric value is the index into the table above, so the table must follow
        // the enumeration's order and cover all of it; a level without an entry would read past
        // its end.
        std::string described = level[static_cast<int>(LevelOf(line->kind))];
        // A line without a kind has no event ID, so its text follows the level directly: "log
        // input 0: off", against "info 106 vehicle off".
        if (line->kind != LogKind::None) described += std::to_string(EventIdOf(line->kind)) + " ";
        return described + line->text;
    }
    if (const auto* pipe = std::get_if<PipeLine>(&step)) {
        // Every pipe line carries a whole hello, checked here even where a row expects no more
        // than "pipe". The event is optional: "pipe -" stands for a line that renews the hello
        // without telling an event, as after a resume or a blip.
        EXPECT_EQ(nlohmann::json::parse(pipe->hello)["event"], "hello");
        return "pipe " + (pipe->event
                              ? nlohmann::json::parse(*pipe->event)["event"].get<std::string>()
                              : std::string("-"));
    }
    // The state is told by its content, not its JSON text, so the order and spacing of the file's
    // fields do not matter to the rows.
    if (const auto* state = std::get_if<KeepState>(&step)) return DescribeState(state->text);
    if (const auto* warn = std::get_if<WarnSessions>(&step)) {
        return "warn sessions of " + std::string(ActionName(warn->action)) + " at " +
               Seconds(warn->actionAt) + " for " + std::to_string(warn->timeoutSeconds) +
               " s, postpone " + std::to_string(warn->postponeMinutes);
    }
    if (std::holds_alternative<AbortShutdown>(step)) return "abort";
    if (const auto* command = std::get_if<RunBeforeAction>(&step)) {
        // The log line that belongs to the command's start travels inside the step and is not a
        // step of its own. It is shown after "saying", so a row can check it along with the
        // command line and the time allowed.
        return "run " + command->role + " " + command->commandLine + " for " +
               std::to_string(command->timeout.count()) + " s, saying " + command->starting.text;
    }
    // The last alternative is taken without a test. If EngineStep gains another kind, it needs a
    // branch above, or std::get throws std::bad_variant_access here.
    const auto& call = std::get<CallAction>(step);
    return std::string("call ") + ActionName(call.action) + (call.dryRun ? " dry run" : "") +
           " after " + std::to_string(call.offForSeconds);
}

// What happens at a step:
//   "poll 01x"                 a poll with those readings
//   "wait"                     WaitFrom: expects "wait MS"
//   "ended exit N" / "ended timed out" / "ended refused"   a before-action command's end
//   "announce"                 the acting call announced, as "Call()"
//   "done" / "done failed" / "done exit N" / "done refused"  the acting call ended
//   "resume", "stop", "stop shutdown"
//   "restart" / "reboot"       a new engine on the state last kept, in the same
//                              boot or in a boot that began at the step's time;
//                              expects what Start says
//   "hold@C SECONDS REASON"    a hold asked on control connection C; expects
//                              "reply ..." (the reply's JSON) first
//   "release@C ID", "bad@C"    a release, a refused line; "close@C" the connection closed
//   "answer yes" / "answer no" / "answer timeout" / "answer unreachable" /
//   "answer shown" / "answer none"   a session's answer to the warning
//   "aborted" / "aborted failed"     how the abort asked for ended
struct Step {
    // Seconds from kStart, and the only clock the engine sees. Steps are replayed in the order
    // written, not sorted by time, which lets a row move the clock back from 10 to 5.
    double t;
    const char* input;
    // Each step asked for, "; " between them; each must begin with its part (so
    // a part gives a text up to its first ";").
    const char* expected;
};

// One story: a fresh engine with this configuration, fed the steps in order. The name opens each
// failure message, so it should tell what the row shows.
struct Timeline {
    const char* name;
    ServiceConfig config;
    std::vector<Step> steps;
    // Replay gives this text to the first engine but does not call Start on it. A row that wants
    // to see what is said about the kept state therefore begins with a "restart" at 0, which
    // builds the engine again from the same text and reports Start's steps.
    const char* keptAtStart = "";  // the state file's text, "" for none
};

// The common base of the configurations here: an off-delay, an action and little else, so a row's
// expected steps hold nothing it did not ask for. The helpers further down start from it and
// switch on one feature each.
ServiceConfig Config(int delay, ServiceAction action = ServiceAction::Shutdown,
                     std::vector<std::string> beforeAction = {}, bool dryRun = false) {
    ServiceConfig config;
    config.offDelaySeconds = delay;
    config.action = action;
    // Set for the command action alone. The name shows up in the texts as: action command
    // "act.cmd".
    if (action == ServiceAction::Command) config.command = "act.cmd";
    // Each before-action command gets 30 seconds, the figure behind "for 30 s" in the expected run
    // steps.
    for (const std::string& command : beforeAction) config.beforeAction.push_back({command, 30});
    config.dryRun = dryRun;
    // No warning, no start grace, no shutdown grace: each is set where it is shown.
    config.warnSeconds = 0;
    config.startGraceSeconds = 0;
    config.graceSeconds = 0;
    return config;
}

// Builds a command's end from the words after "ended " or "done ". Anything that is neither "exit
// N" nor "timed out" counts as not started, so a misspelt word is not noticed here but shows as a
// wrong outcome in the row.
CommandResult Ended(const std::string& how) {
    CommandResult result;
    // The result has a name of its own, unlike the configured command, so the rows expect "x"
    // wherever the engine speaks of the command that ended, even when first.cmd was the one it
    // asked for.
    result.command = "x";
    // Finding the prefix from position 0 backwards can match at the very start alone, so this is a
    // plain "begins with" test. The same idiom serves throughout Replay.
    if (how.rfind("exit ", 0) == 0) {
        result.exitCode = static_cast<uint32_t>(std::stoul(how.substr(5)));
    } else if (how == "timed out") {
        result.outcome = CommandResult::Outcome::TimedOut;
        // Must be filled in for the log text: the engine tells the limit from the result, as in
        // "timed out after 30 s".
        result.timeoutSeconds = 30;
    } else {
        result.outcome = CommandResult::Outcome::NotStarted;
        result.error = "refused";
    }
    return result;
}

// An empty word leaves all the fields unset, which is a call that succeeded. Otherwise one field
// is set: a failed call, a command that was refused before it ran, or a command that ran and has
// an exit code.
ActionEnd Done(const std::string& how) {
    ActionEnd end;
    if (how == "failed") end.failure = "access denied";
    if (how == "refused") end.refused = "refused: the file";
    if (how.rfind("exit ", 0) == 0) end.command = Ended(how);
    return end;
}

// Plays one timeline against a real engine. Each step's input becomes one call, the steps returned
// are put into words, and those are compared with the row's list in number, order and opening
// text. Nothing asked for is carried out: the row itself says how commands, calls and aborts end.
// The text of each kept state is remembered, standing in for the state file at the next restart.
void Replay(const Timeline& timeline) {
    // The first boot began an hour before kStart, at 11:00:00. A kept action of 11:30 therefore
    // lies in this boot and one of 10:00 before it, the distinction the restart rows rest on.
    TimePoint bootTime = At(-3600);
    std::string kept = timeline.keptAtStart;
    std::optional<ServiceEngine> engine;
    // Replaces the engine whole, so holds, the countdown and everything else in memory are gone,
    // as when the process ends. Only the kept text and the boot time reach the new one. An empty
    // text gives a default state, as on a first run.
    const auto start = [&] {
        engine.emplace(timeline.config,
                       kept.empty() ? ServiceState{} : ParseServiceState(kept).state, bootTime,
                       "1.0.0");
    };
    // Builds the engine without calling Start, so rows need not account for its steps unless they
    // say "restart" or "reboot".
    start();
    // "hold@2 600 uploading" -> connection 2, the rest.
    const auto connection = [](const std::string& input, std::string& rest) {
        // Splits "hold@1 600 a" into connection 1 and the rest, "600 a". For "close@1" there is no
        // space: the rest is empty, and the count passed to substr is far too large, which substr
        // cuts down to the end of the string.
        const size_t at = input.find('@');
        const size_t space = input.find(' ', at);
        rest = space == std::string::npos ? "" : input.substr(space + 1);
        ControlPeer peer;
        peer.connection = std::stoull(input.substr(at + 1, space - at - 1));
        peer.user = "PC\\user" + std::to_string(peer.connection);
        peer.processId = 100;
        peer.image = "C:\\app.exe";
        return peer;
    };
    for (const Step& step : timeline.steps) {
        const std::string input = step.input;
        const TimePoint now = At(step.t);
        // A step yields engine steps, a description, or both: "wait" gives a description alone,
        // most inputs give steps alone, and a control request gives its reply and then its steps.
        EngineSteps steps;
        std::string described;
        if (input.rfind("poll ", 0) == 0) {
            steps = engine->Poll(now, Readings(input.substr(5)));
        } else if (input == "wait") {
            described = "wait " + std::to_string(engine->WaitFrom(now).count());
        } else if (input.rfind("ended ", 0) == 0) {
            steps = engine->CommandEnded(now, Ended(input.substr(6)));
        } else if (input == "announce") {
            steps = engine->ActionAnnounced(now, "Call()");
        } else if (input.rfind("done", 0) == 0) {
            // "done" alone has four characters, so the size test keeps substr from being asked for
            // a position beyond the end; "done failed" passes on "failed".
            steps = engine->ActionEnded(now, Done(input.size() > 5 ? input.substr(5) : ""));
        } else if (input == "resume") {
            steps = engine->Resume(now);
        } else if (input == "stop" || input == "stop shutdown") {
            steps = engine->Stop(now, input == "stop" ? StopWhy::Stop : StopWhy::Shutdown);
            // The engine must count as stopped as soon as Stop returns. Rows then go on feeding it
            // ended commands and polls, and expect it to ask for nothing.
            EXPECT_TRUE(engine->stopped());
        } else if (input == "restart" || input == "reboot") {
            // The boot time has to move before the engine is built, since the constructor is where
            // it is passed. With "restart" it stays as it was, which makes the new engine belong
            // to the same boot as the kept state.
            if (input == "reboot") bootTime = now;
            start();
            steps = engine->Start();
        } else if (input.rfind("hold@", 0) == 0 || input.rfind("release@", 0) == 0 ||
                   input.rfind("bad@", 0) == 0) {
            std::string rest;
            const ControlPeer peer = connection(input, rest);
            // Starts out as a refused line, which is all "bad@" needs; the first letter then
            // selects a hold or a release to replace it.
            ControlRequest request = RequestRefused{"not JSON"};
            if (input[0] == 'h') {
                // The first space ends the number of seconds, and all that follows is the reason,
                // spaces included: "600 uploading the trip log" asks for 600 s.
                const size_t space = rest.find(' ');
                request = HoldAsked{rest.substr(space + 1), std::stoll(rest.substr(0, space))};
            } else if (input[0] == 'r') {
                request = ReleaseAsked{std::stoull(rest)};
            }
            ControlOutcome outcome = engine->Control(now, peer, request);
            std::string reply = outcome.reply;
            // The reply's last character is left out of the comparison. This needs a reply that is
            // not empty, since pop_back on an empty string is undefined.
            reply.pop_back();
            described = "reply " + reply;
            steps = std::move(outcome.steps);
        } else if (input.rfind("close@", 0) == 0) {
            std::string rest;
            // Of the peer, the number is all that counts here: the engine finds the holds that end
            // with the connection by it.
            steps = engine->Disconnected(now, connection(input, rest).connection);
        } else if (input.rfind("answer ", 0) == 0) {
            const std::string how = input.substr(7);
            SessionAnswer answer;
            answer.session = 1;
            answer.user = "PC\\driver";
            using Kind = SessionAnswer::Kind;
            // The last branch takes any word not named before, so "unreachable" needs no test of
            // its own, and a misspelt answer is treated as unreachable too.
            answer.kind = how == "yes"       ? Kind::Yes
                          : how == "no"      ? Kind::No
                          : how == "timeout" ? Kind::NotAnswered
                          : how == "shown"   ? Kind::Shown
                          : how == "none"    ? Kind::NoSession
                                             : Kind::NotReachable;
            if (answer.kind == Kind::NotReachable) answer.error = "the session is gone";
            steps = engine->SessionAnswered(now, answer);
        } else if (input.rfind("aborted", 0) == 0) {
            // An empty text means the abort succeeded. Every other input that begins with
            // "aborted" reports a failure with this reason.
            steps = engine->AbortEnded(now, input == "aborted" ? "" : "access denied");
        } else {
            // Ends this replay at once, so a typing error in a row's input cannot pass as a step
            // that asks for nothing.
            FAIL() << "unknown step " << input;
        }
        std::vector<std::string> parts;
        // A reply goes ahead of the steps its request caused, while a "wait" text is added after
        // the loop below. Clearing it here keeps the reply from being added a second time there.
        if (!described.empty() && described.rfind("reply ", 0) == 0) {
            parts.push_back(described);
            described.clear();
        }
        for (const EngineStep& asked : steps) {
            parts.push_back(Describe(asked));
            // Taken over as soon as it is asked for, so if one call keeps the state more than
            // once, the last text is the one a later restart finds.
            if (const auto* state = std::get_if<KeepState>(&asked)) kept = state->text;
        }
        if (!described.empty()) parts.push_back(described);

        std::vector<std::string> expected;
        std::istringstream list(step.expected);
        // An empty expected text yields no parts at all, so "" means the engine must ask for
        // nothing, and any step it does ask for fails the row.
        for (std::string part; std::getline(list, part, ';');) {
            // The blanks after a ";" are dropped. An empty part, or one of blanks alone, has no
            // first character to find, and substr then throws std::out_of_range, so each part
            // needs at least one word.
            expected.push_back(part.substr(part.find_first_not_of(' ')));
        }
        std::string all;
        for (const std::string& part : parts) all += "\n  " + part;
        // Lists everything that was asked for, so a failure shows the real steps in full, even
        // when just one part differs.
        const std::string where =
            std::string(timeline.name) + ", t=" + Seconds(now) + " " + input + ": asked for" + all;
        // Extra steps fail as well as missing ones. The check must be fatal because the loop below
        // uses one index for both lists; it ends this replay, and the test goes on with its next
        // timeline.
        ASSERT_EQ(parts.size(), expected.size()) << where;
        for (size_t i = 0; i < parts.size(); ++i) {
            // The real step must begin with the expected part; what comes after is free. "keep off
            // 0" would thus also accept "keep off 0 last command at 10", so a row that cares about
            // the rest has to write it out.
            EXPECT_EQ(parts[i].rfind(expected[i], 0), 0u) << where << "\nexpected " << expected[i];
        }
    }
}

// The order around the call is the point. With a delay of 10, the poll at 10 still keeps "off 0
// last -" and asks for the call; the announcement then writes "last shutdown at 10" and clears the
// countdown, before the call itself is made. A PC that goes down during the call therefore leaves
// a state that knows of the action. The poll at 15 asks for nothing, and the one at 20 keeps the
// state again, 10 s after it was last kept.
TEST(ServiceEngine, TheActionAndTheStateKeptBeforeItsCall) {
    const Timeline timelines[] = {
        {"shutdown: kept with the action before the call",
         Config(10),
         {{0, "poll 0",
           "log input 0: off; pipe input; info 106 vehicle off: countdown started, action shutdown "
           "at 2024-05-01T12:00:10.000Z in 10 s; pipe countdown; keep off 0 last -"},
          {10, "poll 0",
           "info 109 action shutdown: the vehicle has been off for 10 s; pipe action; keep off 0 "
           "last -; call shutdown after 10"},
          {10, "announce",
           "info 110 action shutdown: calling Call(); keep off - last shutdown at 10"},
          {10, "done", "pipe acted"},
          {15, "poll 0", ""},
          {20, "poll 0", "keep off - last shutdown at 10"},
          {21, "poll 1", "log input 0: on; pipe input"},
          {22, "poll 0",
           "log input 0: off; pipe input; info 106 vehicle off: countdown started, "
           "action shutdown at 2024-05-01T12:00:32.000Z; pipe countdown; "
           "keep off 22 last shutdown at 10"}}},
        {"a failed call is kept with why",
         Config(0),
         {{0, "poll 0",
           "log input 0: off; pipe input; info; pipe countdown; info 109 action; pipe "
           "action; keep off 0 last -; call shutdown after 0"},
          {0.1, "announce",
           "info 110 action shutdown: calling Call(); keep off - last shutdown at 0"},
          {0.2, "done failed",
           "error 306 fault: action shutdown: access denied; pipe acted; keep off - last shutdown "
           "at 0 failed: access denied"}}},
        {"before-action commands one after the other, then the command and its result",
         Config(5, ServiceAction::Command, {"first.cmd", "second.cmd"}),
         {{0, "poll 0", "log; pipe; info; pipe; keep off 0 last -"},
          {5, "poll 0",
           "info 109 action command \"act.cmd\": the vehicle has been off for 5 s; pipe action; "
           "run before-action command 1 first.cmd for 30 s, saying before-action command 1: "
           "running first.cmd"},
          {6, "poll 0", ""},  // none while the action is under way
          {7, "ended exit 2",
           "log before-action command 1 \"x\": exit code 2; run before-action command 2 "
           "second.cmd"},
          {8, "ended timed out",
           "warn 206 before-action command 2 \"x\" timed out after 30 s; call command after 5"},
          {8, "announce",
           "info 110 action command: calling Call(); keep off - last command at 5 [exit 2, timed "
           "out]"},
          {9, "done exit 3",
           "log action command \"x\": exit code 3; pipe acted; keep off - last command at 5 [exit "
           "2, timed out] result exit 3"}}},
        {"a refused before-action command: recorded as not started, the action follows",
         Config(0, ServiceAction::Shutdown, {"save.cmd"}),
         {{0, "poll 0", "log; pipe; info; pipe; info; pipe; keep off 0 last -; run"},
          {0, "ended refused",
           "warn 206 before-action command 1 \"x\" could not be started: refused; call shutdown"},
          {0, "announce", "info; keep off - last shutdown at 0 [not started]"}}},
        {"a refused action command: not run, kept with why",
         Config(0, ServiceAction::Command),
         {{0, "poll 0", "log; pipe; info; pipe; info; pipe; keep off 0 last -; call command"},
          {0, "done refused",
           "error 306 fault: action command: refused: the file; pipe acted; keep off - last "
           "command "
           "at 0 failed: refused: the file"}}},
    };
    // The kept time is the moment the action began, not that of its call: with a delay of 5 the
    // commands end at 7 and 8, the call is announced at 8, and the state says "last command at 5".
    // A refused action command is never announced, so there its end is what writes the action and
    // the reason.
    for (const Timeline& timeline : timelines) Replay(timeline);
}

// What a stop leaves behind depends on whether the call was announced. Before that, "off 0" stays
// in the state: after the restart the poll at 6 resumes the countdown from 0 and, its delay of 3
// long over, starts the action in the same poll. After it, the action counts as taken, with the
// stop as its failure, and the restarted engine does not act again in this boot, not even at 100.
TEST(ServiceEngine, AStopWhileACommandRuns) {
    const Timeline timelines[] = {
        {"during a before-action command: no action follows, the countdown is kept",
         Config(3, ServiceAction::Command, {"slow.cmd"}),
         {{0, "poll 0", "log; pipe; info; pipe; keep off 0 last -"},
          {3, "poll 0", "info; pipe action; run before-action command 1"},
          {4, "stop",
           "warn 207 before-action command 1 was ended: the service is stopping, so no action "
           "follows; keep off 0 last - stopped stop; pipe stopping"},
          {5, "ended exit 0", ""},
          {5, "announce", ""},
          {5, "restart", "log the previous run stopped at 2024-05-01T12:00:04.000Z (stop)"},
          {6, "poll 0",
           "log input 0: off; pipe input; info 106 countdown resumed: the vehicle has been off "
           "since 2024-05-01T12:00:00.000Z; pipe countdown; info 109 action; pipe action; keep off "
           "0 last -; run"}}},
        {"during a before-action command, due at the first poll: the countdown is kept",
         Config(0, ServiceAction::Shutdown, {"slow.cmd"}),
         {{0, "poll 0", "log; pipe; info; pipe; info; pipe; keep off 0 last -; run"},
          {1, "stop",
           "warn 207 before-action command 1 was ended; keep off 0 last - stopped stop; pipe "
           "stopping"}}},
        {"during the action's command: the action counts as taken, and not again in this boot",
         Config(3, ServiceAction::Command),
         {{0, "poll 0", "log; pipe; info; pipe; keep off 0 last -"},
          {3, "poll 0", "info; pipe action; call command"},
          {3, "announce", "info 110 action command: calling Call(); keep off - last command at 3"},
          {4, "stop",
           "error 306 fault: action command: the service stopped while the command ran; keep off - "
           "last command at 3 failed: the service stopped while the command ran; pipe stopping"},
          {5, "restart",
           "log the previous run stopped; info 105 not armed: the last action (command at"},
          {6, "poll 0", "log input 0: off; pipe input; keep off - last command at 3 failed"},
          {100, "poll 0", ""}}},
        {"while idle: nothing to say",
         Config(30),
         {{0, "poll 0", "log; pipe; info; pipe; keep off 0 last -"},
          {1, "stop", "keep off 0 last - stopped stop; pipe stopping"},
          {2, "poll 0", ""}}},
    };
    // The row with a delay of 0 covers the countdown and the action beginning in one poll: the
    // state is kept ahead of the first command, so a stop at 1 finds a countdown to preserve. An
    // end or announcement that arrives after the stop must not carry the action on.
    for (const Timeline& timeline : timelines) Replay(timeline);
}

// The state at the start of each row was kept by a run that ended at once
// (a crash, a stop, a shutdown): the boot it ended in decides whether it arms.
TEST(ServiceEngine, ARestartAfterAnActionInTheSameBootAndAfterAReboot) {
    // An action at 10 with the boot at -3600 was taken in this boot, so the restart at 15 does not
    // arm until an input has been on (1001) and off again (1002). With a reboot at 60 the same
    // action is older than the boot: the engine is armed, and the off seen at 80 gets a whole
    // delay, to 90. A countdown kept after the action wins over the rule: off since -5 with a
    // delay of 10 is due at 5, hence "in 4 s" at 1.
    const Timeline timelines[] = {
        {"a crash during the action's command, restarted in the same boot: not again",
         Config(10, ServiceAction::Command),
         {{0, "poll 0", "log; pipe; info; pipe; keep off 0 last -"},
          {10, "poll 0", "info; pipe action; keep off 0 last -; call command"},
          {10, "announce", "info; keep off - last command at 10"},
          {15, "restart",
           "warn 202 the previous run ended without a stop in this boot of the system: the service "
           "itself ended, after 2024-05-01T12:00:10.000Z, the last moment it was known to run; "
           "info 105 not armed: the last action (command at 2024-05-01T12:00:10.000Z) was taken in "
           "this boot of the system (since 2024-05-01T11:00:00.000Z) and no countdown was kept "
           "since, so nothing acts until the vehicle has been seen on"},
          {20, "poll 0", "log input 0: off; pipe input; keep off - last command at 10"},
          {1000, "poll 0", ""},
          {1001, "poll 1", "log input 0: on; pipe input"},
          {1002, "poll 0",
           "log input 0: off; pipe input; info 106 vehicle off: countdown started; pipe countdown; "
           "keep off 1002"}}},
        {"a crash during the action's command, then a reboot: armed, a full delay again",
         Config(10, ServiceAction::Command),
         {{0, "poll 0", "log; pipe; info; pipe; keep off 0 last -"},
          {10, "poll 0", "info; pipe action; keep off 0 last -; call command"},
          {10, "announce", "info; keep off - last command at 10"},
          {60, "reboot",
           "warn 201 the previous run ended without a stop before this boot: the PC lost power (or "
           "Windows did not shut down) some time after 2024-05-01T12:00:10.000Z"},
          {80, "poll 0",
           "log input 0: off; pipe input; info 106 vehicle off: countdown started, action command "
           "\"act.cmd\" at 2024-05-01T12:01:30.000Z in 10 s; pipe countdown; keep off 80 last "
           "command at 10"},
          {89, "poll 0", "log countdown: action command \"act.cmd\" in 1 s; pipe countdown"},
          {90, "poll 0",
           "info 109 action; pipe action; keep off 80 last command at 10; call command after 10"}}},
        {"a shutdown, then a reboot with the ignition still off: it shuts down again",
         Config(10),
         {{0, "poll 0", "log; pipe; info; pipe; keep off 0 last -"},
          {10, "poll 0", "info; pipe action; keep off 0 last -; call shutdown"},
          {10, "announce", "info; keep off - last shutdown at 10"},
          {10, "done", "pipe acted"},
          {100, "reboot",
           "warn 201 the previous run ended without a stop before this boot: the PC lost power (or "
           "Windows did not shut down) between 2024-05-01T12:00:10.000Z and 10 s later"},
          {130, "poll 0", "log; pipe; info 106 vehicle off: countdown started; pipe; keep off 130"},
          {140, "poll 0", "info; pipe action; keep off 130; call shutdown"}}},
        {"a stop after an action, restarted in the same boot: armed once the vehicle was on",
         Config(10),
         {{0, "poll 0", "log; pipe; info; pipe; keep off 0 last -"},
          {10, "poll 0", "info; pipe action; keep off 0 last -; call shutdown"},
          {10, "announce", "info; keep off - last shutdown at 10"},
          {10, "done", "pipe acted"},
          {11, "stop", "keep off - last shutdown at 10 stopped stop; pipe stopping"},
          {12, "restart", "log the previous run stopped; info 105 not armed"},
          {13, "poll 1", "log input 0: on; pipe input; keep off - last shutdown at 10"},
          {14, "poll 0", "log; pipe; info 106 vehicle off: countdown started; pipe; keep off 14"}}},
        {"a countdown kept after the action in this boot resumes",
         Config(10),
         {{0, "restart", ""},
          {1, "poll 0",
           "log input 0: off; pipe input; info 106 countdown resumed: the vehicle has been off "
           "since 2024-05-01T11:59:55.000Z, action shutdown at 2024-05-01T12:00:05.000Z in 4 s; "
           "pipe; keep off -5 last shutdown at -30"}},
         R"({"off_since": "2024-05-01T11:59:55Z", "last_action": {"time": "2024-05-01T11:59:30Z",
             "off_for_seconds": 10, "action": "shutdown", "dry_run": false, "before_action": []}})"},
        {"an action kept from before this boot, no countdown: armed",
         Config(10),
         {{0, "restart", ""},
          {1, "poll 0", "log; pipe; info 106 vehicle off: countdown started; pipe; keep off 1"}},
         R"({"off_since": null, "last_action": {"time": "2024-05-01T10:00:00Z",
             "off_for_seconds": 10, "action": "shutdown", "dry_run": false, "before_action": []}})"},
        {"a resume arms it again",
         Config(10),
         {{0, "restart", "info 105 not armed"},
          {1, "poll 0", "log; pipe; keep off - last shutdown at -1800"},
          {2, "resume", "info 117 resumed from sleep or hibernation: armed again; pipe -"},
          {3, "poll 0", "info 106 vehicle off: countdown started; pipe countdown; keep off 3"}},
         R"({"off_since": null, "last_action": {"time": "2024-05-01T11:30:00Z",
             "off_for_seconds": 10, "action": "shutdown", "dry_run": false, "before_action": []}})"},
    };
    // The rows with a kept text differ in one time. An action of 11:30 lies after the boot at
    // 11:00, so the engine is not armed; one of 10:00 lies before it, so the first poll starts a
    // countdown. A resume lifts the block without the vehicle having been on: the poll at 3 still
    // reads off and starts counting from 3.
    for (const Timeline& timeline : timelines) Replay(timeline);
}

// A dry run goes the whole way, before-action commands included, and just the acting call is
// marked as dry. It is kept like a real action, with the mark, and so blocks a restart in the same
// boot in the same way.
TEST(ServiceEngine, ADryRunSaysWhatItWouldCallAndKeepsItAsADryRun) {
    Replay(
        {"dry run",
         Config(1, ServiceAction::Command, {"save.cmd"}, true),
         {{0, "poll 0", "log; pipe; info; pipe; keep off 0 last -"},
          {1, "poll 0",
           "info 109 action command \"act.cmd\" (dry run: logged, not done): the vehicle has "
           "been off for 1 s; pipe action; run before-action command 1"},
          {1, "ended exit 0", "log; call command dry run after 1"},
          {1, "announce",
           "info 110 dry run: action command would call Call(); keep off - last command dry run "
           "at 1 [exit 0]"},
          {1, "done", "pipe acted"},
          {2, "restart", "warn 202 the previous run ended without a stop; info 105 not armed"}}});
}

// Polls keep their rate whatever each one's work took, and the action is due
// at its moment, not at the first poll after it.
TEST(ServiceEngine, WhenItNeedsToRunNext) {
    // Polls lie on a grid of 200 ms. The poll at 0.21 came 10 ms late, yet the wait is 190, to 0.4
    // and not to 0.41. Off at 0.4 with a delay of 1 s makes the action due at 1.4. The poll at 1.3
    // is late by more than an interval, so the grid starts anew there; the next poll would be at
    // 1.5, but the action comes first and the wait is 100.
    ServiceConfig config = Config(1);
    config.pollIntervalMs = 200;
    Replay({"fixed rate, the action at its moment",
            config,
            {{0, "wait", "wait 0"},
             {0, "poll 1", "log; pipe; keep off - last -"},
             {0.05, "wait", "wait 150"},  // the poll's work took 50 ms
             {0.21, "poll 1", ""},        // woken 10 ms late
             {0.21, "wait", "wait 190"},  // the next one still at 0.4
             {0.4, "poll 0", "log; pipe; info; pipe; keep off 0.4"},
             {1.3, "poll 0", ""},        // late by more than an interval: from here on
             {1.3, "wait", "wait 100"},  // the action falls due at 1.4
             {1.4, "poll 0", "info; pipe action; call shutdown"}}});
    // After the poll at 10 the next one is planned for 10.2. With the clock at 5 that lies 5.2 s
    // ahead, and the wait is cut to one interval, 200 ms, so a clock set back does not leave the
    // inputs unread for long.
    Replay({"the clock went back: never more than one interval",
            config,
            {{10, "poll 1", "log; pipe; keep off - last -"}, {5, "wait", "wait 200"}}});
}

// The second figure is the budget in seconds that all holds share, counted from the moment the
// delay runs out. A budget of 0 switches holds off, and each request is refused.
ServiceConfig HoldConfig(int delay, int maxHold) {
    ServiceConfig config = Config(delay);
    config.maxHoldSeconds = maxHold;
    return config;
}

// Holds never change the countdown: once the delay has run out, the action
// waits while one is active, within one budget for them all.
TEST(ServiceEngine, HoldsKeepTheActionWaitingWithinOneBudget) {
    // Off at 1 with a delay of 10 is due at 11, and a budget of 100 ends the wait at 111, told as
    // 12:01:51, though the hold itself would last until 600. Released at 30, the action follows in
    // the same call and counts 29 s off, the wait included. In the budget row the delay ends at 10
    // and 30 s later, at 40, both holds are cut, whichever was made first.
    const Timeline timelines[] = {
        {"a hold made before the countdown, released during the wait",
         HoldConfig(10, 100),
         {{0, "hold@1 600 uploading the trip log",
           "reply {\"reply\":\"held\",\"id\":1,\"until\":\"2024-05-01T12:10:00.000Z\"}; "
           "info 111 hold 1 by PC\\user1 (process 100 C:\\app.exe): \"uploading the trip log\" "
           "until 2024-05-01T12:10:00.000Z; pipe hold"},
          {1, "poll 0",
           "log; pipe; info 106 vehicle off: countdown started; pipe countdown; keep off 1"},
          {11, "poll 0",
           "info 108 the off-delay has run out, and the action waits for 1 hold (\"uploading the "
           "trip log\" by PC\\user1 (process 100 C:\\app.exe)), until 2024-05-01T12:01:51.000Z at "
           "the latest; pipe held; keep off 1 last -"},
          {12, "poll 0", ""},
          {21, "poll 0", "keep off 1 last -"},  // alive while it waits
          {25, "poll 0", ""},
          {30, "release@2 1",
           "reply {\"reply\":\"refused\",\"why\":\"hold 1 was made by another connection, and "
           "only it may release it\"}"},
          {30, "release@1 1",
           "reply {\"reply\":\"released\",\"id\":1}; info 112 hold 1 (\"uploading the trip log\") "
           "ended: released; pipe released; log no hold is active any more: the action follows; "
           "info 109 action shutdown: the vehicle has been off for 29 s; pipe action; call "
           "shutdown "
           "after 29"},
          {30, "release@1 1", "reply {\"reply\":\"refused\",\"why\":\"no hold 1 is active\"}"}}},
        {"the budget cuts every hold",
         HoldConfig(10, 30),
         {{0, "poll 0", "log; pipe; info; pipe; keep off 0"},
          {5, "hold@1 600 a", "reply; info 111 hold 1; pipe hold"},
          {6, "hold@2 600 b", "reply; info 111 hold 2; pipe hold"},
          {10, "poll 0",
           "info 108 the off-delay has run out, and the action waits for 2 holds; pipe "
           "held; keep off 0 last -"},
          {20, "poll 0", "keep off 0 last -"},
          {30, "poll 0", "keep off 0 last -"},
          {40, "poll 0",
           "warn 209 hold 1 (\"a\") ended: budget; pipe released; warn 209 hold 2 (\"b\") ended: "
           "budget; pipe released; log the holds' budget of 30 s has run out: the action waits no "
           "longer; info 109 action shutdown: the vehicle has been off for 40 s; pipe action; "
           "keep; "
           "call shutdown after 40"}}},
        {"a hold that expires, and one whose connection closes",
         HoldConfig(10, 100),
         {{0, "poll 0", "log; pipe; info; pipe; keep off 0"},
          {1, "hold@1 15 short", "reply; info 111 hold 1; pipe hold"},
          {2, "hold@2 600 long", "reply; info 111 hold 2; pipe hold"},
          {10, "poll 0",
           "info 108 the off-delay has run out, and the action waits for 2 holds; pipe "
           "held; keep"},
          {16, "poll 0", "info 112 hold 1 (\"short\") ended: expired; pipe released"},
          {17, "close@1", ""},
          {18, "close@2",
           "info 112 hold 2 (\"long\") ended: disconnected; pipe released; log no hold is active "
           "any more; info 109 action shutdown: the vehicle has been off for 18 s; pipe action; "
           "call shutdown after 18"}}},
        {"the vehicle on during the wait cancels it, and the next switch-off counts afresh",
         HoldConfig(10, 100),
         {{0, "poll 0", "log; pipe; info; pipe; keep off 0"},
          {1, "hold@1 600 a", "reply; info; pipe hold"},
          {10, "poll 0", "info 108 the off-delay has run out; pipe held; keep"},
          {12, "poll 1",
           "log input 0: on; pipe input; info 107 the wait for holds is cancelled: the vehicle is "
           "on again; pipe cancelled; keep off - last -"},
          {13, "poll 0",
           "log; pipe; info 106 vehicle off: countdown started, action shutdown at "
           "2024-05-01T12:00:23.000Z; pipe countdown; keep off 13"}}},
        {"a read that fails during the wait cancels it too; off again starts a countdown",
         HoldConfig(10, 100),
         {{0, "poll 0", "log; pipe; info; pipe; keep off 0"},
          {1, "hold@1 600 a", "reply; info; pipe hold"},
          {10, "poll 0", "info; pipe held; keep"},
          {11, "poll x",
           "log input 0: unknown; pipe input; info 107 the wait for holds is cancelled: the "
           "vehicle's state is unknown; pipe cancelled; keep off - last -"},
          {12, "poll 0", "log; pipe; info 106 vehicle off: countdown started; pipe; keep off 12"}}},
        {"refused: holds switched off, a bad line, the action under way",
         HoldConfig(0, 0),
         {{0, "hold@1 60 a",
           "reply {\"reply\":\"refused\",\"why\":\"holds are refused: max_hold_seconds is 0\"}"},
          {0, "bad@1", "reply {\"reply\":\"refused\",\"why\":\"not JSON\"}"},
          {0, "poll 0", "log; pipe; info; pipe; info 109 action; pipe action; keep; call shutdown"},
          {0, "hold@1 60 a", "reply {\"reply\":\"refused\",\"why\":\"holds are refused"}}},
        {"a hold asked while the action is under way is refused",
         HoldConfig(0, 100),
         {{0, "poll 0", "log; pipe; info; pipe; info 109 action; pipe action; keep; call shutdown"},
          {0, "hold@1 60 a", "reply {\"reply\":\"refused\",\"why\":\"the action is under way\"}"}}},
    };
    // A hold can end in four ways here: released, expired (made at 1 for 15 s, gone at 16),
    // disconnected, or cut by the budget. The action follows when the last one goes, without
    // waiting for another poll. Closing connection 1 at 17 asks for nothing because its hold is
    // already gone. The two refusal rows differ in their reason: with a budget of 0 it is the
    // setting, even while the action is under way.
    for (const Timeline& timeline : timelines) Replay(timeline);
}

// Switches on the warning that Config leaves out. A postponement of 0 minutes means the warning is
// shown without an offer to postpone.
ServiceConfig WarnConfig(int delay, int warn, int postpone) {
    ServiceConfig config = Config(delay);
    config.warnSeconds = warn;
    config.postponeMinutes = postpone;
    return config;
}

// A delay of 100 with a warning of 30 s puts the warning at 70. If less is left, it comes at once:
// with a delay of 20 the first poll warns "in 20 s". A yes at 40 for 10 minutes is a hold until
// 640; the countdown still ends at 60, the action then waits, and it follows when the hold expires
// at 640.
TEST(ServiceEngine, TheWarningAndAPostponement) {
    const Timeline timelines[] = {
        {"warn_seconds before the action, once per countdown",
         [] {
             ServiceConfig config = WarnConfig(100, 30, 0);
             // A whole second between polls sets the warning's moment apart from the next poll:
             // after the one at 69.5 the next is due at 70.5, so "wait 500" can come from nothing
             // but the warning at 70.
             config.pollIntervalMs = 1000;
             return config;
         }(),
         {{0, "poll 0", "log; pipe; info; pipe countdown; keep off 0"},
          {69.5, "poll 0", "log countdown; pipe countdown; keep"},
          {69.5, "wait", "wait 500"},  // woken for the warning's moment
          {70, "poll 0",
           "log countdown; pipe countdown; info 113 warning: shutdown at 2024-05-01T12:01:40.000Z "
           "in 30 s, shown in every active user session; pipe warning; warn sessions of shutdown "
           "at "
           "100 for 30 s, postpone 0"},
          {70.2, "answer shown", "log warning shown in session 1 (PC\\driver)"},
          {80, "poll 0", "log countdown; pipe countdown; keep"},
          {100, "poll 0", "info 109 action; pipe action; keep; call shutdown"}}},
        {"less left than warn_seconds: at once; a new countdown warns again",
         WarnConfig(20, 30, 0),
         {{0, "poll 0",
           "log; pipe; info; pipe countdown; info 113 warning: shutdown at "
           "2024-05-01T12:00:20.000Z in 20 s; pipe warning; warn sessions; keep off 0"},
          {0.5, "answer none", "log warning: no user session is active to show it in"},
          {1, "poll 1", "log; pipe; info 107 countdown cancelled; pipe cancelled; keep off -"},
          {2, "poll 0",
           "log; pipe; info; pipe countdown; info 113 warning; pipe warning; warn sessions; "
           "keep off 2"}}},
        {"a yes postpones as a hold by the session's user, within the budget",
         WarnConfig(60, 30, 10),
         {{0, "poll 0", "log; pipe; info; pipe; keep off 0"},
          {30, "poll 0",
           "log countdown; pipe countdown; info 113 warning: shutdown at 2024-05-01T12:01:00.000Z "
           "in 30 s, shown in every active user session with the offer to postpone it by 10 "
           "minutes; pipe warning; warn sessions of shutdown at 60 for 30 s, postpone 10; keep"},
          {40, "answer yes",
           "info 114 warning: session 1 (PC\\driver) answered yes: postponed by 10 minutes; info "
           "111 hold 1 by PC\\driver: \"postponed at the warning\" until 2024-05-01T12:10:40.000Z; "
           "pipe hold"},
          {60, "poll 0", "info 108 the off-delay has run out; pipe held; keep"},
          {640, "poll 0",
           "info 112 hold 1 (\"postponed at the warning\") ended: expired; pipe released; "
           "log no hold is active any more; info 109 action; pipe action; keep; call"}}},
        {"answers that postpone nothing",
         WarnConfig(60, 30, 10),
         {{0, "poll 0", "log; pipe; info; pipe; keep off 0"},
          {30, "poll 0",
           "log countdown; pipe; info 113 warning; pipe warning; warn sessions; keep"},
          {31, "answer no", "log warning: session 1 (PC\\driver) answered no: not postponed"},
          {32, "answer timeout", "log warning: session 1 (PC\\driver) did not answer within 30 s"},
          {33, "answer unreachable",
           "warn 210 warning: it could not be shown in session 1 (PC\\driver): the session is "
           "gone"},
          {34, "poll 1", "log; pipe; info 107 countdown cancelled; pipe cancelled; keep off -"},
          {35, "answer yes",
           "info 114 warning: session 1 (PC\\driver) answered yes: too late, no "
           "countdown runs any more"}}},
    };
    // An answer counts against the countdown of the moment it arrives. The vehicle was on at 34,
    // so the yes at 35 makes no hold and is logged as too late. The other answers leave a log line
    // and change nothing; one that could not be delivered is a warning with its reason.
    for (const Timeline& timeline : timelines) Replay(timeline);
}

// Adds the grace, the time during which a shutdown can still be aborted. With a confirmation time
// of 0 an input counts as on at its first reading.
ServiceConfig ShutdownConfig(int delay, int grace, int confirmMs = 0) {
    ServiceConfig config = Config(delay);
    config.graceSeconds = grace;
    config.onConfirmMs = confirmMs;
    return config;
}

// The call is made at 10 with a grace of 30, so the on at 25 falls within it and asks for the
// abort. The engine is armed again when the abort is reported as done, at 25.1, and that is also
// when the state is kept. The off at 26 then starts a new countdown in the same boot, which an
// action that was not aborted would prevent.
TEST(ServiceEngine, TheVehicleBackDuringAShutdownsGraceAbortsIt) {
    const Timeline timelines[] = {
        {"on again within the grace: aborted, kept, armed again",
         ShutdownConfig(10, 30),
         {{0, "poll 0", "log; pipe; info; pipe; keep off 0"},
          {10, "poll 0", "info; pipe action; keep; call shutdown"},
          {10, "announce", "info; keep off - last shutdown at 10"},
          {10, "done", "pipe acted"},
          {20, "poll 0", "keep off - last shutdown at 10"},  // alive during the shutdown
          {25, "poll 1",
           "log input 0: on; pipe input; info 115 the vehicle is on again during the shutdown's "
           "grace: aborting the shutdown; abort"},
          {25.1, "aborted",
           "info 116 shutdown aborted: the vehicle is on again, and the service is armed again; "
           "pipe aborted; keep off - last shutdown at 10 aborted at 25.1"},
          {26, "poll 0", "log; pipe; info 106 vehicle off: countdown started; pipe; keep off 26"}}},
        {"a failed abort is a fault",
         ShutdownConfig(0, 30),
         {{0, "poll 0", "log; pipe; info; pipe; info; pipe action; keep; call shutdown"},
          {0, "announce", "info; keep"},
          {0, "done", "pipe acted"},
          {5, "poll 1", "log; pipe; info 115 the vehicle is on again; abort"},
          {5, "aborted failed", "error 307 fault: the shutdown cannot be aborted: access denied"}}},
        {"on after the grace, or a blip within it: no abort",
         ShutdownConfig(0, 30, 1000),
         {{0, "poll 0", "log; pipe; info; pipe; info; pipe action; keep; call shutdown"},
          {0, "announce", "info; keep"},
          {0, "done", "pipe acted"},
          {5, "poll 1", ""},
          {5.5, "poll 0",
           "log input 0: a blip, on for 500 ms, shorter than on_confirm_ms (1000 ms): "
           "it changes nothing; pipe -"},
          {31, "poll 1", "keep"},
          {32.5, "poll 1", "log input 0: on; pipe input"}}},
        {"a dry run initiates nothing, so nothing is aborted",
         [] {
             // Set on the finished configuration, as ShutdownConfig has no argument for it.
             ServiceConfig config = ShutdownConfig(0, 30);
             config.dryRun = true;
             return config;
         }(),
         {{0, "poll 0", "log; pipe; info; pipe; info; pipe action; keep; call shutdown dry run"},
          {0, "announce", "info 110 dry run; keep"},
          {0, "done", "pipe acted"},
          {5, "poll 1", "log input 0: on; pipe input"}}},
    };
    // With a confirmation of 1000 ms, the on at 5 is merely pending; the off at 5.5 turns it into
    // a blip of 500 ms, and no abort is asked for. The on at 31 is confirmed by the poll at 32.5,
    // when the grace of 30 is over, so it is logged as an ordinary switch-on. An abort that fails
    // leaves a fault in the log and keeps no state.
    for (const Timeline& timeline : timelines) Replay(timeline);
}

// The delay of 0 makes the action fall due in the first poll, so the rows are about what follows a
// failed call and nothing else.
ServiceConfig SuspendConfig(ServiceAction action, FallbackAction fallback) {
    ServiceConfig config = Config(0, action);
    config.fallbackAction = fallback;
    return config;
}

// The failure is kept, marked "fallback", before the shutdown is asked for, so a PC that goes down
// during it leaves a complete record. The second announcement therefore logs but keeps nothing.
// The event "acted" is sent once, after the last attempt: at 0.2 with a fallback, or at 0.1 when
// none is configured.
TEST(ServiceEngine, AHibernateOrSleepThatFailsIsFollowedByTheFallback) {
    const Timeline timelines[] = {
        {"hibernate fails: the shutdown follows, and acted says fallback",
         SuspendConfig(ServiceAction::Hibernate, FallbackAction::Shutdown),
         {{0, "poll 0",
           "log; pipe; info; pipe; info 109 action hibernate; pipe action; keep; call "
           "hibernate after 0"},
          {0, "announce",
           "info 110 action hibernate: calling Call(); keep off - last hibernate at 0"},
          {0.1, "done failed",
           "warn 208 fallback: the action hibernate cannot be done (access denied), so the PC "
           "shuts "
           "down instead; keep off - last hibernate at 0 failed: access denied fallback; call "
           "shutdown after 0"},
          {0.1, "announce", "info 110 fallback shutdown: calling Call()"},
          {0.2, "done", "pipe acted"},
          {100, "restart", "warn 202 the previous run ended; info 105 not armed"}}},
        {"sleep fails with no fallback: acted says failed",
         SuspendConfig(ServiceAction::Sleep, FallbackAction::None),
         {{0, "poll 0",
           "log; pipe; info; pipe; info 109 action sleep; pipe action; keep; call sleep"},
          {0, "announce", "info; keep"},
          {0.1, "done failed",
           "error 306 fault: action sleep: access denied, and fallback_action is \"none\", so "
           "nothing is done instead; pipe acted; keep off - last sleep at 0 failed: access "
           "denied"}}},
        {"the fallback fails too",
         SuspendConfig(ServiceAction::Sleep, FallbackAction::Shutdown),
         {{0, "poll 0", "log; pipe; info; pipe; info; pipe action; keep; call sleep"},
          {0, "announce", "info; keep"},
          {0.1, "done failed", "warn 208 fallback; keep; call shutdown"},
          {0.1, "announce", "info 110 fallback shutdown"},
          {0.2, "done failed",
           "error 306 fault: the fallback shutdown failed too: access denied; pipe acted; keep off "
           "- last sleep at 0 failed: access denied fallback failed"}}},
        {"a stop before the fallback's call: nothing follows",
         SuspendConfig(ServiceAction::Hibernate, FallbackAction::Shutdown),
         {{0, "poll 0", "log; pipe; info; pipe; info; pipe action; keep; call hibernate"},
          {0, "announce", "info; keep"},
          {0.1, "done failed", "warn 208 fallback; keep; call shutdown"},
          {0.1, "stop shutdown",
           "warn 207 the fallback shutdown was ended: the service is stopping, so no action "
           "follows; keep off - last hibernate at 0 failed: access denied fallback stopped "
           "shutdown; pipe stopping"}}},
    };
    // A stop between the fallback's request and its announcement drops it, as it does with a
    // before-action command. The mark "fallback" stays in the state all the same, because it was
    // kept with the failure; "fallback failed" appears once the shutdown has failed as well.
    for (const Timeline& timeline : timelines) Replay(timeline);
}

TEST(ServiceEngine, TheStartGraceAfterAResumeAndAfterABoot) {
    ServiceConfig config = Config(30);
    // Twice the off-delay of 30, so the grace and not the delay decides when the action falls due
    // in both rows.
    config.startGraceSeconds = 60;
    const Timeline timelines[] = {
        {"a countdown resumed with little left waits for the grace, and says so",
         config,
         {{0, "restart", ""},
          {0.2, "poll 0",
           "log; pipe; info 106 countdown resumed: the vehicle has been off since "
           "2024-05-01T11:59:35.000Z, action shutdown at 2024-05-01T12:01:00.200Z in 60 s, and the "
           "start grace of 60 s holds the action back until then; pipe countdown; keep off -25"},
          {60.2, "poll 0", "info 109 action; pipe action; keep; call shutdown after 85"}},
         R"({"off_since": "2024-05-01T11:59:35Z", "last_action": null})"},
        {"a boot with the ignition off, a delay shorter than the grace",
         config,
         {{0, "poll 0",
           "log; pipe; info 106 vehicle off: countdown started, action shutdown at "
           "2024-05-01T12:01:00.000Z in 60 s, and the start grace; pipe; keep off 0"},
          {30, "poll 0", "log countdown; pipe; keep"},
          {60, "poll 0", "info 109 action; pipe action; keep; call shutdown after 60"}}},
    };
    // The action is due at the later of two moments: the end of the delay, and the first poll plus
    // the grace. Off since -25 with a delay of 30 would be due at 5; the first poll at 0.2 plus 60
    // gives 60.2, when the vehicle has been off for 85.2 s, told as 85. The grace runs from that
    // poll and not from Start, which came at 0. In the second row 30 gives way to 60.
    for (const Timeline& timeline : timelines) Replay(timeline);
}

// The state kept at the end of each row's first run; the restart tells how
// that run ended, in words, once.
TEST(ServiceEngine, TheLastRunsReportForEachEnding) {
    // Feeds one run to an engine, then builds a second from the text last kept and returns the
    // first line it logs along with the hello's last_run. Replay would not do: it compares
    // openings of texts, and these reports are checked whole, with their kind. The expected texts
    // in these steps are never read.
    const auto reportAfter = [](const std::vector<Step>& firstRun, bool reboot) {
        ServiceConfig config = Config(300);
        // Needed for the row in which a shutdown began: its report tells the grace of 30 s beside
        // the time the power lasted.
        config.graceSeconds = 30;
        // Replay the run, then read what the next start logs first.
        std::string kept;
        TimePoint bootTime = At(-3600);
        ServiceEngine first(config, ServiceState{}, bootTime, "1.0.0");
        for (const Step& step : firstRun) {
            const std::string input = step.input;
            EngineSteps steps;
            if (input.rfind("poll ", 0) == 0)
                steps = first.Poll(At(step.t), Readings(input.substr(5)));
            if (input == "announce") steps = first.ActionAnnounced(At(step.t), "Call()");
            if (input == "done") steps = first.ActionEnded(At(step.t), ActionEnd{});
            // Here "stop" means a stop because Windows shuts down, unlike in Replay, where that
            // needs "stop shutdown". The report's "(shutdown)" comes from this.
            if (input == "stop") steps = first.Stop(At(step.t), StopWhy::Shutdown);
            for (const EngineStep& asked : steps) {
                // The last state kept is all the second engine learns of the run. Polls that keep
                // nothing leave no trace, so a report can lag behind the last poll.
                if (const auto* state = std::get_if<KeepState>(&asked)) kept = state->text;
            }
        }
        // Later than every step of the runs, the last of which is at 345, so the whole run lies
        // before the new boot. Without a reboot both engines share the boot time, and the same
        // kept state reads as a service that ended by itself.
        if (reboot) bootTime = At(1000);
        ServiceEngine next(config, ParseServiceState(kept).state, bootTime, "1.0.0");
        const EngineSteps started = next.Start();
        // The report on the previous run must be the first step, and Start must return at least
        // one. If that step is not a log line, the expectation fails and an empty line is
        // returned, so nothing dereferences a null pointer.
        const auto* line = std::get_if<LogLine>(&started.front());
        EXPECT_TRUE(line);
        // Read after Start, to check that clients of the pipe are told the same as the log.
        nlohmann::json hello = nlohmann::json::parse(next.Hello());
        return std::make_pair(line ? *line : LogLine{}, hello["last_run"]);
    };
    std::vector<Step> countdown;
    // Off from 0, polled every 5 s until 245, short of the delay of 300. The state is kept every
    // 10 s, so the last one is from 240, not 245; that is why the report says 12:04:00 "and 10 s
    // later" and gives the power's end as 240 to 250 s after the switch-off.
    for (int t = 0; t <= 245; t += 5) countdown.push_back({double(t), "poll 0", ""});
    const struct {
        const char* name;
        std::vector<Step> run;
        bool reboot;
        const char* report;
        // An orderly stop has no kind of its own. Both losses of power are PowerLostEarly, one
        // before the delay ran out and one after the shutdown began: called at 300 and last kept
        // at 340, hence 40 to 50 s.
        LogKind kind;
        const char* ending;
    } cases[] = {
        {"stopped as Windows shut down",
         {{0, "poll 1", ""}, {5, "stop", "; pipe stopping"}},
         true,
         "the previous run stopped at 2024-05-01T12:00:05.000Z (shutdown)",
         LogKind::None,
         "stopped"},
        {"power lost during a countdown, before the delay", countdown, true,
         "the previous run ended without a stop before this boot: the PC lost power (or Windows "
         "did not shut down) between 2024-05-01T12:04:00.000Z and 10 s later; the power went "
         "240\u2013250 s after the ignition went off, before the off-delay of 300 s ran out: the "
         "PC's power supply cuts the power sooner than off_delay_seconds",
         LogKind::PowerLostEarly, "power lost"},
        {"power lost after a shutdown began",
         {{0, "poll 0", ""},
          {300, "poll 0", ""},
          {300, "announce", ""},
          {300, "done", ""},
          {310, "poll 0", ""},
          {320, "poll 0", ""},
          {330, "poll 0", ""},
          {340, "poll 0", ""},
          {345, "poll 0", ""}},
         true,
         "the previous run ended without a stop before this boot: the PC lost power (or Windows "
         "did not shut down) between 2024-05-01T12:05:40.000Z and 10 s later; the power went "
         "before Windows had stopped the service, 40\u201350 s after the shutdown began (grace "
         "30 s)",
         LogKind::PowerLostEarly,
         "power lost"},
        {"the service ended in this boot (a crash)",
         {{0, "poll 1", ""}, {7, "poll 1", ""}},
         false,
         "the previous run ended without a stop in this boot of the system: the service itself "
         "ended, after 2024-05-01T12:00:00.000Z, the last moment it was known to run",
         LogKind::ServiceEndedUnexpectedly,
         "service ended"},
    };
    // In the last case the polls at 0 and 7 are less than 10 s apart, so the second keeps nothing,
    // and the last moment known is 12:00:00 and not 12:00:07.
    for (const auto& c : cases) {
        const auto [line, lastRun] = reportAfter(c.run, c.reboot);
        // Compared whole, unlike the parts in Replay, so a change in the wording of a report has
        // to be made here as well.
        EXPECT_EQ(line.text, c.report) << c.name;
        EXPECT_EQ(line.kind, c.kind) << c.name;
        EXPECT_EQ(lastRun["ending"], c.ending) << c.name;
        EXPECT_EQ(lastRun["report"], c.report) << c.name;
    }
}

// The hello tells a warning while the action it warned of is still to come.
TEST(ServiceEngine, TheHelloTellsAPendingWarning) {
    ServiceEngine engine(WarnConfig(60, 30, 0), ServiceState{}, At(-3600), "1.0.0");
    // Asks for a fresh hello each time, since the text is a picture of one moment. The return type
    // is deduced as a value, so the field is copied out before the parsed document it belongs to
    // is destroyed.
    const auto warnedAt = [&] { return nlohmann::json::parse(engine.Hello())["warned_at"]; };
    // The steps returned are dropped on purpose: the engine has already changed its own state when
    // Poll returns, and the hello is built from that.
    engine.Poll(At(0), Readings("0"));
    EXPECT_EQ(warnedAt(), nullptr);
    // A delay of 60 less a warning of 30 s makes this the warning's moment, and the hello gives it
    // as 12:00:30.
    engine.Poll(At(30), Readings("0"));
    EXPECT_EQ(warnedAt(), "2024-05-01T12:00:30.000Z");
    engine.Poll(At(31), Readings("1"));
    EXPECT_EQ(warnedAt(), nullptr) << "cancelled with its countdown";
}

// A yes to postpone while the most holds are active holds nothing, and says so.
TEST(ServiceEngine, AYesToPostponeBeyondTheMostHoldsSaysItHoldsNothing) {
    ServiceEngine engine(WarnConfig(60, 30, 10), ServiceState{}, At(-3600), "1.0.0");
    // Starts the countdown to 60. Without one the yes below would be answered as too late, and the
    // limit on holds would not be reached. No poll at 30 is needed for the answer to be
    // considered.
    engine.Poll(At(0), Readings("0"));
    ControlPeer peer;
    peer.connection = 1;
    // Fills every place. One connection may make them all, and at 600 s each they are still active
    // when the answer comes at 31. The expected text spells out 64, so it has to change along with
    // kMostHolds.
    for (size_t hold = 0; hold < kMostHolds; ++hold) {
        engine.Control(At(1), peer, HoldAsked{"work", 600});
    }
    SessionAnswer yes;
    yes.kind = SessionAnswer::Kind::Yes;
    yes.session = 1;
    const EngineSteps steps = engine.SessionAnswered(At(31), yes);
    // One step means the log line alone: no hold is announced and nothing goes to the pipe. The
    // check is fatal because the next line reads the first step.
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(std::get<LogLine>(steps[0]).text,
              "warning: session 1 answered yes: not postponed: at most 64 holds may be active at "
              "once");
}

// The hello says why the vehicle is unknown, whatever the reason.
TEST(ServiceEngine, TheHelloSaysWhyTheVehicleIsUnknown) {
    // Gives the hello's reason, or a JSON null when the vehicle's state is known; the comparisons
    // with nullptr below test for that null.
    const auto because = [](const ServiceEngine& engine) {
        return nlohmann::json::parse(engine.Hello())["unknown_because"];
    };
    ServiceEngine engine(Config(300), ServiceState{}, At(-3600), "1.0.0");
    EXPECT_EQ(because(engine), "the inputs have not been read yet");
    // Before the first poll the reason may change from "not read yet" to the library's own. It is
    // told once, and the same reason again yields no steps, so a load tried repeatedly does not
    // fill the log.
    const EngineSteps told = engine.LibraryNotReady("qvignition.dll cannot be loaded");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(because(engine), "qvignition.dll cannot be loaded");
    EXPECT_TRUE(engine.LibraryNotReady("qvignition.dll cannot be loaded").empty()) << "told once";
    // One input that is on settles the matter, whatever the others read. With the rest off, as in
    // "0x0" below, the unreadable input could be the one that is on, so the state is unknown and
    // nothing acts.
    engine.Poll(At(0), Readings("0x1"));
    EXPECT_EQ(because(engine), nullptr) << "an input on makes the vehicle on";
    engine.Poll(At(1), Readings("0x0"));
    EXPECT_EQ(because(engine),
              "input 1 cannot be read: a read that fails counts as unknown, and nothing acts");
    // Two failed reads are named together, in the order of their numbers, and the text changes to
    // the plural.
    engine.Poll(At(2), Readings("xx0"));
    EXPECT_EQ(because(engine),
              "inputs 0, 1 cannot be read: a read that fails counts as unknown, and nothing acts");
    engine.Poll(At(3), Readings("000"));
    EXPECT_EQ(because(engine), nullptr);

    ServiceConfig beyond = Config(300);
    // Watches an input the board does not have. The engine learns the board's size from the number
    // of readings, so the three in "000" give "3 inputs (0 to 2)", and although all of them read
    // off, the vehicle stays unknown and no action is taken.
    beyond.inputs = std::vector<int32_t>{7};
    ServiceEngine watching(beyond, ServiceState{}, At(-3600), "1.0.0");
    watching.Poll(At(0), Readings("000"));
    EXPECT_EQ(because(watching),
              "cannot watch input 7: the board has 3 inputs (0 to 2); no action is taken");
}

}  // namespace
}  // namespace qvignition::service
