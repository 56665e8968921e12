// After the action's call: the vehicle on again within a shutdown's grace
// aborts it, and a hibernate or sleep that fails is followed by the fallback.
#include <gtest/gtest.h>

#include "tests/native/engine_timeline.h"

namespace qvignition::service::timeline {
namespace {

// The delay and the grace are in seconds but confirmMs is in milliseconds, so a bare number means
// something different in the third place. No action is passed to Config here, and the rows built
// on this expect a shutdown. A delay of 0 makes the countdown run out in the very poll that starts
// it, which lets a row reach the shutdown at time 0.
ServiceConfig ShutdownConfig(int delay, int grace, int confirmMs = 0) {
    ServiceConfig config = Config(delay);
    // The grace counts from the moment the shutdown's call is done, and the kept state holds its
    // end rather than its length: a call done at 10 with a grace of 30 is kept as "shutdown since
    // 10 grace 40". Being on again asks for an abort only before that end.
    config.graceSeconds = grace;
    // With 0, a single poll that reads on is enough to ask for the abort. With 1000, the reading
    // must last: on at 5 and off at 5.5 is 500 ms, a blip that leaves the shutdown alone, while on
    // at 31 and still on at 32.5 is 1500 ms and counts as on.
    config.onConfirmMs = confirmMs;
    return config;
}

// With ShutdownConfig(0, 30): the shutdown at 0, the vehicle on at 5 asks for
// its abort, and off again at 5.1 a countdown of 0 s begins another action
// before the abort has ended.
const std::vector<Step> kAbortAskedThenActedAgain = {
    DueAtOnce("call shutdown after 0"),
    {0, "announce", {"info 110 *", "keep *"}},
    {0,
     "done",
     {"pipe acted *", "keep off - last shutdown at 0 shutdown since 0 grace 30 alive 0"}},
    {5, "poll 1", {"log *", "pipe *", "info 115 *", "abort"}},
    {5.1,
     "poll 0",
     {"log *", "pipe *", "info 106 *", "pipe countdown *", "info 109 *", "pipe action *", "keep *",
      "call shutdown after 0"}},
    {5.1, "announce", {"info 110 *", "keep *"}}};

// An abort takes two steps: a poll that finds the vehicle on asks for it, and its result comes
// later as a step of its own. Until then the engine stays in "shutting down", and only success
// returns it to idle and armed. In the first row the abort ends at 25.1, so off at 26 starts a
// fresh countdown of 10 s to 36, and a hold of 60 s made at 27 lasts until 87, well under the
// budget's end at 1836. When the abort fails, the state stays as it was and a hold is refused.
TEST(ServiceEngine, TheVehicleBackDuringAShutdownsGraceAbortsIt) {
    // Each row is a name, a config and steps, and a step gives a time, an event and the lines
    // expected from it in order. The two rows that extend kAbortAskedThenActedAgain differ in
    // which result comes first. If the second call fails at 5.15 or earlier and the abort ends at
    // 5.2, the engine must stay shutting down in between, then arm again and act at the poll at 6.
    // If the abort ends first, at 5.15, the failure at 5.2 must not bring "shutting down" back, so
    // the hold at 5.3 is granted until 65.3.
    const Timeline timelines[] = {
        {"on again within the grace: aborted, kept, armed again",
         ShutdownConfig(10, 30),
         {CountdownStarts(),
          {10, "poll 0", {"info 109 *", "pipe action *", "keep *", "call shutdown after 10"}},
          {10, "announce", {"info 110 *", "keep off - last shutdown at 10 alive 10"}},
          {10,
           "done",
           {"pipe acted action=shutdown outcome=ok error=null | 0 off disarmed [shutting down]",
            "keep off - last shutdown at 10 shutdown since 10 grace 40 alive 10"}},
          // Alive during the shutdown.
          {20, "poll 0", {"keep off - last shutdown at 10 shutdown since 10 grace 40 alive 20"}},
          {25,
           "poll 1",
           {"log input 0: on", "pipe input index=0 state=on | 1 on armed [shutting down]",
            "info 115 the vehicle is on again during the shutdown's grace: aborting the shutdown",
            "abort"}},
          {25.05, "poll 1", {}},  // asked once
          {25.1,
           "aborted",
           {"info 116 shutdown aborted: the vehicle is on again, and the service is armed again",
            "pipe aborted | 1 on armed [idle]",
            "keep off - last shutdown at 10 aborted at 25.1 alive 25.1"}},
          {26,
           "poll 0",
           {"log *", "pipe *",
            "info 106 vehicle off: countdown started, action shutdown at 2024-05-01T12:00:36.000Z "
            "in 10 s",
            "pipe countdown seconds_left=10 shutdown_at=36 | 0 off armed [counting down] "
            "shutdown_at=36 budget_until=1836",
            "keep off 26 last shutdown at 10 aborted at 25.1 alive 26"}},
          {27,
           "hold@1 60 a",
           {"reply "
            "{\"reply\":\"held\",\"id\":1,\"until\":\"2024-05-01T12:01:27.000Z\",\"budget_until\":"
            "\"2024-05-01T12:30:36.000Z\"}",
            "info 111 *", "pipe hold *"}}}},
        {"a failed abort is a fault, and the PC is still shutting down",
         ShutdownConfig(0, 30),
         {DueAtOnce("call shutdown after 0"),
          {0, "announce", {"info 110 *", "keep *"}},
          {0, "done", {"pipe acted *", "keep *"}},
          {5,
           "poll 1",
           {"log *", "pipe *",
            "info 115 the vehicle is on again during the shutdown's grace: aborting the shutdown",
            "abort"}},
          {5, "aborted failed", {"error 307 fault: the shutdown cannot be aborted: access denied"}},
          {6,
           "hold@1 60 a",
           {"reply {\"reply\":\"refused\",\"why\":\"the PC is shutting down\"}"}}}},
        {"on after the grace, or a blip within it: no abort",
         ShutdownConfig(0, 30, 1000),
         {DueAtOnce("call shutdown after 0"),
          {0, "announce", {"info 110 *", "keep *"}},
          {0, "done", {"pipe acted *", "keep *"}},
          {5, "poll 1", {}},
          {5.5,
           "poll 0",
           {"log input 0: a blip, on for 500 ms, shorter than on_confirm_ms (1000 ms): it changes "
            "nothing",
            "pipe - | 0 off disarmed [shutting down]"}},
          {31, "poll 1", {"keep off - last shutdown at 0 shutdown since 0 grace 30 alive 31"}},
          {32.5,
           "poll 1",
           {"log input 0: on", "pipe input index=0 state=on | 1 on armed [shutting down]"}}}},
        // The abort asked for undoes every shutdown under way, also one that a
        // countdown run out meanwhile began: the service must act again.
        {"on and off again before the abort ends: armed again, the next poll acts",
         ShutdownConfig(0, 30),
         Then(kAbortAskedThenActedAgain,
              {// A shutdown already under way refuses another.
               {5.1,
                "done failed",
                {"error 306 fault: action shutdown: access denied",
                 "pipe acted action=shutdown outcome=failed error=access denied | 0 off disarmed "
                 "[shutting down]",
                 "keep *"}},
               // The first shutdown is still under way until the abort ends.
               {5.15,
                "hold@1 60 a",
                {"reply {\"reply\":\"refused\",\"why\":\"the PC is shutting down\"}"}},
               {5.2, "aborted", {"info 116 *", "pipe aborted | 0 off armed [idle]", "keep *"}},
               {6,
                "poll 0",
                {"info 106 vehicle off: countdown started, action shutdown at "
                 "2024-05-01T12:00:06.000Z in 0 s",
                 "pipe countdown *", "info 109 *", "pipe action *", "keep *",
                 "call shutdown after 0"}}})},
        {"the abort ends while the next action's call runs: no shutdown is under way after it",
         ShutdownConfig(0, 30),
         Then(kAbortAskedThenActedAgain,
              {{5.15, "aborted", {"info 116 *", "pipe aborted *", "keep *"}},
               {5.2, "done failed", {"error 306 *", "pipe acted *", "keep *"}},
               {5.3,
                "hold@1 60 a",
                {"reply "
                 "{\"reply\":\"held\",\"id\":1,\"until\":\"2024-05-01T12:01:05.300Z\",\"budget_"
                 "until\":null}",
                 "info 111 *", "pipe hold *"}}})},
        {"a dry run initiates nothing, so nothing is aborted",
         [] {
             // The grace stays at 30 so that the poll at 5 falls within it: the same config
             // without the dry run would ask for an abort there, and its absence therefore comes
             // from the dry run alone.
             ServiceConfig config = ShutdownConfig(0, 30);
             // A dry run still goes through announce and done and is kept as the last shutdown,
             // marked as dry run, but done leads to idle instead of "shutting down". Both later
             // expectations rest on that state: no abort at 5, and a hold granted at 6.
             config.dryRun = true;
             return config;
         }(),
         {DueAtOnce("call shutdown dry run after 0"),
          {0,
           "announce",
           {"info 110 dry run: action shutdown would call Call()",
            "keep off - last shutdown dry run at 0 alive 0"}},
          {0, "done", {"pipe acted action=shutdown outcome=ok error=null | 0 off disarmed [idle]"}},
          {5, "poll 1", {"log input 0: on", "pipe input index=0 state=on | 1 on armed [idle]"}},
          // Nor is the PC shutting down: a hold is made.
          {6,
           "hold@1 60 a",
           {"reply "
            "{\"reply\":\"held\",\"id\":1,\"until\":\"2024-05-01T12:01:06.000Z\",\"budget_until\":"
            "null}",
            "info 111 hold 1 *", "pipe hold *"}}}},
    };
    // Steps build on the state the earlier steps of their row left behind, so their order within a
    // row matters.
    for (const Timeline& timeline : timelines) Replay(timeline);
}

// The delay is fixed at 0, so the first poll that reads off also calls the action. No grace is set
// here, and a fallback shutdown that succeeds at 0.2 is kept with "grace -", without an end.
ServiceConfig SuspendConfig(ServiceAction action, FallbackAction fallback) {
    ServiceConfig config = Config(0, action);
    config.fallbackAction = fallback;
    return config;
}

// A failed call is not reported as acted while a fallback is still to come. The state is first
// kept with the error and the word "fallback", and only then is the shutdown called, so the record
// exists before the PC can go down. One acted line follows when the fallback ends: outcome
// fallback with the first call's error if it worked, or failed with both errors joined if it did
// not. With FallbackAction::None the failure is reported at once and the engine goes idle, so a
// hold is granted.
TEST(ServiceEngine, AHibernateOrSleepThatFailsIsFollowedByTheFallback) {
    // The restart at 100 reads what was kept: the last sign of life at 0.2, and a hibernate at 0
    // that lies in the current boot with no countdown kept since. It must come up not armed,
    // because with a delay of 0 an armed engine would act again at the first poll that reads off.
    // In the last row the stop arrives after the fallback's call was asked for but before its
    // announce, so the kept state says the fallback was stopped, and no acted line is sent.
    const Timeline timelines[] = {
        {"hibernate fails: the shutdown follows, and acted says fallback",
         SuspendConfig(ServiceAction::Hibernate, FallbackAction::Shutdown),
         {{0,
           "poll 0",
           {"log *", "pipe *", "info 106 *", "pipe countdown *",
            "info 109 action hibernate: the vehicle has been off for 0 s",
            "pipe action action=hibernate dry_run=false | 0 off disarmed [acting]", "keep *",
            "call hibernate after 0"}},
          {0,
           "announce",
           {"info 110 action hibernate: calling Call()", "keep off - last hibernate at 0 alive 0"}},
          {0.1,
           "done failed",
           {"warn 208 fallback: the action hibernate cannot be done (access denied), so the PC "
            "shuts down instead",
            "keep off - last hibernate at 0 failed: access denied fallback alive 0.1",
            "call shutdown after 0"}},
          {0.1, "announce", {"info 110 fallback shutdown: calling Call()"}},
          {0.2,
           "done",
           {"pipe acted action=hibernate outcome=fallback error=access denied | 0 off disarmed "
            "[shutting down]",
            "keep off - last hibernate at 0 failed: access denied fallback shutdown since 0.2 "
            "grace - alive 0.2"}},
          {0.3,
           "hold@1 60 a",
           {"reply {\"reply\":\"refused\",\"why\":\"the PC is shutting down\"}"}},
          {100,
           "restart",
           {"warn 202 the previous run ended without a stop in this boot of the system: the "
            "service itself ended, after 2024-05-01T12:00:00.200Z, the last moment it was known to "
            "run",
            "info 105 not armed: the last action (hibernate at 2024-05-01T12:00:00.000Z) was taken "
            "in this boot of the system (since 2024-05-01T11:00:00.000Z) and no countdown was kept "
            "since, so nothing acts until the vehicle has been seen on"}}}},
        {"sleep fails with no fallback: acted says failed",
         SuspendConfig(ServiceAction::Sleep, FallbackAction::None),
         {{0,
           "poll 0",
           {"log *", "pipe *", "info 106 *", "pipe countdown *",
            "info 109 action sleep: the vehicle has been off for 0 s",
            "pipe action action=sleep dry_run=false | 0 off disarmed [acting]", "keep *",
            "call sleep after 0"}},
          {0, "announce", {"info 110 action sleep: calling Call()", "keep *"}},
          {0.1,
           "done failed",
           {"error 306 fault: action sleep: access denied, and fallback_action is \"none\", so "
            "nothing is done instead",
            "pipe acted action=sleep outcome=failed error=access denied | 0 off disarmed [idle]",
            "keep off - last sleep at 0 failed: access denied alive 0.1"}},
          {0.2,
           "hold@1 60 a",
           {"reply "
            "{\"reply\":\"held\",\"id\":1,\"until\":\"2024-05-01T12:01:00.200Z\",\"budget_until\":"
            "null}",
            "info 111 *", "pipe hold *"}}}},
        {"the fallback fails too",
         SuspendConfig(ServiceAction::Sleep, FallbackAction::Shutdown),
         {DueAtOnce("call sleep after 0"),
          {0, "announce", {"info 110 *", "keep *"}},
          {0.1,
           "done failed",
           {"warn 208 fallback: the action sleep cannot be done (access denied), so the PC shuts "
            "down instead",
            "keep off - last sleep at 0 failed: access denied fallback alive 0.1",
            "call shutdown after 0"}},
          {0.1, "announce", {"info 110 fallback shutdown: calling Call()"}},
          {0.2,
           "done failed",
           {"error 306 fault: the fallback shutdown failed too: access denied",
            "pipe acted action=sleep outcome=failed error=access denied; the fallback shutdown "
            "failed too: access denied | 0 off disarmed [idle]",
            "keep off - last sleep at 0 failed: access denied fallback failed alive 0.2"}}}},
        {"a stop before the fallback's call: nothing follows",
         SuspendConfig(ServiceAction::Hibernate, FallbackAction::Shutdown),
         {DueAtOnce("call hibernate after 0"),
          {0, "announce", {"info 110 *", "keep *"}},
          {0.1,
           "done failed",
           {"warn 208 fallback: the action hibernate cannot be done (access denied), so the PC "
            "shuts down instead",
            "keep *", "call shutdown after 0"}},
          {0.1,
           "stop shutdown",
           {"warn 207 the fallback shutdown was ended: the service is stopping, so no action "
            "follows",
            "keep off - last hibernate at 0 failed: access denied fallback stopped shutdown alive "
            "0.1",
            "pipe stopping why=shutdown | 0 off disarmed [stopped]"}}}},
    };
    for (const Timeline& timeline : timelines) Replay(timeline);
}

}  // namespace
}  // namespace qvignition::service::timeline
