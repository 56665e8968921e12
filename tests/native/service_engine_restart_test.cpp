// The engine started again on the state a run kept: whether it arms, how it
// tells the way the last run ended, and that it passes that on in the state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <nlohmann/json.hpp>

#include "tests/native/engine_timeline.h"

namespace qvignition::service::timeline {
namespace {

// A moment of the timelines, seconds from their start, as the state file writes it.
std::string Utc(double t) {
    return FormatUtc(*ParseUtc("2024-05-01T12:00:00Z") +
                     std::chrono::milliseconds(std::llround(t * 1000)));
}

// The action's command under way, called at 10 and not ended: a crash or a
// power cut follows.
const std::vector<Step> kCommandRunning = {
    CountdownStarts(kGuardsCommands),
    {10,
     "poll 0",
     {"info 109 *", "pipe action *", "keep off 0 last - alive 10", "call command after 10"}},
    {10, "announce", {"info 110 *", "keep off - last command at 10 alive 10"}}};

// The shutdown called at 10, and returned.
const std::vector<Step> kShutDownAt10 = {
    CountdownStarts(),
    {10,
     "poll 0",
     {"info 109 *", "pipe action *", "keep off 0 last - alive 10", "call shutdown after 10"}},
    {10, "announce", {"info 110 *", "keep off - last shutdown at 10 alive 10"}},
    {10,
     "done",
     {"pipe acted action=shutdown outcome=ok *",
      "keep off - last shutdown at 10 shutdown since 10 grace - alive 10"}}};

// The state at the start of each row was kept by a run that ended at once
// (a crash, a stop, a shutdown): the boot it ended in decides whether it arms.
TEST(ServiceEngine, ARestartAfterAnActionInTheSameBootAndAfterAReboot) {
    // The boot begins at 11:00:00, 3600 s before moment 0; a restart leaves it there, a reboot
    // moves it forward. An action taken since the boot with no off_since kept starts the service
    // disarmed: one at 11:30:00 (-1800) does, one at 10:00:00 (-7200) does not. One at 11:59:30
    // does not either, as off_since 11:59:55 is kept beside it. That countdown keeps its own
    // start: -5 plus the delay of 10 gives 5, so 4 s are left at 1, and the budget ends 1800 s
    // later, at 1805.
    const Timeline timelines[] = {
        {"a crash during the action's command, restarted in the same boot: not again",
         Config(10, ServiceAction::Command),
         Then(kCommandRunning,
              {{15,
                "restart",
                {"warn 202 the previous run ended without a stop in this boot of the system: the "
                 "service itself ended, after 2024-05-01T12:00:10.000Z, the last moment it was "
                 "known to run",
                 "info 105 not armed: the last action (command at 2024-05-01T12:00:10.000Z) was "
                 "taken in this boot of the system (since 2024-05-01T11:00:00.000Z) and no "
                 "countdown was kept since, so nothing acts until the vehicle has been seen on"}},
               {20,
                "poll 0",
                {"log input 0: off",
                 "pipe input index=0 state=off | 0 off disarmed [idle] last_run=service ended",
                 "keep off - last command at 10 alive 20 previous run service ended, alive at 10"}},
               {1000, "poll 0", {}},
               {1001,
                "poll 1",
                {"log input 0: on",
                 "pipe input index=0 state=on | 1 on armed [idle] last_run=service ended"}},
               {1002,
                "poll 0",
                {"log input 0: off",
                 "pipe input index=0 state=off | 0 off armed [counting down] shutdown_at=1012 "
                 "budget_until=2812 last_run=service ended",
                 "info 106 vehicle off: countdown started, action command \"act.cmd\" at "
                 "2024-05-01T12:16:52.000Z in 10 s",
                 "pipe countdown *", "guard commands",
                 "keep off 1002 last command at 10 alive 1002 previous run service ended, alive at "
                 "10"}}})},
        {"a crash during the action's command, then a reboot: armed, a full delay again",
         Config(10, ServiceAction::Command),
         Then(kCommandRunning,
              {{60,
                "reboot",
                {"warn 211 the previous run ended without a stop before this boot: the PC lost "
                 "power (or Windows did not shut down) some time after 2024-05-01T12:00:10.000Z, "
                 "the last moment it was known to run, while the action's command ran: it began "
                 "10 s after the ignition went off, after the off-delay of 10 s had run out"}},
               {80,
                "poll 0",
                {"log input 0: off",
                 "pipe input index=0 state=off | 0 off armed [counting down] shutdown_at=90 "
                 "budget_until=1890 last_run=power lost after the off-delay",
                 "info 106 vehicle off: countdown started, action command \"act.cmd\" at "
                 "2024-05-01T12:01:30.000Z in 10 s",
                 "pipe countdown seconds_left=10 shutdown_at=90 | 0 off armed [counting down] "
                 "shutdown_at=90 budget_until=1890 last_run=power lost after the off-delay",
                 "guard commands",
                 "keep off 80 last command at 10 alive 80 previous run power lost after the "
                 "off-delay, alive at 10"}},
               {89,
                "poll 0",
                {"log countdown: action command \"act.cmd\" in 1 s",
                 "pipe countdown seconds_left=1 shutdown_at=90 *"}},
               {90,
                "poll 0",
                {"info 109 action command \"act.cmd\": the vehicle has been off for 10 s",
                 "pipe action *",
                 "keep off 80 last command at 10 alive 90 previous run power lost after the "
                 "off-delay, alive at 10",
                 "call command after 10"}}})},
        {"a shutdown, then a reboot with the ignition still off: it shuts down again", Config(10),
         Then(kShutDownAt10,
              {{100,
                "reboot",
                {"warn 212 the previous run ended without a stop before this boot: the PC lost "
                 "power (or Windows did not shut down) between 2024-05-01T12:00:10.000Z and 10 s "
                 "later; the power went before Windows had stopped the service, 0–10 s after the "
                 "shutdown began (grace 0 s)"}},
               {130,
                "poll 0",
                {"log *",
                 "pipe input index=0 state=off | 0 off armed [counting down] shutdown_at=140 "
                 "budget_until=1940 last_run=power lost during the shutdown",
                 "info 106 vehicle off: countdown started, action shutdown at "
                 "2024-05-01T12:02:20.000Z in 10 s",
                 "pipe countdown *",
                 "keep off 130 last shutdown at 10 alive 130 previous run power lost during the "
                 "shutdown, alive at 10"}},
               {140,
                "poll 0",
                {"info 109 *", "pipe action *",
                 "keep off 130 last shutdown at 10 alive 140 previous run power lost during the "
                 "shutdown, alive at 10",
                 "call shutdown after 10"}}})},
        {"a stop after an action, restarted in the same boot: still shutting down, armed once on",
         Config(10),
         Then(kShutDownAt10,
              {{11,
                "stop",
                {"keep off - last shutdown at 10 stopped stop shutdown since 10 grace - alive 11",
                 "pipe stopping why=stop *"}},
               {12,
                "restart",
                {"log the previous run stopped at 2024-05-01T12:00:11.000Z (stop)",
                 "info 105 not armed: the last action (shutdown at 2024-05-01T12:00:10.000Z) was "
                 "taken in this boot of the system (since 2024-05-01T11:00:00.000Z) and no "
                 "countdown was kept since, so nothing acts until the vehicle has been seen on"}},
               {13,
                "poll 1",
                {"log input 0: on",
                 "pipe input index=0 state=on | 1 on armed [shutting down] last_run=stopped",
                 "keep off - last shutdown at 10 shutdown since 10 grace - alive 13 previous run "
                 "stopped, alive at 11"}},
               {14,
                "poll 0",
                {"log *", "pipe *",
                 "info 106 vehicle off: countdown started, action shutdown at "
                 "2024-05-01T12:00:24.000Z in 10 s",
                 "pipe countdown *",
                 "keep off 14 last shutdown at 10 shutdown since 10 grace - alive 14 previous run "
                 "stopped, alive at 11"}}})},
        {"a countdown kept after the action in this boot resumes",
         Config(10),
         {{0, "restart", {}},
          {1,
           "poll 0",
           {"log input 0: off", "pipe input *",
            "info 106 countdown resumed: the vehicle has been off since 2024-05-01T11:59:55.000Z, "
            "action shutdown at 2024-05-01T12:00:05.000Z in 4 s",
            "pipe countdown seconds_left=4 shutdown_at=5 | 0 off armed [counting down] "
            "shutdown_at=5 budget_until=1805",
            "keep off -5 last shutdown at -30 alive 1"}}},
         R"({"off_since": "2024-05-01T11:59:55Z", "last_action": {"time": "2024-05-01T11:59:30Z",
             "off_for_seconds": 10, "action": "shutdown", "dry_run": false, "before_action": []}})"},
        {"an action kept from before this boot, no countdown: armed",
         Config(10),
         {{0, "restart", {}},
          {1,
           "poll 0",
           {"log *", "pipe *",
            "info 106 vehicle off: countdown started, action shutdown at 2024-05-01T12:00:11.000Z "
            "in 10 s",
            "pipe countdown *", "keep off 1 last shutdown at -7200 alive 1"}}},
         R"({"off_since": null, "last_action": {"time": "2024-05-01T10:00:00Z",
             "off_for_seconds": 10, "action": "shutdown", "dry_run": false, "before_action": []}})"},
        {"a resume arms it again",
         Config(10),
         {{0,
           "restart",
           {"info 105 not armed: the last action (shutdown at 2024-05-01T11:30:00.000Z) was taken "
            "in this boot of the system (since 2024-05-01T11:00:00.000Z) and no countdown was kept "
            "since, so nothing acts until the vehicle has been seen on"}},
          {1,
           "poll 0",
           {"log *", "pipe input index=0 state=off | 0 off disarmed [idle]",
            "keep off - last shutdown at -1800 alive 1"}},
          {2,
           "resume",
           {"info 117 resumed from sleep or hibernation: armed again",
            "pipe - | 0 off armed [idle]"}},
          {3,
           "poll 0",
           {"info 106 vehicle off: countdown started, action shutdown at 2024-05-01T12:00:13.000Z "
            "in 10 s",
            "pipe countdown seconds_left=10 shutdown_at=13 | 0 off armed [counting down] "
            "shutdown_at=13 budget_until=1813",
            "keep off 3 last shutdown at -1800 alive 3"}}},
         R"({"off_since": null, "last_action": {"time": "2024-05-01T11:30:00Z",
             "off_for_seconds": 10, "action": "shutdown", "dry_run": false, "before_action": []}})"},
        {"a stop kept before the last moment alive is not how the run ended",
         Config(10),
         {{0,
           "restart",
           {"warn 202 the previous run ended without a stop in this boot of the system: the "
            "service itself ended, after 2024-05-01T11:59:50.000Z, the last moment it was known to "
            "run"}},
          {1,
           "poll 1",
           {"log *", "pipe input index=0 state=on | 1 on armed [idle] last_run=service ended",
            "keep off - last - alive 1 previous run service ended, alive at -10"}}},
         R"({"off_since": null, "last_action": null, "alive_at": "2024-05-01T11:59:50Z",
             "stopped": {"time": "2024-05-01T11:59:40Z", "why": "stop"}})"},
        {"a resume before the hibernate call has returned: armed once it has",
         Config(10, ServiceAction::Hibernate),
         {CountdownStarts(),
          {10,
           "poll 0",
           {"info 109 *", "pipe action *", "keep off 0 last - alive 10",
            "call hibernate after 10"}},
          {10, "announce", {"info 110 *", "keep off - last hibernate at 10 alive 10"}},
          {600,
           "resume",
           {"info 117 resumed from sleep or hibernation: armed again",
            "pipe - | 0 off disarmed [acting]", "keep off - last hibernate at 10 alive 600"}},
          {600.1,
           "done",
           {"pipe acted action=hibernate outcome=ok error=null | 0 off armed [idle]"}},
          {600.2,
           "poll 0",
           {"info 106 vehicle off: countdown started, action hibernate at 2024-05-01T12:10:10.200Z "
            "in 10 s",
            "pipe countdown seconds_left=10 shutdown_at=610.2 | 0 off armed [counting down] "
            "shutdown_at=610.2 budget_until=2410.2",
            "keep off 600.2 last hibernate at 10 alive 600.2"}}}},
    };
    // Some rows bring a JSON state as if an earlier run had kept it. The others replay the run
    // that ends first, so the restart reads what the engine itself wrote, and a change to the
    // state's writing or its reading shows here. A row's steps build on each other: a changed
    // expectation early in a row usually moves the times in the later ones.
    for (const Timeline& timeline : timelines) Replay(timeline);
}

