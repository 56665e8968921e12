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

const TimePoint kStart = *ParseUtc("2024-05-01T12:00:00Z");

TimePoint At(double secondsFromStart) {
    return kStart + milliseconds(std::llround(secondsFromStart * 1000));
}

// A moment as seconds from kStart: "300", "-0.5".
std::string Seconds(TimePoint moment) {
    std::ostringstream text;
    text << std::chrono::duration_cast<milliseconds>(moment - kStart).count() / 1000.0;
    return text.str();
}

// "01x": input 0 off, input 1 on, input 2 fails to read.
std::vector<int32_t> Readings(const std::string& text) {
    std::vector<int32_t> readings;
    for (const char state : text) readings.push_back(state == '1' ? 1 : state == '0' ? 0 : -1);
    return readings;
}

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
    const StateReading reading = ParseServiceState(text);
    EXPECT_EQ(reading.fault, "") << text;
    const ServiceState& state = reading.state;
    std::string description =
        "keep off " + (state.offSince ? Seconds(*state.offSince) : std::string("-")) + " last ";
    const std::string stopped =
        state.stopped ? std::string(" stopped ") + StopWhyName(state.stopped->why) : "";
    if (!state.lastAction) return description + "-" + stopped;
    const LastAction& action = *state.lastAction;
    description += std::string(ActionName(action.action)) + (action.dryRun ? " dry run" : "") +
                   " at " + Seconds(action.time);
    if (!action.beforeAction.empty()) {
        description += " [";
        for (size_t i = 0; i < action.beforeAction.size(); ++i) {
            description += (i ? ", " : "") + Describe(action.beforeAction[i]);
        }
        description += "]";
    }
    if (action.commandResult) description += " result " + Describe(*action.commandResult);
    if (!action.failure.empty()) description += " failed: " + action.failure;
    if (action.fallback) description += " fallback" + std::string(action.fallbackFailure.empty() ? "" : " failed");
    if (action.abortedAt) description += " aborted at " + Seconds(*action.abortedAt);
    return description + stopped;
}

std::string Describe(const EngineStep& step) {
    if (const auto* line = std::get_if<LogLine>(&step)) {
        const char* notice[] = {"log ", "info ", "warn ", "error "};
        return notice[static_cast<int>(line->notice)] + line->text;
    }
    if (const auto* pipe = std::get_if<PipeLine>(&step)) {
        EXPECT_EQ(nlohmann::json::parse(pipe->hello)["event"], "hello");
        return "pipe " + (pipe->event
                              ? nlohmann::json::parse(*pipe->event)["event"].get<std::string>()
                              : std::string("-"));
    }
    if (const auto* state = std::get_if<KeepState>(&step)) return DescribeState(state->text);
    if (const auto* warn = std::get_if<WarnSessions>(&step)) {
        return "warn sessions of " + std::string(ActionName(warn->action)) + " at " +
               Seconds(warn->actionAt) + " for " + std::to_string(warn->timeoutSeconds) +
               " s, postpone " + std::to_string(warn->postponeMinutes);
    }
    if (std::holds_alternative<AbortShutdown>(step)) return "abort";
    if (const auto* command = std::get_if<RunBeforeAction>(&step)) {
        return "run " + command->role + " " + command->commandLine + " for " +
               std::to_string(command->timeout.count()) + " s, saying " + command->starting.text;
    }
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
    double t;
    const char* input;
    // Each step asked for, "; " between them; each must begin with its part (so
    // a part gives a text up to its first ";").
    const char* expected;
};

struct Timeline {
    const char* name;
    ServiceConfig config;
    std::vector<Step> steps;
    const char* keptAtStart = "";  // the state file's text, "" for none
};

ServiceConfig Config(int delay, ServiceAction action = ServiceAction::Shutdown,
                     std::vector<std::string> beforeAction = {}, bool dryRun = false) {
    ServiceConfig config;
    config.offDelaySeconds = delay;
    config.action = action;
    if (action == ServiceAction::Command) config.command = "act.cmd";
    for (const std::string& command : beforeAction) config.beforeAction.push_back({command, 30});
    config.dryRun = dryRun;
    // No warning, no start grace, no shutdown grace: each is set where it is shown.
    config.warnSeconds = 0;
    config.startGraceSeconds = 0;
    config.graceSeconds = 0;
    return config;
}

