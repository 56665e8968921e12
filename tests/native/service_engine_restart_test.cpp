// The engine started again on the state a run kept: whether it arms, how it
// tells the way the last run ended, and that it passes that on in the state.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "tests/native/engine_timeline.h"

namespace qvignition::service::timeline {
namespace {

// The action's command under way, called at 10 and not ended: a crash or a
// power cut follows.
const std::vector<Step> kCommandRunning = {
    CountdownStarts(),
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
    {10, "done", {"pipe acted action=shutdown outcome=ok *"}}};

// The state at the start of each row was kept by a run that ended at once
// (a crash, a stop, a shutdown): the boot it ended in decides whether it arms.
TEST(ServiceEngine, ARestartAfterAnActionInTheSameBootAndAfterAReboot) {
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
                 "pipe countdown *",
                 "keep off 1002 last command at 10 alive 1002 previous run service ended, alive at "
                 "10"}}})},
        {"a crash during the action's command, then a reboot: armed, a full delay again",
         Config(10, ServiceAction::Command),
         Then(kCommandRunning,
              {{60,
                "reboot",
                {"warn 201 the previous run ended without a stop before this boot: the PC lost "
                 "power (or Windows did not shut down) some time after 2024-05-01T12:00:10.000Z, "
                 "the last moment it was known to run"}},
               {80,
                "poll 0",
                {"log input 0: off",
                 "pipe input index=0 state=off | 0 off armed [counting down] shutdown_at=90 "
                 "budget_until=1890 last_run=power lost",
                 "info 106 vehicle off: countdown started, action command \"act.cmd\" at "
                 "2024-05-01T12:01:30.000Z in 10 s",
                 "pipe countdown seconds_left=10 shutdown_at=90 | 0 off armed [counting down] "
                 "shutdown_at=90 budget_until=1890 last_run=power lost",
                 "keep off 80 last command at 10 alive 80 previous run power lost, alive at 10"}},
               {89,
                "poll 0",
                {"log countdown: action command \"act.cmd\" in 1 s",
                 "pipe countdown seconds_left=1 shutdown_at=90 *"}},
               {90,
                "poll 0",
                {"info 109 action command \"act.cmd\": the vehicle has been off for 10 s",
                 "pipe action *",
                 "keep off 80 last command at 10 alive 90 previous run power lost, alive at 10",
                 "call command after 10"}}})},
        {"a shutdown, then a reboot with the ignition still off: it shuts down again", Config(10),
         Then(
             kShutDownAt10,
             {{100,
               "reboot",
               {"warn 201 the previous run ended without a stop before this boot: the PC lost "
                "power (or Windows did not shut down) between 2024-05-01T12:00:10.000Z and 10 s "
                "later; the power went before Windows had stopped the service, 0–10 s after the "
                "shutdown began (grace 0 s)"}},
              {130,
               "poll 0",
               {"log *",
                "pipe input index=0 state=off | 0 off armed [counting down] shutdown_at=140 "
                "budget_until=1940 last_run=power lost",
                "info 106 vehicle off: countdown started, action shutdown at "
                "2024-05-01T12:02:20.000Z in 10 s",
                "pipe countdown *",
                "keep off 130 last shutdown at 10 alive 130 previous run power lost, alive at 10"}},
              {140,
               "poll 0",
               {"info 109 *", "pipe action *",
                "keep off 130 last shutdown at 10 alive 140 previous run power lost, alive at 10",
                "call shutdown after 10"}}})},
        {"a stop after an action, restarted in the same boot: armed once the vehicle was on",
         Config(10),
         Then(kShutDownAt10,
              {{11,
                "stop",
                {"keep off - last shutdown at 10 stopped stop alive 11",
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
                 "pipe input index=0 state=on | 1 on armed [idle] last_run=stopped",
                 "keep off - last shutdown at 10 alive 13 previous run stopped, alive at 11"}},
               {14,
                "poll 0",
                {"log *", "pipe *",
                 "info 106 vehicle off: countdown started, action shutdown at "
                 "2024-05-01T12:00:24.000Z in 10 s",
                 "pipe countdown *",
                 "keep off 14 last shutdown at 10 alive 14 previous run stopped, alive at 11"}}})},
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
    for (const Timeline& timeline : timelines) Replay(timeline);
}