// A restart in the middle resumes what ran: the wait for holds within its
// budget, the shutdown with its grace, the warning shown.
TEST(ServiceEngine, ARestartResumesThePhaseItCut) {
    // The configs below are copies that build on each other, so the order of these lines matters:
    // a value set on holds before the copies are made reaches graceful and commands too, one set
    // afterwards does not. The delay of 10 makes every wait for holds in these rows belong to a
    // countdown that was due at 10.
    ServiceConfig holds = Config(10);
    // The budget runs from the moment the action could first have been taken, not from when a hold
    // is made or asked again. Without a start grace that is 10 + 100 = 110, and the restart at 20
    // must leave it at 110. Were it counted afresh at the start, an endless row of restarts could
    // put the action off without limit.
    holds.maxHoldSeconds = 100;
    // A minute is far longer than the 10 s that holders get after a restart to ask again. The
    // "wait 10000" expected at 21 can therefore come only from the holders' time ending at 31;
    // with a short interval the poll itself would hide whether the engine asks to be woken for it.
    holds.pollIntervalMs = 60000;
    ServiceConfig graceful = holds;
    // With this grace the first run may act at 30 instead of 10, so its budget ends at 30 + 100 =
    // 130. After the restart the grace is counted again from the first poll, 41 + 30 = 71, but the
    // budget stays 130: the hold asked again at 42 gets 59 s of waiting, not another 100. The
    // off-delay's own moment stays 10, as the pipe shows once the wait has begun.
    graceful.startGraceSeconds = 30;
    ServiceConfig commands = holds;
    // The release at 15 ends the wait, and the state then keeps the budget without the waiting
    // mark. That missing mark is what tells the next start to go straight to the action. The
    // before-action command cut off by the restart at 16 is run again from the first one at 17, so
    // such a command has to stand being started twice.
    commands.beforeAction = {{"save.cmd", 30}};
    // A delay of 0 makes the action due on the first poll, so the shutdown begins at 0 and the
    // grace set on the next line ends at 30. The engine believes in a shutdown for 5 more minutes,
    // until 30 + 300 = 330. The rows sit on both sides of that edge: a poll at exactly 330 still
    // finds the PC shutting down, while the start at 330.1 is followed by warning 200, an armed
    // service and a new countdown, which with this delay acts at once.
    ServiceConfig grace = Config(0);
    grace.graceSeconds = 30;
    ServiceConfig warned = Config(60);
    // The warning is due when 30 of the 60 s are left, which is at 30. The state keeps that moment
    // as warned 30, and the poll at 36, inside the same countdown, must not warn the sessions a
    // second time. The poll at 40 shows the countdown itself goes on, with 20 s left.
    warned.warnSeconds = 30;
    // The star stands for the moment last known alive, which differs from row to row. The full
    // wording is pinned in the test above and again in the table of endings, so these rows only
    // require that the event comes, first among the steps of the start.
    const char* kEnded =
        "warn 202 the previous run ended without a stop in this boot of the "
        "system: the service itself ended, after *";
    // The time is moment 0, where the rows with a delay of 0 take their action. It is expected
    // together with kEnded, and after it: how the last run ended is told before whether this one
    // arms. The rows that restart within a countdown expect kEnded alone, because a kept countdown
    // leaves the service armed.
    const char* kNotArmed =
        "info 105 not armed: the last action (shutdown at "
        "2024-05-01T12:00:00.000Z) was taken in this boot *";
    // A hold made at 1 and the delay of 10 run out at 10: the action waits for
    // it until 110 at the latest, and the service ends at 20.
    const std::vector<Step> waiting = {
        CountdownStarts(),
        {1, "hold@1 600 a", {"reply *", "info 111 *", "pipe hold *"}},
        {10,
         "poll 0",
         {"info 108 *", "pipe held *", "keep off 0 last - budget 110 waiting alive 10"}},
        {20, "restart", {kEnded}},
        {21,
         "poll 0",
         {"log input 0: off", "pipe input *", "info 106 countdown resumed: *", "pipe countdown *",
          "info 108 the wait for holds resumes after the restart: the action waits until "
          "2024-05-01T12:00:31.000Z for the holds of before it to be asked again, and until "
          "2024-05-01T12:01:50.000Z at the latest",
          "pipe - | 0 off armed [waiting for holds] shutdown_at=10 budget_until=110 "
          "last_run=service ended",
          "keep off 0 last - budget 110 waiting alive 21 previous run service ended, alive at "
          "10"}}};
    // A shutdown at 0 with a grace until 30.
    const std::vector<Step> shutDown = {
        DueAtOnce("call shutdown after 0"),
        {0, "announce", {"info 110 *", "keep *"}},
        {0,
         "done",
         {"pipe acted *", "keep off - last shutdown at 0 shutdown since 0 grace 30 alive 0"}}};
    // Holds themselves are not in the expected state, only the budget and the waiting mark, so
    // after a restart the holders have to ask again. They get 10 s from the first poll: at 21 the
    // wait runs to 31, the poll at 30.9 does nothing and the one at 31 acts. A hold asked again at
    // 22 keeps the action waiting to the end of the budget, 110. During a shutdown a hold is
    // refused instead, and only the aborted shutdown makes them possible again.
    const Timeline timelines[] = {
        {"during the wait, no start grace: it waits for the hold asked again, in the same budget",
         holds,
         Then(waiting,
              {{22,
                "hold@1 600 a",
                {"reply *", "info 111 *",
                 "pipe hold id=1 reason=a by=PC\\user1 until=622 | 0 off armed [waiting for holds] "
                 "shutdown_at=10 budget_until=110 holds=1 last_run=service ended"}},
               {31, "poll 0", {"keep off 0 last - budget 110 waiting alive 31 previous run *"}},
               {110,
                "poll 0",
                {"warn 209 hold 1 (\"a\") ended: budget", "line 1 *", "pipe released *",
                 "log the holds' budget of 100 s has run out: the action waits no longer",
                 "info 109 action shutdown: the vehicle has been off for 110 s", "pipe action *",
                 "keep off 0 last - budget 110 alive 110 previous run *",
                 "call shutdown after 110"}}})},
        {"during the wait, no hold asked again: the action follows 10 s after the start", holds,
         Then(waiting, {{21, "wait", {"wait 10000"}},  // woken for the holders' time
                        {30.9, "poll 0", {}},
                        {31,
                         "poll 0",
                         {"log no hold was asked again since the restart: the action follows",
                          "info 109 action shutdown: the vehicle has been off for 31 s",
                          "pipe action *", "keep off 0 last - budget 110 alive 31 previous run *",
                          "call shutdown after 31"}}})},
        {"during the wait, with a start grace: the hold asked again gets no fresh budget",
         graceful,
         {CountdownStarts(),
          {1, "hold@1 600 a", {"reply *", "info 111 *", "pipe hold *"}},
          {30,
           "poll 0",
           {"info 108 *", "pipe held *", "keep off 0 last - budget 130 waiting alive 30"}},
          {40, "restart", {kEnded}},
          {41,
           "poll 0",
           {"log input 0: off",
            "pipe input index=0 state=off | 0 off armed [counting down] shutdown_at=71 "
            "budget_until=130 last_run=service ended",
            "info 106 countdown resumed: *, and the start grace of 30 s holds the action back "
            "until then",
            "pipe countdown *", "keep off 0 last - budget 130 alive 41 previous run *"}},
          {42, "hold@1 600 a", {"reply *", "info 111 *", "pipe hold *"}},
          {71,
           "poll 0",
           {"info 108 the off-delay has run out, and the action waits for 1 hold (\"a\" by "
            "PC\\user1 (process 100 C:\\app.exe)), until 2024-05-01T12:02:10.000Z at the latest",
            "pipe held reasons=[\"a\"] until=130 | 0 off armed [waiting for holds] shutdown_at=10 "
            "budget_until=130 holds=1 last_run=service ended",
            "keep off 0 last - budget 130 waiting alive 71 previous run *"}},
          {130,
           "poll 0",
           {"warn 209 *", "line 1 *", "pipe released *", "log the holds' budget *", "info 109 *",
            "pipe action *", "keep *", "call shutdown after 130"}}}},
        {"during a before-action command after the wait: no wait again",
         commands,
         {CountdownStarts(kGuardsCommands),
          {1, "hold@1 600 a", {"reply *", "info 111 *", "pipe hold *"}},
          {10, "poll 0", {"info 108 *", "pipe held *", "keep *"}},
          {15,
           "release@1 1",
           {"reply *", "info 112 *", "pipe released *", "log no hold is active *", "info 109 *",
            "pipe action *", "keep off 0 last - budget 110 alive 15",
            "run before-action command 1 *"}},
          {16, "restart", {kEnded}},
          {17,
           "poll 0",
           {"log input 0: off", "pipe input *", "info 106 countdown resumed: *", "pipe countdown *",
            "info 109 action shutdown: the vehicle has been off for 17 s", "pipe action *",
            "guard commands", "keep off 0 last - budget 110 alive 17 previous run *",
            "run before-action command 1 *"}}}},
        {"during the shutdown's grace: holds are refused, and the vehicle back aborts it", grace,
         Then(shutDown,
              {{5, "restart", {kEnded, kNotArmed}},
               {6,
                "hello",
                {"hello - unknown disarmed [shutting down] last_run=service ended "
                 "unknown_because=*"}},
               {6,
                "hold@1 60 a",
                {"reply {\"reply\":\"refused\",\"why\":\"the PC is shutting down\"}"}},
               {7,
                "poll 0",
                {"log input 0: off", "pipe input *",
                 "keep off - last shutdown at 0 shutdown since 0 grace 30 alive 7 previous run *"}},
               {8,
                "poll 1",
                {"log input 0: on",
                 "pipe input index=0 state=on | 1 on armed [shutting down] last_run=service ended",
                 "info 115 the vehicle is on again during the shutdown's grace: aborting the "
                 "shutdown",
                 "abort"}},
               {8.1,
                "aborted",
                {"info 116 *", "pipe aborted | 1 on armed [idle] last_run=service ended",
                 "keep off - last shutdown at 0 aborted at 8.1 alive 8.1 previous run *"}},
               {9, "hold@1 60 a", {"reply {\"reply\":\"held\",*", "info 111 *", "pipe hold *"}}})},
        {"after the grace, within 5 minutes: still shutting down, and nothing is aborted", grace,
         Then(shutDown,
              {{320, "restart", {kEnded, kNotArmed}},
               {330,
                "poll 1",
                {"log input 0: on",
                 "pipe input index=0 state=on | 1 on armed [shutting down] last_run=service ended",
                 "keep off - last shutdown at 0 shutdown since 0 grace 30 alive 330 previous run "
                 "*"}},
               {331,
                "hold@1 60 a",
                {"reply {\"reply\":\"refused\",\"why\":\"the PC is shutting down\"}"}}})},
        {"more than 5 minutes after the grace: it did not happen, and the service arms again",
         grace,
         Then(shutDown,
              {{330.1, "restart", {kEnded, kNotArmed}},
               {331,
                "poll 0",
                {"warn 200 the shutdown initiated at 2024-05-01T12:00:00.000Z did not happen: its "
                 "grace ended at 2024-05-01T12:00:30.000Z, more than 5 minutes ago in this boot of "
                 "the system; the service is armed again",
                 "log input 0: off", "pipe input *",
                 "info 106 vehicle off: countdown started, action shutdown at "
                 "2024-05-01T12:05:31.000Z in 0 s",
                 "pipe countdown *", "info 109 *", "pipe action *",
                 "keep off 331 last shutdown at 0 alive 331 previous run *",
                 "call shutdown after 0"}}})},
        {"a shutdown without a grace: kept until 5 minutes after its call",
         Config(0),
         {DueAtOnce("call shutdown after 0"),
          {0, "announce", {"info 110 *", "keep *"}},
          {0,
           "done",
           {"pipe acted *", "keep off - last shutdown at 0 shutdown since 0 grace - alive 0"}},
          {300, "restart", {kEnded, kNotArmed}},
          {300,
           "poll 1",
           {"log input 0: on",
            "pipe input index=0 state=on | 1 on armed [shutting down] last_run=service ended",
            "keep off - last shutdown at 0 shutdown since 0 grace - alive 300 previous run *"}},
          {300.1, "restart", {kEnded, kNotArmed}},
          {300.1,
           "poll 1",
           {"warn 200 the shutdown initiated at 2024-05-01T12:00:00.000Z did not happen: it was "
            "initiated more than 5 minutes ago in this boot of the system; the service is armed "
            "again",
            "log input 0: on",
            "pipe input index=0 state=on | 1 on armed [idle] last_run=service ended",
            "keep off - last shutdown at 0 alive 300.1 previous run *"}}}},
        {"during the warning: it is not shown again for the same countdown",
         warned,
         {CountdownStarts(),
          {30,
           "poll 0",
           {"log countdown: *", "pipe countdown *", "info 113 *", "pipe warning *",
            "warn sessions of shutdown at 60 for 30 s, postpone 0 s",
            "keep off 0 last - warned 30 alive 30"}},
          {35, "restart", {kEnded}},
          {36,
           "poll 0",
           {"log input 0: off",
            "pipe input index=0 state=off | 0 off armed [counting down] shutdown_at=60 "
            "budget_until=1860 warned_at=30 last_run=service ended",
            "info 106 countdown resumed: *", "pipe countdown *",
            "keep off 0 last - warned 30 alive 36 previous run *"}},
          {40, "poll 0", {"log countdown: action shutdown in 20 s", "pipe countdown *"}}}},
    };
    // Within a row the steps share one clock that only moves forward, and several steps at the
    // same moment, such as a poll, its announce and its done, follow the order in which they are
    // written.
    for (const Timeline& timeline : timelines) Replay(timeline);
}

