// The engine's countdown and its action: the state kept before the call, the
// before-action commands, a dry run, when it needs to run next, the start grace.
#include <gtest/gtest.h>

#include "tests/native/engine_timeline.h"

namespace qvignition::service::timeline {
namespace {

// Each step gives a time in seconds, an input, and the lines the engine answers with, in order.
// Time 0 is 2024-05-01T12:00:00Z, so a step at 10 shows up as 12:00:10. An empty list means the
// input must give nothing, and a trailing star accepts whatever the rest of the line says. The
// order inside a step is part of the test: the state is kept before the call is asked for, and the
// last action is recorded at the announcement, before the call's result is known.
TEST(ServiceEngine, TheActionAndTheStateKeptBeforeItsCall) {
    // The first timeline counts 10 s from the switch-off at 0, so the action is due at 10, and the
    // budget for holds ends 1800 s later, at 1810. From 10 on a keep line comes every 10 s while
    // nothing else changes: none at 15, one at 20. A vehicle seen on at 21 arms the engine again
    // even while the PC shuts down, so the switch-off at 22 starts a new countdown due at 32, with
    // the earlier shutdown still in the kept state.
    const Timeline timelines[] = {
        {"shutdown: kept with the action before the call",
         Config(10),
         {{0,
           "poll 0",
           {"log input 0: off",
            "pipe input index=0 state=off | 0 off armed [counting down] shutdown_at=10 "
            "budget_until=1810",
            "info 106 vehicle off: countdown started, action shutdown at 2024-05-01T12:00:10.000Z "
            "in 10 s",
            "pipe countdown seconds_left=10 shutdown_at=10 | 0 off armed [counting down] "
            "shutdown_at=10 budget_until=1810",
            "keep off 0 last - alive 0"}},
          {10,
           "poll 0",
           {"info 109 action shutdown: the vehicle has been off for 10 s",
            "pipe action action=shutdown dry_run=false | 0 off disarmed [acting]",
            "keep off 0 last - alive 10", "call shutdown after 10"}},
          {10,
           "announce",
           {"info 110 action shutdown: calling Call()", "keep off - last shutdown at 10 alive 10"}},
          {10, "announce", {}},  // once only
          {10,
           "done",
           {"pipe acted action=shutdown outcome=ok error=null | 0 off disarmed [shutting down]",
            "keep off - last shutdown at 10 shutdown since 10 grace - alive 10"}},
          {15, "poll 0", {}},
          // Alive during the shutdown.
          {20, "poll 0", {"keep off - last shutdown at 10 shutdown since 10 grace - alive 20"}},
          {21,
           "poll 1",
           {"log input 0: on", "pipe input index=0 state=on | 1 on armed [shutting down]"}},
          {22,
           "poll 0",
           {"log input 0: off",
            "pipe input index=0 state=off | 0 off armed [shutting down] shutdown_at=32 "
            "budget_until=1832",
            "info 106 vehicle off: countdown started, action shutdown at 2024-05-01T12:00:32.000Z "
            "in 10 s",
            "pipe countdown seconds_left=10 shutdown_at=32 | 0 off armed [shutting down] "
            "shutdown_at=32 budget_until=1832",
            "keep off 22 last shutdown at 10 shutdown since 10 grace - alive 22"}}}},
        {"a failed call is kept with why",
         Config(0),
         {{0,
           "poll 0",
           {"log input 0: off", "pipe input *", "info 106 *", "pipe countdown *",
            "info 109 action shutdown: the vehicle has been off for 0 s", "pipe action *",
            "keep off 0 last - alive 0", "call shutdown after 0"}},
          {0.1,
           "announce",
           {"info 110 action shutdown: calling Call()", "keep off - last shutdown at 0 alive 0.1"}},
          {0.2,
           "done failed",
           {"error 306 fault: action shutdown: access denied",
            "pipe acted action=shutdown outcome=failed error=access denied | 0 off disarmed "
            "[idle]",
            "keep off - last shutdown at 0 failed: access denied alive 0.2"}}}},
        {"before-action commands one after the other, then the command and its result",
         Config(5, ServiceAction::Command, {"first.cmd", "second.cmd"}),
         {CountdownStarts(kGuardsCommands),
          {5,
           "poll 0",
           {"info 109 action command \"act.cmd\": the vehicle has been off for 5 s",
            "pipe action action=command dry_run=false | 0 off disarmed [running before-action "
            "commands]",
            "run before-action command 1 first.cmd for 30 s: log before-action command 1: running "
            "first.cmd"}},
          {6, "poll 0", {}},  // none while the action is under way
          {6, "done", {}},    // no call was asked for yet
          {7,
           "ended exit 2",
           {"log before-action command 1 \"x\": exit code 2",
            "run before-action command 2 second.cmd for 30 s: log before-action command 2: running "
            "second.cmd"}},
          {8,
           "ended timed out",
           {"warn 206 before-action command 2 \"x\" timed out after 30 s: it and every process it "
            "started were ended",
            "call command after 5"}},
          {8, "ended exit 0", {}},  // no command runs any more
          {8,
           "announce",
           {"info 110 action command: calling Call()",
            "keep off - last command at 5 [exit 2, timed out] alive 8"}},
          {9,
           "done exit 3",
           {"log action command \"x\": exit code 3",
            "pipe acted action=command outcome=ok error=null | 0 off disarmed [idle]",
            "release commands",
            "keep off - last command at 5 [exit 2, timed out] result exit 3 alive 9"}}}},
        {"a refused before-action command: recorded as not started, the action follows",
         Config(0, ServiceAction::Shutdown, {"save.cmd"}),
         {{0,
           "poll 0",
           {"log *", "pipe *", "info 106 *", "pipe countdown *", "info 109 *", "pipe action *",
            "guard commands", "keep off 0 last - alive 0",
            "run before-action command 1 save.cmd for 30 s: log before-action command 1: running "
            "save.cmd"}},
          {0,
           "ended refused",
           {"warn 206 before-action command 1 \"x\" could not be started: refused",
            "call shutdown after 0"}},
          {0, "announce", {"info 110 *", "keep off - last shutdown at 0 [not started] alive 0"}}}},
        {"a refused action command: not run, kept with why",
         Config(0, ServiceAction::Command),
         {DueAtOnce("call command after 0", kGuardsCommands),
          {0,
           "done refused",
           {"error 306 fault: action command: refused: the file; it was not run",
            "pipe acted action=command outcome=failed error=refused: the file; it was not run | 0 "
            "off disarmed [idle]",
            "release commands",
            "keep off - last command at 0 failed: refused: the file; it was not run alive 0"}}}},
    };
    // The later timelines fix how results travel. Before-action commands run one at a time, and
    // neither a non-zero exit, a time-out nor a refusal to start stops the action. A done at 6,
    // before any call was asked for, and an ended at 8, when no command runs, change nothing. The
    // last action carries the moment it fell due, 5, though its call is announced at 8. A failure
    // is kept with its reason, and the engine is then idle and disarmed.
    for (const Timeline& timeline : timelines) Replay(timeline);
}

// The files the commands run are held from a countdown's beginning until it
// ends, whichever way it ends; a wait for holds and the action keep them held.
TEST(ServiceEngine, TheCommandsFilesAreHeldFromTheCountdownToItsEnd) {
    // The action here is a shutdown, so the before-action command alone is what gives the
    // countdown files to hold.
    ServiceConfig waits = Config(10, ServiceAction::Shutdown, {"save.cmd"});
    // The budget counts from the end of the delay, so it runs out at 10 + 100 = 110. The hold
    // asked for until 601 therefore still keeps the action waiting when the steps at 11 and 12 end
    // the wait in their own ways.
    waits.maxHoldSeconds = 100;
    // A hold made at 1, and the delay run out at 10: the action waits for it.
    const std::vector<Step> waitingForAHold = {
        CountdownStarts(kGuardsCommands),
        {1, "hold@1 600 a", {"reply *", "info 111 *", "pipe hold *"}},
        {10, "poll 0", {"info 108 *", "pipe held *", "keep off 0 last - * alive 10"}}};
    // Every guard line needs its release line on whichever path ends the countdown. In the first
    // timeline the vehicle on at 6 releases the files and clears the kept switch-off, and the new
    // switch-off at 7 guards them again. In the second, releasing the hold at 12 ends only the
    // wait: the files stay held while save.cmd runs and during the call, and are let go at 13,
    // when the call is done.
    const Timeline timelines[] = {
        {"the vehicle on again cancels the countdown: let go",
         Config(10, ServiceAction::Command),
         {CountdownStarts(kGuardsCommands),
          {6,
           "poll 1",
           {"log input 0: on", "pipe input *", "info 107 *", "pipe cancelled *", "release commands",
            "keep off - last - alive 6"}},
          {7,
           "poll 0",
           {"log *", "pipe *", "info 106 *", "pipe countdown *", "guard commands",
            "keep off 7 last - alive 7"}}}},
        {"held through the wait for a hold and the action, let go once it is done", waits,
         Then(
             waitingForAHold,
             {{12,
               "release@1 1",
               {"reply *", "info 112 *", "pipe released *", "log no hold is active any more: *",
                "info 109 *", "pipe action *", "keep *", "run before-action command 1 save.cmd *"}},
              {13, "ended exit 0", {"log *", "call shutdown after 12"}},
              {13, "announce", {"info 110 *", "keep off - last shutdown at 12 [exit 0] alive 13"}},
              {13, "done", {"pipe acted *", "release commands", "keep *"}}})},
        {"the vehicle on again ends the wait for a hold: let go", waits,
         Then(waitingForAHold,
              {{11,
                "poll 1",
                {"log input 0: on", "pipe input *", "info 107 *", "pipe cancelled *",
                 "release commands", "keep off - last - alive 11"}}})},
        {"a stop during the countdown: let go, and held again when it resumes",
         Config(10, ServiceAction::Command),
         {CountdownStarts(kGuardsCommands),
          {2, "stop", {"release commands", "keep off 0 last - stopped stop alive 2", "pipe *"}},
          {3, "restart", {"log *"}},
          {4,
           "poll 0",
           {"log input 0: off", "pipe input *", "info 106 countdown resumed: *", "pipe countdown *",
            "guard commands", "keep off 0 last - alive 4 *"}}}},
    };
    // The last two timelines end without an action. The vehicle on at 11 cancels the wait and lets
    // the files go long before the budget's end at 110. A stop at 2 lets them go as well but keeps
    // the switch-off at 0, so the countdown can resume. The restart itself guards nothing; the
    // files are held again only with the first poll that finds the vehicle off, at 4.
    for (const Timeline& timeline : timelines) Replay(timeline);
}

// A dry run goes through the same steps as a real action: the files are guarded, the before-action
// command really runs, and its exit code is kept. Only the call differs, being logged as one that
// would be made. The kept action is marked as a dry run, so it cannot be mistaken for a real one.
TEST(ServiceEngine, ADryRunSaysWhatItWouldCallAndKeepsItAsADryRun) {
    // The restart at 2 shows that a dry run counts as the last action. It was taken at 12:00:01,
    // after the boot at 11:00:00, and its announcement cleared the kept switch-off, so the engine
    // starts disarmed until the vehicle has been seen on. Without that rule a restart in the same
    // boot, with the ignition still off, would act again.
    Replay(
        {"dry run",
         Config(1, ServiceAction::Command, {"save.cmd"}, true),
         {CountdownStarts(kGuardsCommands),
          {1,
           "poll 0",
           {"info 109 action command \"act.cmd\" (dry run: logged, not done): the vehicle has been "
            "off for 1 s",
            "pipe action action=command dry_run=true | 0 off disarmed [running before-action "
            "commands]",
            "run before-action command 1 save.cmd for 30 s: log before-action command 1: running "
            "save.cmd"}},
          {1,
           "ended exit 0",
           {"log before-action command 1 \"x\": exit code 0", "call command dry run after 1"}},
          {1,
           "announce",
           {"info 110 dry run: action command would call Call()",
            "keep off - last command dry run at 1 [exit 0] alive 1"}},
          {1,
           "done",
           {"pipe acted action=command outcome=ok error=null | 0 off disarmed [idle]",
            "release commands"}},
          {2,
           "restart",
           {"warn 202 the previous run ended without a stop in this boot of the system: the "
            "service itself ended, after 2024-05-01T12:00:01.000Z, the last moment it was known to "
            "run",
            "info 105 not armed: the last action (command at 2024-05-01T12:00:01.000Z) was taken "
            "in this boot of the system (since 2024-05-01T11:00:00.000Z) and no countdown was kept "
            "since, so nothing acts until the vehicle has been seen on"}}}});
}

// Polls keep their rate whatever each one's work took, and the action is due
// at its moment, not at the first poll after it.
TEST(ServiceEngine, WhenItNeedsToRunNext) {
    // The delay of 1 s is no multiple of the polls' grid once a poll has come late, which lets the
    // action's moment fall between two polls.
    ServiceConfig config = Config(1);
    config.pollIntervalMs = 200;
    // With polls due every 200 ms from 0, a wait asked at 0.05 is 150 ms, and one asked at 0.21 is
    // 190 ms, still aiming at 0.4. The switch-off at 0.4 makes the action due at 1.4. The poll at
    // 1.3 is more than one interval late, so the grid starts again there and the next poll would
    // be at 1.5; the wait is 100 ms because the action comes first.
    Replay(
        {"fixed rate, the action at its moment",
         config,
         {{0, "wait", {"wait 0"}},
          {0, "poll 1", {"log input 0: on", "pipe input *", "keep off - last - alive 0"}},
          {0.05, "wait", {"wait 150"}},  // the poll's work took 50 ms
          {0.21, "poll 1", {}},          // woken 10 ms late
          {0.21, "wait", {"wait 190"}},  // the next one still at 0.4
          {0.4,
           "poll 0",
           {"log *", "pipe *", "info 106 *", "pipe countdown *", "keep off 0.4 last - alive 0.4"}},
          {1.3, "poll 0", {}},          // late by more than an interval: from here on
          {1.3, "wait", {"wait 100"}},  // the action falls due at 1.4
          {1.4, "poll 0", {"info 109 *", "pipe action *", "call shutdown after 1"}}}});
    // After a poll at 10 the next is due at 10.2. With the clock back at 5, the plain difference
    // would be 5.2 s without a poll, so the wait is cut to the interval of 200 ms.
    Replay({"the clock went back: never more than one interval",
            config,
            {{10, "poll 1", {"log *", "pipe *", "keep off - last - alive 10"}},
             {5, "wait", {"wait 200"}}}});
}

// The start grace sets the earliest moment of the action, while the time the vehicle has been off
// still counts from the real switch-off. The later of the two moments wins, and the line of note
// mentions the grace when it is what holds the action back.
TEST(ServiceEngine, TheStartGraceAfterAResumeAndAfterABoot) {
    ServiceConfig config = Config(30);
    config.startGraceSeconds = 60;
    // The kept switch-off at 11:59:35 is 25 s before time 0, so a delay of 30 s would end at 5.
    // The grace counts from the first poll, at 0.2, and moves the action to 60.2 and the end of
    // the budget to 1860.2. When the action comes the vehicle has been off for 25 + 60.2 s, told
    // as 85.
    const Timeline timelines[] = {
        {"a countdown resumed with little left waits for the grace, and says so",
         config,
         {{0, "restart", {}},
          {0.2,
           "poll 0",
           {"log *", "pipe *",
            "info 106 countdown resumed: the vehicle has been off since 2024-05-01T11:59:35.000Z, "
            "action shutdown at 2024-05-01T12:01:00.200Z in 60 s, and the start grace of 60 s "
            "holds the action back until then",
            "pipe countdown seconds_left=60 shutdown_at=60.2 | 0 off armed [counting down] "
            "shutdown_at=60.2 budget_until=1860.2",
            "keep off -25 last - alive 0.2"}},
          {60.2,
           "poll 0",
           {"info 109 action shutdown: the vehicle has been off for 85 s", "pipe action *",
            "keep off -25 last - alive 60.2", "call shutdown after 85"}}},
         R"({"off_since": "2024-05-01T11:59:35Z", "last_action": null})"},
        {"a boot with the ignition off, a delay shorter than the grace",
         config,
         {{0,
           "poll 0",
           {"log *", "pipe *",
            "info 106 vehicle off: countdown started, action shutdown at 2024-05-01T12:01:00.000Z "
            "in 60 s, and the start grace of 60 s holds the action back until then",
            "pipe countdown seconds_left=60 shutdown_at=60 | 0 off armed [counting down] "
            "shutdown_at=60 budget_until=1860",
            "keep off 0 last - alive 0"}},
          {30,
           "poll 0",
           {"log countdown: action shutdown in 30 s",
            "pipe countdown seconds_left=30 shutdown_at=60 | 0 off armed [counting down] "
            "shutdown_at=60 budget_until=1860",
            "keep off 0 last - alive 30"}},
          {60,
           "poll 0",
           {"info 109 action shutdown: the vehicle has been off for 60 s", "pipe action *",
            "keep off 0 last - alive 60", "call shutdown after 60"}}}},
    };
    // In the second timeline nothing was kept, so the countdown starts at 0 and the grace of 60 s
    // outlasts the delay of 30 s. At 30, where the delay alone would have acted, there is only a
    // progress line with 30 s left.
    for (const Timeline& timeline : timelines) Replay(timeline);
}

}  // namespace
}  // namespace qvignition::service::timeline