// Each row's first run ends as it says; the next start tells how, in words,
// the hello carries it, and so does every state kept from then on.
TEST(ServiceEngine, TheLastRunsReportForEachEnding) {
    ServiceConfig config = Config(300);
    config.graceSeconds = 30;
    struct Happening {
        double t;
        const char* input;
    };
    std::vector<Happening> countdown;
    for (int t = 0; t <= 245; t += 5) countdown.push_back({double(t), "poll 0"});
    std::vector<Happening> waiting{{0, "hold@1 600 a"}};
    for (int t = 0; t <= 325; t += 5) waiting.push_back({double(t), "poll 0"});
    const struct {
        const char* name;
        std::vector<Happening> run;
        bool reboot;
        const char* level;
        const char* report;
        const char* ending;
        const char* kept;  // by the first poll after the start, at 1001
    } cases[] = {
        {"stopped as Windows shut down",
         {{0, "poll 1"}, {5, "stop shutdown"}},
         true,
         "log",
         "the previous run stopped at 2024-05-01T12:00:05.000Z (shutdown)",
         "stopped",
         "keep off - last - alive 1001 previous run stopped, alive at 5"},
        {"power lost during a countdown, before the delay", countdown, true, "warn 201",
         "the previous run ended without a stop before this boot: the PC lost power (or Windows "
         "did not shut down) between 2024-05-01T12:04:00.000Z and 10 s later; the power went "
         "240\u2013250 s after the ignition went off, before the off-delay of 300 s ran out: the "
         "PC's power supply cuts the power sooner than off_delay_seconds",
         "power lost", "keep off - last - alive 1001 previous run power lost, alive at 240"},
        {"power lost after a shutdown began",
         {{0, "poll 0"},
          {300, "poll 0"},
          {300, "announce"},
          {300, "done"},
          {310, "poll 0"},
          {320, "poll 0"},
          {330, "poll 0"},
          {340, "poll 0"},
          {345, "poll 0"}},
         true,
         "warn 201",
         "the previous run ended without a stop before this boot: the PC lost power (or Windows "
         "did not shut down) between 2024-05-01T12:05:40.000Z and 10 s later; the power went "
         "before Windows had stopped the service, 40\u201350 s after the shutdown began (grace 30 "
         "s)",
         "power lost",
         "keep off - last shutdown at 300 alive 1001 previous run power lost, alive at 340"},
        {"power lost while the action waited for a hold", waiting, true, "warn 201",
         "the previous run ended without a stop before this boot: the PC lost power (or Windows "
         "did not shut down) between 2024-05-01T12:05:20.000Z and 10 s later; the power went "
         "320\u2013330 s after the ignition went off, after the off-delay of 300 s had run out, "
         "while the action waited",
         "power lost", "keep off - last - alive 1001 previous run power lost, alive at 320"},
        {"the service ended in this boot (a crash)",
         {{0, "poll 1"}, {7, "poll 1"}},
         false,
         "warn 202",
         "the previous run ended without a stop in this boot of the system: the service itself "
         "ended, after 2024-05-01T12:00:00.000Z, the last moment it was known to run",
         "service ended",
         "keep off - last - alive 1001 previous run service ended, alive at 0"},
    };
    for (const auto& c : cases) {
        EngineRun run(config, "");
        for (const Happening& happening : c.run) run.Do(happening.t, happening.input);
        const std::vector<std::string> said = run.Do(1000, c.reboot ? "reboot" : "restart");
        ASSERT_FALSE(said.empty()) << c.name;
        EXPECT_EQ(said.front(), std::string(c.level) + " " + c.report) << c.name;
        const nlohmann::json lastRun = nlohmann::json::parse(run.engine().Hello())["last_run"];
        EXPECT_EQ(lastRun["ending"], c.ending) << c.name;
        EXPECT_EQ(lastRun["report"], c.report) << c.name;
        const std::vector<std::string> polled = run.Do(1001, "poll 1");
        const auto kept = std::find_if(polled.begin(), polled.end(), [](const std::string& step) {
            return step.rfind("keep ", 0) == 0;
        });
        ASSERT_NE(kept, polled.end()) << c.name;
        EXPECT_EQ(*kept, c.kept) << c.name;
    }
}

}  // namespace
}  // namespace qvignition::service::timeline