// Each row's first run ends as it says; the next start tells how, in words
// and with the event's ID and fields, the hello carries it, and so does every
// state kept from then on.
TEST(ServiceEngine, TheLastRunsReportForEachEnding) {
    // A delay of 300 s leaves room for many polls before it runs out, so a loss can fall before
    // it, at it or after it. Losses reported in seconds since the ignition went off are measured
    // against this number.
    ServiceConfig base = Config(300);
    // Shown in the report of a loss during the shutdown as "grace 30 s". It also moves the point
    // where a shutdown counts as not having happened to 300 + 30 + 300 = 630, which is why a start
    // at 350 resumes the shutdown and one at 700 does not.
    base.graceSeconds = 30;
    ServiceConfig beforeAction = base;
    // The timeout widens the window of the loss. While the command runs the state may not be
    // refreshed, so the power may have gone up to 45 s later than the usual 10 s after the last
    // moment alive: 300 + 45 + 10 = 355, reported as 300–355 s after the ignition went off.
    beforeAction.beforeAction = {{"save.cmd", 45}};
    ServiceConfig command = base;
    // The action's own command has no timeout in the report. Its row therefore expects "some time
    // after" and empty fields for the latest moment and the longest time, where the before-action
    // command gives a bounded window.
    command.action = ServiceAction::Command;
    command.command = "act.cmd";
    ServiceConfig sleep = base;
    // Sleep is the action that succeeds without ending the run. A loss after it is told as idle,
    // event 213, and not as a shutdown cut short, but its fields still name the action with its
    // outcome "ok", even though the run ended between the announce and the done.
    sleep.action = ServiceAction::Sleep;
    // Only a moment and an input, with no expected steps: the first run merely has to leave a
    // state behind, and what the engine answers on the way is pinned by the timelines of the other
    // tests.
    struct Happening {
        double t;
        const char* input;
    };
    // The vehicle off from 0, polled every 5 s until `until`.
    const auto offUntil = [](int until) {
        std::vector<Happening> polls;
        // The last poll is included, but it need not be the last moment kept. During a countdown
        // the state is refreshed every 10 s, so polls until 245 leave alive_at at 240, and polls
        // until 325 leave it at 320. That is why the rows end on an odd multiple of 5 where they
        // can: the report must start from the kept 240 and put the loss within 240–250 s.
        for (int t = 0; t <= until; t += 5) polls.push_back({double(t), "poll 0"});
        return polls;
    };
    // The first list is taken by value, so it can be extended and returned while the shared
    // shutdown list stays as it is for the next row. Nothing is sorted: the second list has to
    // begin no earlier than the first one ends, as in polls until 300 followed by an announce at
    // 300.
    const auto then = [](std::vector<Happening> first, const std::vector<Happening>& more) {
        first.insert(first.end(), more.begin(), more.end());
        return first;
    };
    // The poll at 300 calls the shutdown, and the announce and done complete it, so shutdown_at is
    // 300. The polls that follow stand for a PC that is slow to stop the service. The one at 345
    // comes only 5 s after the last refresh and keeps nothing, so alive_at stays 340 and the loss
    // is told as 40–50 s after the shutdown began.
    const std::vector<Happening> shutdown = {{0, "poll 0"},   {300, "poll 0"}, {300, "announce"},
                                             {300, "done"},   {310, "poll 0"}, {320, "poll 0"},
                                             {330, "poll 0"}, {340, "poll 0"}, {345, "poll 0"}};
    // The text ends in a space because each row appends its own window to it, either "between" two
    // moments or "some time after" one. The rows wrap it in std::string first, since two plain
    // character pointers cannot be joined with a plus.
    const char* kPowerLost =
        "the previous run ended without a stop before this boot: the PC lost power (or Windows "
        "did not shut down) ";
    // The idle rows have no 10 s window, because polls of an unchanged idle input do not refresh
    // the state. Their only upper bound is the start of the new boot, at 1000, written as
    // 12:16:40. A shutdown belongs to the report only if the run that was lost was still in it:
    // started at 350, that run resumes it and is lost 61–71 s in, while started at 700, or after a
    // reboot at 400, it was idle.
    const struct {
        const char* name;
        // A reference to one of the configs above, not a copy. They are locals of the test
        // declared before the table, so they outlive it; a temporary built inside a row should not
        // be bound here without checking its lifetime.
        const ServiceConfig& config;
        std::vector<Happening> run;
        // Decides whether the same kind of state reads as a loss of power or as the end of the
        // service alone. The command row appears with both values: after a reboot it is event 211
        // with the off-delay's numbers, in the same boot event 202 with the outcome "not ended".
        bool reboot;
        const char* level;
        std::string report;
        // Compared whole, so the order counts. Around the off-delay it is the ending, the last
        // moment alive, the latest moment of the loss, off since, shortest and longest seconds
        // off, the delay and the action. Alive at 12:04:00 gives 12:04:10, 240 and 250. For a
        // shutdown the seconds count from its start, the grace replaces the delay and the outcome
        // comes last. What is not known is an empty string, never a zero.
        std::vector<std::string> fields;
        const char* kept;  // by the first poll after the start, at 1001
    } cases[] = {
        {"stopped as Windows shut down",
         base,
         {{0, "poll 1"}, {5, "stop shutdown"}},
         true,
         "log",
         "the previous run stopped at 2024-05-01T12:00:05.000Z (shutdown)",
         {},
         "keep off - last - alive 1001 previous run stopped, alive at 5"},
        {"power lost during a countdown, before the delay",
         base,
         offUntil(245),
         true,
         "warn 201",
         std::string(kPowerLost) +
             "between 2024-05-01T12:04:00.000Z and 10 s later; the power went 240\u2013250 s "
             "after the ignition went off, before the off-delay of 300 s ran out: the PC's power "
             "supply cuts the power sooner than off_delay_seconds",
         {"power lost before the off-delay", "2024-05-01T12:04:00.000Z", "2024-05-01T12:04:10.000Z",
          "2024-05-01T12:00:00.000Z", "240", "250", "300", "shutdown"},
         "keep off - last - alive 1001 previous run power lost before the off-delay, alive at 240"},
        {"power lost while the action waited for a hold",
         base,
         then({{0, "hold@1 600 a"}}, offUntil(325)),
         true,
         "warn 211",
         std::string(kPowerLost) +
             "between 2024-05-01T12:05:20.000Z and 10 s later; the power went 320\u2013330 s "
             "after the ignition went off, after the off-delay of 300 s had run out, while the "
             "action waited for holds or was under way and no shutdown had begun",
         {"power lost after the off-delay", "2024-05-01T12:05:20.000Z", "2024-05-01T12:05:30.000Z",
          "2024-05-01T12:00:00.000Z", "320", "330", "300", "shutdown"},
         "keep off - last - alive 1001 previous run power lost after the off-delay, alive at 320"},
        {"power lost while a before-action command ran: within its timeout",
         beforeAction,
         offUntil(300),
         true,
         "warn 211",
         std::string(kPowerLost) +
             "between 2024-05-01T12:05:00.000Z and 55 s later; the power went 300\u2013355 s "
             "after the ignition went off, after the off-delay of 300 s had run out, while the "
             "action waited for holds or was under way and no shutdown had begun",
         {"power lost after the off-delay", "2024-05-01T12:05:00.000Z", "2024-05-01T12:05:55.000Z",
          "2024-05-01T12:00:00.000Z", "300", "355", "300", "shutdown"},
         "keep off - last - alive 1001 previous run power lost after the off-delay, alive at 300"},
        {"power lost while the action's command ran: no end to the window",
         command,
         then(offUntil(300), {{300, "announce"}}),
         true,
         "warn 211",
         std::string(kPowerLost) +
             "some time after 2024-05-01T12:05:00.000Z, the last moment it was known to run, "
             "while the action's command ran: it began 300 s after the ignition went off, after "
             "the off-delay of 300 s had run out",
         {"power lost after the off-delay", "2024-05-01T12:05:00.000Z", "",
          "2024-05-01T12:00:00.000Z", "300", "", "300", "command"},
         "keep off - last command at 300 alive 1001 previous run power lost after the off-delay, "
         "alive at 300"},
        {"power lost after a shutdown began",
         base,
         shutdown,
         true,
         "warn 212",
         std::string(kPowerLost) +
             "between 2024-05-01T12:05:40.000Z and 10 s later; the power went before Windows had "
             "stopped the service, 40\u201350 s after the shutdown began (grace 30 s)",
         {"power lost during the shutdown", "2024-05-01T12:05:40.000Z", "2024-05-01T12:05:50.000Z",
          "2024-05-01T12:05:00.000Z", "40", "50", "30", "shutdown", "ok"},
         "keep off - last shutdown at 300 alive 1001 previous run power lost during the shutdown, "
         "alive at 340"},
        {"power lost during a shutdown that a restart resumed",
         base,
         then(shutdown, {{350, "restart"}, {351, "poll 0"}, {361, "poll 0"}}),
         true,
         "warn 212",
         std::string(kPowerLost) +
             "between 2024-05-01T12:06:01.000Z and 10 s later; the power went before Windows had "
             "stopped the service, 61\u201371 s after the shutdown began (grace 30 s)",
         // The run that resumed the shutdown took no action of its own.
         {"power lost during the shutdown", "2024-05-01T12:06:01.000Z", "2024-05-01T12:06:11.000Z",
          "2024-05-01T12:05:00.000Z", "61", "71", "30", "", ""},
         "keep off - last shutdown at 300 alive 1001 previous run power lost during the shutdown, "
         "alive at 361"},
        {"power lost while idle after a shutdown that did not happen",
         base,
         then(shutdown, {{700, "restart"}, {701, "poll 1"}, {705, "poll 1"}}),
         true,
         "warn 213",
         std::string(kPowerLost) +
             "some time after 2024-05-01T12:11:41.000Z, the last moment it was known to run",
         {"power lost while idle", "2024-05-01T12:11:41.000Z", "2024-05-01T12:16:40.000Z", "", ""},
         "keep off - last shutdown at 300 alive 1001 previous run power lost while idle, alive at "
         "701"},
        {"power lost while nothing ran: only after alive_at, before this boot",
         base,
         {{0, "poll 1"}, {7, "poll 1"}},
         true,
         "warn 213",
         std::string(kPowerLost) +
             "some time after 2024-05-01T12:00:00.000Z, the last moment it was known to run",
         {"power lost while idle", "2024-05-01T12:00:00.000Z", "2024-05-01T12:16:40.000Z", "", ""},
         "keep off - last - alive 1001 previous run power lost while idle, alive at 0"},
        {"power lost while idle in the run after a shutdown: not during that shutdown",
         base,
         {{0, "poll 0"},
          {300, "poll 0"},
          {300, "announce"},
          {300, "done"},
          {301, "stop shutdown"},
          {400, "reboot"},
          {401, "poll 1"}},
         true,
         "warn 213",
         std::string(kPowerLost) +
             "some time after 2024-05-01T12:06:41.000Z, the last moment it was known to run",
         {"power lost while idle", "2024-05-01T12:06:41.000Z", "2024-05-01T12:16:40.000Z", "", ""},
         "keep off - last shutdown at 300 alive 1001 previous run power lost while idle, alive at "
         "401"},
        {"power lost while asleep after the action: idle, with the action taken",
         sleep,
         then(offUntil(300), {{300, "announce"}}),
         true,
         "warn 213",
         std::string(kPowerLost) +
             "some time after 2024-05-01T12:05:00.000Z, the last moment it was known to run",
         {"power lost while idle", "2024-05-01T12:05:00.000Z", "2024-05-01T12:16:40.000Z", "sleep",
          "ok"},
         "keep off - last sleep at 300 alive 1001 previous run power lost while idle, alive at "
         "300"},
        {"the service ended in this boot (a crash)",
         base,
         {{0, "poll 1"}, {7, "poll 1"}},
         false,
         "warn 202",
         "the previous run ended without a stop in this boot of the system: the service itself "
         "ended, after 2024-05-01T12:00:00.000Z, the last moment it was known to run",
         {"service ended", "2024-05-01T12:00:00.000Z", "", ""},
         "keep off - last - alive 1001 previous run service ended, alive at 0"},
        {"the service ended while the action's command ran",
         command,
         then(offUntil(300), {{300, "announce"}}),
         false,
         "warn 202",
         "the previous run ended without a stop in this boot of the system: the service itself "
         "ended, after 2024-05-01T12:05:00.000Z, the last moment it was known to run",
         {"service ended", "2024-05-01T12:05:00.000Z", "command", "not ended"},
         "keep off - last command at 300 alive 1001 previous run service ended, alive at 300"},
    };
    for (const auto& c : cases) {
        // A new engine with a state of its own for every row, so no row's history of runs can leak
        // into the next one's report.
        EngineRun run(c.config, "");
        // The steps returned are dropped on purpose. Except for a row with a stop in it, the run
        // simply breaks off after its last input, which is how a crash or a loss of power looks to
        // the state.
        for (const Happening& happening : c.run) run.Do(happening.t, happening.input);
        // Moment 1000 lies after every row's last input and more than 5 minutes after the
        // shutdowns at 300, so none of them is still taken to be under way when the new run
        // starts.
        const std::vector<std::string> said = run.Do(1000, c.reboot ? "reboot" : "restart");
        // front() on an empty vector is undefined, so this has to be an assertion that ends the
        // test. It ends the whole loop with it: rows after a failing one are not run, while a
        // failed EXPECT lets them go on.
        ASSERT_FALSE(said.empty()) << c.name;
        EXPECT_EQ(said.front(), std::string(c.level) + " " + c.report) << c.name;
        // The strings from Do hold the level, the ID and the text but not the event's fields, so
        // these are read from the steps of the engine itself. This has to come before the poll at
        // 1001: a start keeps no state, the first poll does, and until then the state still
        // describes the run that ended. std::get throws if the first step is not a LogLine.
        const EngineSteps steps = run.engine().Start();
        ASSERT_FALSE(steps.empty()) << c.name;
        EXPECT_EQ(std::get<LogLine>(steps.front()).fields, c.fields) << c.name;
        // Held by value, because the parsed document is a temporary that is gone at the end of
        // this statement and a reference into it would dangle.
        nlohmann::json lastRun = nlohmann::json::parse(run.engine().Hello())["last_run"];
        // A clean stop is a plain log line without an ID or fields, so its ending cannot be taken
        // from the row's list and is named here. For the other rows the first field and the
        // hello's ending must be the same word. A missing key reads as null in this kind of access
        // and fails the comparison.
        EXPECT_EQ(lastRun["ending"], c.fields.empty() ? "stopped" : c.fields.front()) << c.name;
        EXPECT_EQ(lastRun["report"], c.report) << c.name;
        // The vehicle is polled as on, so that no countdown starts and each kept line begins with
        // "off -". A poll of 0 would add an off moment of 1001 and mix the new run into what the
        // row says about the last one.
        const std::vector<std::string> polled = run.Do(1001, "poll 1");
        // rfind with position 0 can match only at the very start, so a log text that merely
        // contains the word is passed over. The first such step is taken.
        const auto kept = std::find_if(polled.begin(), polled.end(), [](const std::string& step) {
            return step.rfind("keep ", 0) == 0;
        });
        // Must stand before the comparison, as the end iterator may not be dereferenced.
        ASSERT_NE(kept, polled.end()) << c.name;
        EXPECT_EQ(*kept, c.kept) << c.name;
    }
}