CommandResult Ended(const std::string& how) {
    CommandResult result;
    result.command = "x";
    if (how.rfind("exit ", 0) == 0) {
        result.exitCode = static_cast<uint32_t>(std::stoul(how.substr(5)));
    } else if (how == "timed out") {
        result.outcome = CommandResult::Outcome::TimedOut;
        result.timeoutSeconds = 30;
    } else {
        result.outcome = CommandResult::Outcome::NotStarted;
        result.error = "refused";
    }
    return result;
}

ActionEnd Done(const std::string& how) {
    ActionEnd end;
    if (how == "failed") end.failure = "access denied";
    if (how == "refused") end.refused = "refused: the file";
    if (how.rfind("exit ", 0) == 0) end.command = Ended(how);
    return end;
}

void Replay(const Timeline& timeline) {
    TimePoint bootTime = At(-3600);
    std::string kept = timeline.keptAtStart;
    std::optional<ServiceEngine> engine;
    const auto start = [&] {
        engine.emplace(timeline.config,
                       kept.empty() ? ServiceState{} : ParseServiceState(kept).state, bootTime,
                       "1.0.0");
    };
    start();
    // "hold@2 600 uploading" -> connection 2, the rest.
    const auto connection = [](const std::string& input, std::string& rest) {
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
            steps = engine->ActionEnded(now, Done(input.size() > 5 ? input.substr(5) : ""));
        } else if (input == "resume") {
            steps = engine->Resume(now);
        } else if (input == "stop" || input == "stop shutdown") {
            steps = engine->Stop(now, input == "stop" ? StopWhy::Stop : StopWhy::Shutdown);
            EXPECT_TRUE(engine->stopped());
        } else if (input == "restart" || input == "reboot") {
            if (input == "reboot") bootTime = now;
            start();
            steps = engine->Start(now);
        } else if (input.rfind("hold@", 0) == 0 || input.rfind("release@", 0) == 0 ||
                   input.rfind("bad@", 0) == 0) {
            std::string rest;
            const ControlPeer peer = connection(input, rest);
            ControlRequest request = RequestRefused{"not JSON"};
            if (input[0] == 'h') {
                const size_t space = rest.find(' ');
                request = HoldAsked{rest.substr(space + 1), std::stoll(rest.substr(0, space))};
            } else if (input[0] == 'r') {
                request = ReleaseAsked{std::stoull(rest)};
            }
            ControlOutcome outcome = engine->Control(now, peer, request);
            std::string reply = outcome.reply;
            reply.pop_back();
            described = "reply " + reply;
            steps = std::move(outcome.steps);
        } else if (input.rfind("close@", 0) == 0) {
            std::string rest;
            steps = engine->Disconnected(now, connection(input, rest).connection);
        } else if (input.rfind("answer ", 0) == 0) {
            const std::string how = input.substr(7);
            SessionAnswer answer;
            answer.session = 1;
            answer.user = "PC\\driver";
            using Kind = SessionAnswer::Kind;
            answer.kind = how == "yes"       ? Kind::Yes
                          : how == "no"      ? Kind::No
                          : how == "timeout" ? Kind::NotAnswered
                          : how == "shown"   ? Kind::Shown
                          : how == "none"    ? Kind::NoSession
                                             : Kind::NotReachable;
            if (answer.kind == Kind::NotReachable) answer.error = "the session is gone";
            steps = engine->SessionAnswered(now, answer);
        } else if (input.rfind("aborted", 0) == 0) {
            steps = engine->AbortEnded(now, input == "aborted" ? "" : "access denied");
        } else {
            FAIL() << "unknown step " << input;
        }
        std::vector<std::string> parts;
        if (!described.empty() && described.rfind("reply ", 0) == 0) {
            parts.push_back(described);
            described.clear();
        }
        for (const EngineStep& asked : steps) {
            parts.push_back(Describe(asked));
            if (const auto* state = std::get_if<KeepState>(&asked)) kept = state->text;
        }
        if (!described.empty()) parts.push_back(described);

        std::vector<std::string> expected;
        std::istringstream list(step.expected);
        for (std::string part; std::getline(list, part, ';');) {
            expected.push_back(part.substr(part.find_first_not_of(' ')));
        }
        std::string all;
        for (const std::string& part : parts) all += "\n  " + part;
        const std::string where =
            std::string(timeline.name) + ", t=" + Seconds(now) + " " + input + ": asked for" + all;
        ASSERT_EQ(parts.size(), expected.size()) << where;
        for (size_t i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(parts[i].rfind(expected[i], 0), 0u) << where << "\nexpected " << expected[i];
        }
    }
}

