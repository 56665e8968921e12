// The engine stopped while idle, during a before-action command and during the
// action's command: what is kept, and what the next start makes of it.
#include <gtest/gtest.h>

#include "tests/native/engine_timeline.h"

namespace qvignition::service::timeline {
namespace {

TEST(ServiceEngine, AStopWhileACommandRuns) {
    const Timeline timelines[] = {
        {"during a before-action command: no action follows, the countdown is kept",
         Config(3, ServiceAction::Command, {"slow.cmd"}),
         {CountdownStarts(kGuardsCommands),
          {3,
           "poll 0",
           {"info 109 *", "pipe action *",
            "run before-action command 1 slow.cmd for 30 s: log before-action command 1: running "
            "slow.cmd"}},
          {4,
           "stop",
           {"warn 207 before-action command 1 was ended: the service is stopping, so no action "
            "follows",
            "release commands", "keep off 0 last - stopped stop alive 4",
            "pipe stopping why=stop | 0 off disarmed [stopped]"}},
          {5, "ended exit 0", {}},
          {5, "announce", {}},
          {5, "restart", {"log the previous run stopped at 2024-05-01T12:00:04.000Z (stop)"}},
          {6,
           "poll 0",
           {"log input 0: off",
            "pipe input index=0 state=off | 0 off disarmed [idle] last_run=stopped",
            "info 106 countdown resumed: the vehicle has been off since 2024-05-01T12:00:00.000Z, "
            "action command \"act.cmd\" at 2024-05-01T12:00:03.000Z in 0 s",
            "pipe countdown *",
            "info 109 action command \"act.cmd\": the vehicle has been off for 6 s",
            "pipe action *", "guard commands",
            "keep off 0 last - alive 6 previous run stopped, alive at 4",
            "run before-action command 1 slow.cmd *"}}}},
        {"during a before-action command, due at the first poll: the countdown is kept",
         Config(0, ServiceAction::Shutdown, {"slow.cmd"}),
         {DueAtOnce("run before-action command 1 slow.cmd *", kGuardsCommands),
          {1,
           "stop",
           {"warn 207 before-action command 1 was ended: the service is stopping, so no action "
            "follows",
            "release commands", "keep off 0 last - stopped stop alive 1",
            "pipe stopping why=stop | 0 off disarmed [stopped]"}}}},
        {"during the action's command: the action counts as taken, and not again in this boot",
         Config(3, ServiceAction::Command),
         {CountdownStarts(kGuardsCommands),
          {3, "poll 0", {"info 109 *", "pipe action *", "call command after 3"}},
          {3,
           "announce",
           {"info 110 action command: calling Call()", "keep off - last command at 3 alive 3"}},
          {4,
           "stop",
           {"error 306 fault: action command: the service stopped while the command ran; it was "
            "ended",
            "release commands",
            "keep off - last command at 3 failed: the service stopped while the command ran; it "
            "was ended stopped stop alive 4",
            "pipe stopping why=stop | 0 off disarmed [stopped]"}},
          {5,
           "restart",
           {"log the previous run stopped at 2024-05-01T12:00:04.000Z (stop)",
            "info 105 not armed: the last action (command at 2024-05-01T12:00:03.000Z) was taken "
            "in this boot of the system (since 2024-05-01T11:00:00.000Z) and no countdown was kept "
            "since, so nothing acts until the vehicle has been seen on"}},
          {6,
           "poll 0",
           {"log input 0: off",
            "pipe input index=0 state=off | 0 off disarmed [idle] last_run=stopped",
            "keep off - last command at 3 failed: the service stopped while the command ran; it "
            "was ended alive 6 previous run stopped, alive at 4"}},
          {100, "poll 0", {}}}},
        {"while idle: nothing to say",
         Config(30),
         {CountdownStarts(),
          {1,
           "stop",
           {"keep off 0 last - stopped stop alive 1",
            "pipe stopping why=stop | 0 off armed [stopped] shutdown_at=30 budget_until=1830"}},
          {2, "poll 0", {}}}},
        {"once stopped, nothing acts and no hold is made",
         [] {
             ServiceConfig config = Config(10);
             config.maxHoldSeconds = 100;
             config.warnSeconds = 5;
             config.postponeMinutes = 10;
             return config;
         }(),
         {CountdownStarts(),
          {1, "hold@1 600 a", {"reply *", "info 111 *", "pipe hold *"}},
          {5,
           "poll 0",
           {"log countdown: *", "pipe countdown *", "info 113 *", "pipe warning *",
            "warn sessions of shutdown at 10 for 5 s, postpone 100 s capped",
            "keep off 0 last - warned 5 alive 5"}},
          {10,
           "poll 0",
           {"info 108 *", "pipe held *", "keep off 0 last - budget 110 waiting warned 5 alive 10"}},
          // Stopped during the wait for holds: the countdown, its wait and its
          // warning are kept for the next start.
          {11,
           "stop",
           {"keep off 0 last - stopped stop budget 110 waiting warned 5 alive 11",
            "pipe stopping why=stop | 0 off armed [stopped] shutdown_at=10 budget_until=110 "
            "warned_at=5 holds=1"}},
          {12, "poll 1", {}},
          {12, "resume", {}},
          {12, "answer yes", {}},
          {12, "unready qvignition.dll cannot be loaded", {}},
          {12,
           "hold@2 60 b",
           {"reply {\"reply\":\"refused\",\"why\":\"the action is under way\"}"}},
          // Its last hold ends, and the action still does not follow.
          {13,
           "close@1",
           {"info 112 hold 1 (\"a\") ended: disconnected",
            "pipe released id=1 why=disconnected | 0 off armed [stopped] shutdown_at=10 "
            "budget_until=110 warned_at=5"}}}},
    };
    for (const Timeline& timeline : timelines) Replay(timeline);
}

}  // namespace
}  // namespace qvignition::service::timeline