// What the state keeps of each run: when it began and was last alive, how it
// ended, and the action it took with the action's outcome.
TEST(ServiceEngine, EachRunKeepsItsTimesAndItsAction) {
    // Hibernate is used because it can fail and be followed by another action, which makes the
    // action the run took differ from the shutdown it ended in.
    ServiceConfig config = Config(10, ServiceAction::Hibernate);
    EngineRun run(config, "");
    run.Do(0, "poll 0");
    run.Do(10, "poll 0");
    run.Do(10, "announce");
    run.Do(10, "done failed");  // the fallback shutdown follows
    // The fallback goes through the same announce and done as the first action. Without the second
    // done the shutdown would not count as begun, and the loss could not be told as one during the
    // shutdown.
    run.Do(10, "announce");
    run.Do(10, "done");
    // Moves alive_at from 10 to 20, so that it differs from the shutdown's time and the report can
    // show 10–20 s instead of a window starting at 0.
    run.Do(20, "poll 0");
    run.Do(30, "reboot");
    run.Do(31, "poll 1");
    nlohmann::json kept = nlohmann::json::parse(run.kept());
    // The new run's start is the moment of its first poll, 31, and not that of the reboot at 30.
    // The poll is also what writes the state, so without it the kept JSON would still be the one
    // of the run before.
    EXPECT_EQ(kept["started_at"], "2024-05-01T12:00:31.000Z");
    EXPECT_EQ(
        kept["runs"],
        nlohmann::json::parse(
            R"json([{"started_at": "2024-05-01T12:00:00.000Z",)json"
            R"json( "alive_at": "2024-05-01T12:00:20.000Z", "stopped": null,)json"
            R"json( "ending": "power lost during the shutdown",)json"
            R"json( "power_lost_before": "2024-05-01T12:00:30.000Z", "off_since": null,)json"
            R"json( "shutdown_at": "2024-05-01T12:00:10.000Z",)json"
            R"json( "action": {"action": "hibernate", "time": "2024-05-01T12:00:10.000Z",)json"
            R"json(  "dry_run": false, "outcome": "fallback"},)json"
            R"json( "report": "the previous run ended without a stop before this boot: the PC)json"
            R"json( lost power (or Windows did not shut down) between 2024-05-01T12:00:20.000Z)json"
            R"json( and 10 s later; the power went before Windows had stopped the service,)json"
            R"json( 10\u201320 s after the shutdown began (grace 0 s)"}])json"))
        << run.kept();
    // The last run is kept twice, alone and at the head of the list, and the two must not drift
    // apart.
    EXPECT_EQ(kept["last_run"], kept["runs"][0]);
}