TEST(ServiceEngine, TheActionAndTheStateKeptBeforeItsCall) {
    const Timeline timelines[] = {
        {"shutdown: kept with the action before the call",
         Config(10),
         {{0, "poll 0",
           "log input 0: off; pipe input; info vehicle off: countdown started, action shutdown at "
           "2024-05-01T12:00:10.000Z in 10 s; pipe countdown; keep off 0 last -"},
          {10, "poll 0",
           "info action shutdown: the vehicle has been off for 10 s; pipe action; keep off 0 last "
           "-; call shutdown after 10"},
          {10, "announce", "info action shutdown: calling Call(); keep off - last shutdown at 10"},
          {10, "done", "pipe acted"},
          {15, "poll 0", ""},
          {20, "poll 0", "keep off - last shutdown at 10"},
          {21, "poll 1", "log input 0: on; pipe input"},
          {22, "poll 0",
           "log input 0: off; pipe input; info vehicle off: countdown started, "
           "action shutdown at 2024-05-01T12:00:32.000Z; pipe countdown; "
           "keep off 22 last shutdown at 10"}}},
        {"a failed call is kept with why",
         Config(0),
         {{0, "poll 0",
           "log input 0: off; pipe input; info; pipe countdown; info action; pipe "
           "action; keep off 0 last -; call shutdown after 0"},
          {0.1, "announce", "info action shutdown: calling Call(); keep off - last shutdown at 0"},
          {0.2, "done failed",
           "error fault: action shutdown: access denied; pipe acted; keep off - last shutdown at 0 "
           "failed: access denied"}}},
        {"before-action commands one after the other, then the command and its result",
         Config(5, ServiceAction::Command, {"first.cmd", "second.cmd"}),
         {{0, "poll 0", "log; pipe; info; pipe; keep off 0 last -"},
          {5, "poll 0",
           "info action command \"act.cmd\": the vehicle has been off for 5 s; pipe action; "
           "run before-action command 1 first.cmd for 30 s, saying before-action command 1: "
           "running first.cmd"},
          {6, "poll 0", ""},  // none while the action is under way
          {7, "ended exit 2",
           "log before-action command 1 \"x\": exit code 2; run before-action command 2 "
           "second.cmd"},
          {8, "ended timed out",
           "warn before-action command 2 \"x\" timed out after 30 s; call command after 5"},
          {8, "announce",
           "info action command: calling Call(); keep off - last command at 5 [exit 2, timed "
           "out]"},
          {9, "done exit 3",
           "log action command \"x\": exit code 3; pipe acted; keep off - last command at 5 [exit "
           "2, timed out] result exit 3"}}},
        {"a refused before-action command: recorded as not started, the action follows",
         Config(0, ServiceAction::Shutdown, {"save.cmd"}),
         {{0, "poll 0", "log; pipe; info; pipe; info; pipe; keep off 0 last -; run"},
          {0, "ended refused",
           "warn before-action command 1 \"x\" could not be started: refused; call shutdown"},
          {0, "announce", "info; keep off - last shutdown at 0 [not started]"}}},
        {"a refused action command: not run, kept with why",
         Config(0, ServiceAction::Command),
         {{0, "poll 0", "log; pipe; info; pipe; info; pipe; keep off 0 last -; call command"},
          {0, "done refused",
           "error fault: action command: refused: the file; pipe acted; keep off - last command at "
           "0 failed: refused: the file"}}},
    };
    for (const Timeline& timeline : timelines) Replay(timeline);
}

