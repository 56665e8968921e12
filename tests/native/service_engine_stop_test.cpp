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
         {CountdownStarts(),
          {3,
           "poll 0",
           {"info 109 *", "pipe action *",
            "run before-action command 1 slow.cmd for 30 s: log before-action command 1: running "
            "slow.cmd"}},
          {4,
           "stop",
           {"warn 207 before-action command 1 was ended: the service is stopping, so no action "
            "follows",
            "keep off 0 last - stopped stop alive 4", "pipe stopping why=stop | 0 off disarmed"}},
          {5, "ended exit 0", {}},
          {5, "announce", {}},
          {5, "restart", {"log the previous run stopped at 2024-05-01T12:00:04.000Z (stop)"}},
          {6,
           "poll 0",
           {"log input 0: off", "pipe input index=0 state=off | 0 off disarmed last_run=stopped",
            "info 106 countdown resumed: the vehicle has been off since 2024-05-01T12:00:00.000Z, "
            "action command \"act.cmd\" at 2024-05-01T12:00:03.000Z in 0 s",
            "pipe countdown *",
            "info 109 action command \"act.cmd\": the vehicle has been off for 6 s",
            "pipe action *", "keep off 0 last - alive 6 previous run stopped, alive at 4",
            "run before-action command 1 slow.cmd *"}}}},
        {"during a before-action command, due at the first poll: the countdown is kept",
         Config(0, ServiceAction::Shutdown, {"slow.cmd"}),
         {DueAtOnce("run before-action command 1 slow.cmd *"),
          {1,
           "stop",
           {"warn 207 before-action command 1 was ended: the service is stopping, so no action "
            "follows",
            "keep off 0 last - stopped stop alive 1", "pipe stopping why=stop | 0 off disarmed"}}}},
        {"during the action's command: the action counts as taken, and not again in this boot",
         Config(3, ServiceAction::Command),
         {CountdownStarts(),
          {3, "poll 0", {"info 109 *", "pipe action *", "call command after 3"}},
          {3,
           "announce",
           {"info 110 action command: calling Call()", "keep off - last command at 3 alive 3"}},
          {4,
           "stop",
           {"error 306 fault: action command: the service stopped while the command ran; it was "
            "ended",
            "keep off - last command at 3 failed: the service stopped while the command ran; it "
            "was ended stopped stop alive 4",
            "pipe stopping why=stop | 0 off disarmed"}},
          {5,
           "restart",
           {"log the previous run stopped at 2024-05-01T12:00:04.000Z (stop)",
            "info 105 not armed: the last action (command at 2024-05-01T12:00:03.000Z) was taken "
            "in this boot of the system (since 2024-05-01T11:00:00.000Z) and no countdown was kept "
            "since, so nothing acts until the vehicle has been seen on"}},
          {6,
           "poll 0",
           {"log input 0: off", "pipe input index=0 state=off | 0 off disarmed last_run=stopped",
            "keep off - last command at 3 failed: the service stopped while the command ran; it "
            "was ended alive 6 previous run stopped, alive at 4"}},
          {100, "poll 0", {}}}},
        {"while idle: nothing to say",
         Config(30),
         {CountdownStarts(),
          {1,
           "stop",
           {"keep off 0 last - stopped stop alive 1",
            "pipe stopping why=stop | 0 off armed shutdown_at=30"}},
          {2, "poll 0", {}}}},
    };
    for (const Timeline& timeline : timelines) Replay(timeline);
}

}  // namespace
}  // namespace qvignition::service::timeline