// Every start keeps how the run before it ended, newest first: of twelve runs,
// each ending in its turn as stopped, as the service ending in the same boot,
// and as power lost while idle, the last ten stay, in their order.
TEST(ServiceEngine, TheHistoryKeepsTheLastTenRunsOverRestarts) {
    EngineRun run(Config(300), "");
    // Thirteen passes for twelve ended runs: each pass polls first, which stores the run ended by
    // the pass before, so one more poll is needed to see the twelfth. The vehicle is polled as on
    // throughout, so no countdown or action ever colours an ending.
    for (int i = 0; i <= 12; ++i) {
        // The first poll of each run keeps the runs before it.
        const double t = 100.0 * i;
        run.Do(t, "poll 1");
        nlohmann::json runs = nlohmann::json::parse(run.kept())["runs"];
        // The list grows by one with each start until the limit and then stays there: 3 entries at
        // i = 3, and the limit's worth at 11 and 12. The template argument is spelled out because
        // i is an int. It is an assertion since the next check reads element 0.
        ASSERT_EQ(runs.size(), std::min<size_t>(i, kRunsKept)) << run.kept();
        // The first pass has no run before it, so there is no element to look at.
        if (i > 0) {
            // The run before was started at t - 98 but first polled at t - 100 + 0 of its own
            // pass, and it is this poll that its started_at must show.
            EXPECT_EQ(runs[0]["started_at"], Utc(t - 100)) << run.kept();
        }
        // Leaves the run of 1200 alive: it must not appear in its own list of ended runs.
        if (i == 12) break;
        // Only every third run gets a stop, one second after its poll. The stop also refreshes the
        // last moment alive, so the run started at 900 is alive until 901, while the others stay
        // at the moment of their only poll.
        if (i % 3 == 0) run.Do(t + 1, "stop");
        // Together with the stop this gives the cycle of endings: i = 9 is stopped and restarted,
        // i = 10 restarted without a stop and so "service ended", i = 11 rebooted without a stop
        // and so "power lost while idle".
        run.Do(t + 2, i % 3 == 2 ? "reboot" : "restart");
    }
    // Written out by hand instead of computed with the loop's own remainders, so an error there
    // cannot hide itself. The runs begun at 0 and 100 are missing, as the two oldest of twelve
    // fall out.
    const struct {
        double startedAt;
        double aliveAt;
        const char* ending;
    } newestFirst[] = {
        {1100, 1100, "power lost while idle"}, {1000, 1000, "service ended"}, {900, 901, "stopped"},
        {800, 800, "power lost while idle"},   {700, 700, "service ended"},   {600, 601, "stopped"},
        {500, 500, "power lost while idle"},   {400, 400, "service ended"},   {300, 301, "stopped"},
        {200, 200, "power lost while idle"},
    };
    nlohmann::json runs = nlohmann::json::parse(run.kept())["runs"];
    // Pins the limit to the ten rows above whatever kRunsKept says, and keeps the index of the
    // loop below inside the table.
    ASSERT_EQ(runs.size(), std::size(newestFirst)) << run.kept();
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i]["started_at"], Utc(newestFirst[i].startedAt)) << i;
        EXPECT_EQ(runs[i]["alive_at"], Utc(newestFirst[i].aliveAt)) << i;
        // A list stored oldest first, or one that drops the newest run instead of the oldest,
        // would fail on the times; a wrong reading of one kind of ending fails here, in each third
        // row.
        EXPECT_EQ(runs[i]["ending"], newestFirst[i].ending) << i;
    }
}

}  // namespace
}  // namespace qvignition::service::timeline