TEST(ServiceEngine, AStopWhileACommandRuns) {
    const Timeline timelines[] = {
        {"during a before-action command: no action follows, the countdown is kept",
         Config(3, ServiceAction::Command, {"slow.cmd"}),
         {{0, "poll 0", "log; pipe; info; pipe; keep off 0 last -"},
          {3, "poll 0", "info; pipe action; run before-action command 1"},
          {4, "stop",
           "warn before-action command 1 was ended: the service is stopping, so no action "
           "follows; keep off 0 last - stopped stop"},
          {5, "ended exit 0", ""},
          {5, "announce", ""},
          {5, "restart", "log the previous run stopped at 2024-05-01T12:00:04.000Z (stop); keep"},
          {6, "poll 0",
           "log input 0: off; pipe input; info countdown resumed: the vehicle has been off since "
           "2024-05-01T12:00:00.000Z; pipe countdown; info action; pipe action; run"}}},
        {"during a before-action command, due at the first poll: the countdown is kept",
         Config(0, ServiceAction::Shutdown, {"slow.cmd"}),
         {{0, "poll 0", "log; pipe; info; pipe; info; pipe; keep off 0 last -; run"},
          {1, "stop", "warn before-action command 1 was ended; keep off 0 last - stopped stop"}}},
        {"during the action's command: the action counts as taken, and not again in this boot",
         Config(3, ServiceAction::Command),
         {{0, "poll 0", "log; pipe; info; pipe; keep off 0 last -"},
          {3, "poll 0", "info; pipe action; call command"},
          {3, "announce", "info action command: calling Call(); keep off - last command at 3"},
          {4, "stop",
           "error fault: action command: the service stopped while the command ran; keep off - "
           "last command at 3 failed: the service stopped while the command ran"},
          {5, "restart", "log the previous run stopped; info not armed: the last action (command at; keep"},
          {6, "poll 0", "log input 0: off; pipe input"},
          {100, "poll 0", ""}}},
        {"while idle: nothing to say",
         Config(30),
         {{0, "poll 0", "log; pipe; info; pipe; keep off 0 last -"},
          {1, "stop", "keep off 0 last - stopped stop"},
          {2, "poll 0", ""}}},
    };
    for (const Timeline& timeline : timelines) Replay(timeline);
}

// The state at the start of each row was kept by a run that ended at once
// (a crash, a stop, a shutdown): the boot it ended in decides whether it arms.
TEST(ServiceEngine, ARestartAfterAnActionInTheSameBootAndAfterAReboot) {
    const Timeline timelines[] = {
        {"a crash during the action's command, restarted in the same boot: not again",
         Config(10, ServiceAction::Command),
         {{0, "poll 0", "log; pipe; info; pipe; keep off 0 last -"},
          {10, "poll 0", "info; pipe action; keep off 0 last -; call command"},
          {10, "announce", "info; keep off - last command at 10"},
          {15, "restart",
           "warn the previous run ended without a stop in this boot of the system: the service "
           "itself ended, after 2024-05-01T12:00:10.000Z, the last moment it was known to run; "
           "info not armed: the last action (command at 2024-05-01T12:00:10.000Z) was taken in "
           "this boot of the system (since 2024-05-01T11:00:00.000Z) and no countdown was kept "
           "since, so nothing acts until the vehicle has been seen on; keep"},
          {20, "poll 0", "log input 0: off; pipe input"},
          {1000, "poll 0", ""},
          {1001, "poll 1", "log input 0: on; pipe input"},
          {1002, "poll 0",
           "log input 0: off; pipe input; info vehicle off: countdown started; pipe countdown; "
           "keep off 1002"}}},
        {"a crash during the action's command, then a reboot: armed, a full delay again",
         Config(10, ServiceAction::Command),
         {{0, "poll 0", "log; pipe; info; pipe; keep off 0 last -"},
          {10, "poll 0", "info; pipe action; keep off 0 last -; call command"},
          {10, "announce", "info; keep off - last command at 10"},
          {60, "reboot",
           "warn the previous run ended without a stop before this boot: the PC lost power (or "
           "Windows did not shut down) some time after 2024-05-01T12:00:10.000Z; keep"},
          {80, "poll 0",
           "log input 0: off; pipe input; info vehicle off: countdown started, action command "
           "\"act.cmd\" at 2024-05-01T12:01:30.000Z in 10 s; pipe countdown; keep off 80 last "
           "command at 10"},
          {89, "poll 0", "log countdown: action command \"act.cmd\" in 1 s; pipe countdown"},
          {90, "poll 0", "info action; pipe action; keep off 80 last command at 10; call command after 10"}}},
        {"a shutdown, then a reboot with the ignition still off: it shuts down again",
         Config(10),
         {{0, "poll 0", "log; pipe; info; pipe; keep off 0 last -"},
          {10, "poll 0", "info; pipe action; keep off 0 last -; call shutdown"},
          {10, "announce", "info; keep off - last shutdown at 10"},
          {10, "done", "pipe acted"},
          {100, "reboot",
           "warn the previous run ended without a stop before this boot: the PC lost power (or "
           "Windows did not shut down) between 2024-05-01T12:00:10.000Z and 10 s later; keep"},
          {130, "poll 0", "log; pipe; info vehicle off: countdown started; pipe; keep off 130"},
          {140, "poll 0", "info; pipe action; keep off 130; call shutdown"}}},
        {"a stop after an action, restarted in the same boot: armed once the vehicle was on",
         Config(10),
         {{0, "poll 0", "log; pipe; info; pipe; keep off 0 last -"},
          {10, "poll 0", "info; pipe action; keep off 0 last -; call shutdown"},
          {10, "announce", "info; keep off - last shutdown at 10"},
          {10, "done", "pipe acted"},
          {11, "stop", "keep off - last shutdown at 10 stopped stop"},
          {12, "restart", "log the previous run stopped; info not armed; keep"},
          {13, "poll 1", "log input 0: on; pipe input"},
          {14, "poll 0", "log; pipe; info vehicle off: countdown started; pipe; keep off 14"}}},
        {"a countdown kept after the action in this boot resumes",
         Config(10),
         {{0, "restart", "keep off -5 last shutdown at -30"},
          {1, "poll 0",
           "log input 0: off; pipe input; info countdown resumed: the vehicle has been off since "
           "2024-05-01T11:59:55.000Z, action shutdown at 2024-05-01T12:00:05.000Z in 4 s; pipe"}},
         R"({"off_since": "2024-05-01T11:59:55Z", "last_action": {"time": "2024-05-01T11:59:30Z",
             "off_for_seconds": 10, "action": "shutdown", "dry_run": false, "before_action": []}})"},
        {"an action kept from before this boot, no countdown: armed",
         Config(10),
         {{0, "restart", "keep off - last shutdown at -7200"},
          {1, "poll 0", "log; pipe; info vehicle off: countdown started; pipe; keep off 1"}},
         R"({"off_since": null, "last_action": {"time": "2024-05-01T10:00:00Z",
             "off_for_seconds": 10, "action": "shutdown", "dry_run": false, "before_action": []}})"},
        {"a resume arms it again",
         Config(10),
         {{0, "restart", "info not armed; keep off - last shutdown"},
          {1, "poll 0", "log; pipe"},
          {2, "resume", "info resumed from sleep or hibernation: armed again; pipe -"},
          {3, "poll 0", "info vehicle off: countdown started; pipe countdown; keep off 3"}},
         R"({"off_since": null, "last_action": {"time": "2024-05-01T11:30:00Z",
             "off_for_seconds": 10, "action": "shutdown", "dry_run": false, "before_action": []}})"},
    };
    for (const Timeline& timeline : timelines) Replay(timeline);
}

TEST(ServiceEngine, ADryRunSaysWhatItWouldCallAndKeepsItAsADryRun) {
    Replay({"dry run",
            Config(1, ServiceAction::Command, {"save.cmd"}, true),
            {{0, "poll 0", "log; pipe; info; pipe; keep off 0 last -"},
             {1, "poll 0",
              "info action command \"act.cmd\" (dry run: logged, not done): the vehicle has been "
              "off for 1 s; pipe action; run before-action command 1"},
             {1, "ended exit 0", "log; call command dry run after 1"},
             {1, "announce",
              "info dry run: action command would call Call(); keep off - last command dry run at "
              "1 [exit 0]"},
             {1, "done", "pipe acted"},
             {2, "restart", "warn the previous run ended without a stop; info not armed; keep"}}});
}

// Polls keep their rate whatever each one's work took, and the action is due
// at its moment, not at the first poll after it.
TEST(ServiceEngine, WhenItNeedsToRunNext) {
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
    Replay({"the clock went back: never more than one interval",
            config,
            {{10, "poll 1", "log; pipe; keep off - last -"}, {5, "wait", "wait 200"}}});
}

}  // namespace
}  // namespace qvignition::service
