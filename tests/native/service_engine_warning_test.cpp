// The warning before the action in the user sessions, the answers to it, and
// a yes that postpones the action as a hold.
#include <gtest/gtest.h>

#include "tests/native/engine_timeline.h"

namespace qvignition::service::timeline {
namespace {

ServiceConfig WarnConfig(int delay, int warn, int postpone) {
    ServiceConfig config = Config(delay);
    config.warnSeconds = warn;
    config.postponeMinutes = postpone;
    return config;
}

// The countdown of WarnConfig(60, 30, 10) and its warning at 30, with the offer
// to postpone.
const std::vector<Step> kWarnedWithTheOffer = {
    CountdownStarts(),
    {30,
     "poll 0",
     {"log countdown: *", "pipe countdown *",
      "info 113 warning: shutdown at 2024-05-01T12:01:00.000Z in 30 s, shown in every active user "
      "session with the offer to postpone it by 10 minutes",
      "pipe warning seconds_left=30 shutdown_at=60 | 0 off armed [counting down] shutdown_at=60 "
      "budget_until=1860 warned_at=30",
      "warn sessions of shutdown at 60 for 30 s, postpone 600 s",
      "keep off 0 last - warned 30 alive 30"}}};

TEST(ServiceEngine, TheWarningAndAPostponement) {
    const Timeline timelines[] = {
        {"warn_seconds before the action, once per countdown",
         [] {
             ServiceConfig config = WarnConfig(100, 30, 0);
             config.pollIntervalMs = 1000;
             return config;
         }(),
         {{0,
           "poll 0",
           {"log *", "pipe *", "info 106 *",
            "pipe countdown seconds_left=100 shutdown_at=100 | 0 off armed [counting down] "
            "shutdown_at=100 budget_until=1900",
            "keep off 0 last - alive 0"}},
          {69.5,
           "poll 0",
           {"log countdown: action shutdown in 31 s",
            "pipe countdown seconds_left=31 shutdown_at=100 | 0 off armed [counting down] "
            "shutdown_at=100 budget_until=1900",
            "keep off 0 last - alive 69.5"}},
          {69.5, "wait", {"wait 500"}},  // woken for the warning's moment
          {70,
           "poll 0",
           {"log countdown: action shutdown in 30 s", "pipe countdown *",
            "info 113 warning: shutdown at 2024-05-01T12:01:40.000Z in 30 s, shown in every active "
            "user session",
            "pipe warning seconds_left=30 shutdown_at=100 | 0 off armed [counting down] "
            "shutdown_at=100 budget_until=1900 warned_at=70",
            "warn sessions of shutdown at 100 for 30 s, postpone 0 s",
            "keep off 0 last - warned 70 alive 70"}},
          {70.2, "answer shown", {"log warning shown in session 1 (PC\\driver)"}},
          {80,
           "poll 0",
           {"log countdown: action shutdown in 20 s",
            "pipe countdown seconds_left=20 shutdown_at=100 | 0 off armed [counting down] "
            "shutdown_at=100 budget_until=1900 warned_at=70",
            "keep off 0 last - warned 70 alive 80"}},
          {100,
           "poll 0",
           {"info 109 action shutdown: the vehicle has been off for 100 s",
            "pipe action action=shutdown dry_run=false | 0 off disarmed [acting]",
            "keep off 0 last - warned 70 alive 100", "call shutdown after 100"}}}},
        {"less left than warn_seconds: at once; a new countdown warns again",
         WarnConfig(20, 30, 0),
         {{0,
           "poll 0",
           {"log *", "pipe *", "info 106 *", "pipe countdown *",
            "info 113 warning: shutdown at 2024-05-01T12:00:20.000Z in 20 s, shown in every active "
            "user session",
            "pipe warning seconds_left=20 shutdown_at=20 | 0 off armed [counting down] "
            "shutdown_at=20 budget_until=1820 warned_at=0",
            "warn sessions of shutdown at 20 for 30 s, postpone 0 s",
            "keep off 0 last - warned 0 alive 0"}},
          {0.5,
           "answer listed 0",
           {"log warning: no user session is active to show it in",
            "pipe - | 0 off armed [counting down] shutdown_at=20 budget_until=1820 warned_at=0 "
            "warned_sessions=0"}},
          {1,
           "poll 1",
           {"log *", "pipe *", "info 107 countdown cancelled: the vehicle is on again",
            "pipe cancelled | 1 on armed [idle]", "keep off - last - alive 1"}},
          {2,
           "poll 0",
           {"log *", "pipe *", "info 106 *", "pipe countdown *",
            "info 113 warning: shutdown at 2024-05-01T12:00:22.000Z in 20 s, shown in every active "
            "user session",
            "pipe warning seconds_left=20 shutdown_at=22 | 0 off armed [counting down] "
            "shutdown_at=22 budget_until=1822 warned_at=2",
            "warn sessions of shutdown at 22 for 30 s, postpone 0 s",
            "keep off 2 last - warned 2 alive 2"}}}},
        {"a yes postpones as a hold by the session's user, within the budget",
         WarnConfig(60, 30, 10),
         Then(kWarnedWithTheOffer,
              {{40,
                "answer yes",
                {"info 114 warning: session 1 (PC\\driver) answered yes: postponed by 10 minutes",
                 "info 111 hold 1 by PC\\driver: \"postponed at the warning\" until "
                 "2024-05-01T12:10:40.000Z",
                 "pipe hold id=1 reason=postponed at the warning by=PC\\driver until=640 | 0 off "
                 "armed [counting down] shutdown_at=60 budget_until=1860 warned_at=30 holds=1"}},
               {50, "close@0", {}},  // a session's hold has no control connection to close
               {60,
                "poll 0",
                {"info 108 the off-delay has run out, and the action waits for 1 hold (\"postponed "
                 "at the warning\" by PC\\driver), until 2024-05-01T12:31:00.000Z at the latest",
                 "pipe held reasons=[\"postponed at the warning\"] until=1860 | 0 off armed "
                 "[waiting for holds] shutdown_at=60 budget_until=1860 warned_at=30 holds=1",
                 "keep off 0 last - budget 1860 waiting warned 30 alive 60"}},
               // Still pending while the action waits.
               {61,
                "hello",
                {"hello 0 off armed [waiting for holds] shutdown_at=60 budget_until=1860 "
                 "warned_at=30 holds=1"}},
               {640,
                "poll 0",
                {"info 112 hold 1 (\"postponed at the warning\") ended: expired",
                 "pipe released id=1 why=expired | 0 off armed [waiting for holds] shutdown_at=60 "
                 "budget_until=1860 warned_at=30",
                 "log no hold is active any more: the action follows",
                 "info 109 action shutdown: the vehicle has been off for 640 s",
                 "pipe action action=shutdown dry_run=false | 0 off disarmed [acting]",
                 "keep off 0 last - budget 1860 warned 30 alive 640", "call shutdown after 640"}},
               {641,
                "answer yes",
                {"info 114 warning: session 1 (PC\\driver) answered yes: too late, no countdown "
                 "runs any more"}}})},
        {"a yes while the action waits for a hold postpones it too", WarnConfig(60, 30, 10),
         Then(kWarnedWithTheOffer,
              {{31, "hold@1 600 upload", {"reply *", "info 111 *", "pipe hold *"}},
               {60, "poll 0", {"info 108 *", "pipe held *", "keep *"}},
               {61,
                "answer yes",
                {"info 114 warning: session 1 (PC\\driver) answered yes: postponed by 10 minutes",
                 "info 111 hold 2 by PC\\driver: \"postponed at the warning\" until "
                 "2024-05-01T12:11:01.000Z",
                 "pipe hold *"}}})},
        {"answers that postpone nothing", WarnConfig(60, 30, 10),
         Then(
             kWarnedWithTheOffer,
             {{31, "answer no", {"log warning: session 1 (PC\\driver) answered no: not postponed"}},
              {32,
               "answer timeout",
               {"log warning: session 1 (PC\\driver) did not answer within 30 s"}},
              {33,
               "answer unreachable",
               {"warn 210 warning: it could not be shown in session 1 (PC\\driver): the session is "
                "gone"}},
              {34,
               "poll 1",
               {"log *", "pipe *", "info 107 countdown cancelled: the vehicle is on again",
                "pipe cancelled | 1 on armed [idle]", "keep off - last - alive 34"}},
              {35,
               "answer yes",
               {"info 114 warning: session 1 (PC\\driver) answered yes: too late, no countdown "
                "runs any more"}}})},
    };
    for (const Timeline& timeline : timelines) Replay(timeline);
}

// The offer never asks for more than the holds' budget gives, and goes only to
// those who may hold.
TEST(ServiceEngine, TheOfferToPostponeIsTrue) {
    ServiceConfig capped = WarnConfig(60, 30, 240);
    capped.maxHoldSeconds = 90;
    ServiceConfig byAdministrators = WarnConfig(60, 30, 10);
    byAdministrators.holdBy = HoldBy::Administrators;
    const Timeline timelines[] = {
        {"postpone_minutes beyond max_hold_seconds: the offer and the hold are the budget's",
         capped,
         {CountdownStarts(),
          {30,
           "poll 0",
           {"log countdown: *", "pipe countdown *",
            "info 113 warning: shutdown at 2024-05-01T12:01:00.000Z in 30 s, shown in every "
            "active user session with the offer to postpone it by 90 seconds, the most that "
            "max_hold_seconds allows",
            "pipe warning *", "warn sessions of shutdown at 60 for 30 s, postpone 90 s capped",
            "keep off 0 last - warned 30 alive 30"}},
          {40,
           "answer yes",
           {"info 114 warning: session 1 (PC\\driver) answered yes: postponed by 90 seconds",
            "info 111 hold 1 by PC\\driver: \"postponed at the warning\" until "
            "2024-05-01T12:02:10.000Z",
            "pipe hold id=1 reason=postponed at the warning by=PC\\driver until=130 | 0 off "
            "armed [counting down] shutdown_at=60 budget_until=150 warned_at=30 holds=1"}}}},
        {"hold_by administrators: asked of administrators only, and another's yes holds nothing",
         byAdministrators,
         {CountdownStarts(),
          {30,
           "poll 0",
           {"log countdown: *", "pipe countdown *", "info 113 *", "pipe warning *",
            "warn sessions of shutdown at 60 for 30 s, postpone 600 s by administrators",
            "keep off 0 last - warned 30 alive 30"}},
          {40,
           "answer yes",
           {"info 114 warning: session 1 (PC\\driver) answered yes: not postponed: only "
            "administrators may hold (hold_by \"administrators\")"}},
          {41,
           "answer yes admin",
           {"info 114 warning: session 1 (PC\\driver) answered yes: postponed by 10 minutes",
            "info 111 hold 1 *", "pipe hold *"}}}},
    };
    for (const Timeline& timeline : timelines) Replay(timeline);
}

// The hello tells a warning, with the sessions it is shown in, while the action
// it warned of is still to come: during the countdown and during the wait for
// holds that follows it.
TEST(ServiceEngine, TheHelloTellsAPendingWarning) {
    const Timeline timelines[] = {
        {"cancelled with its countdown",
         WarnConfig(60, 30, 0),
         {{0, "poll 0", {"log *", "pipe *", "info 106 *", "pipe countdown *", "keep *"}},
          {0, "hello", {"hello 0 off armed [counting down] shutdown_at=60 budget_until=1860"}},
          {30,
           "poll 0",
           {"log countdown: *", "pipe countdown *", "info 113 *", "pipe warning *",
            "warn sessions *", "keep *"}},
          {30,
           "hello",
           {"hello 0 off armed [counting down] shutdown_at=60 budget_until=1860 warned_at=30"}},
          {31,
           "poll 1",
           {"log *", "pipe *", "info 107 *", "pipe cancelled | 1 on armed [idle]", "keep *"}},
          {31, "hello", {"hello 1 on armed [idle]"}}}},
        {"pending while the action waits for holds, over once it begins",
         [] {
             ServiceConfig config = WarnConfig(60, 30, 0);
             config.maxHoldSeconds = 100;
             return config;
         }(),
         {{0, "poll 0", {"log *", "pipe *", "info 106 *", "pipe countdown *", "keep *"}},
          {1, "hold@1 600 a", {"reply *", "info 111 *", "pipe hold *"}},
          {30,
           "poll 0",
           {"log countdown: *", "pipe countdown *", "info 113 *", "pipe warning *",
            "warn sessions *", "keep *"}},
          {30.1,
           "answer listed 2",
           {"pipe - | 0 off armed [counting down] shutdown_at=60 budget_until=160 warned_at=30 "
            "warned_sessions=2 holds=1"}},
          {60,
           "poll 0",
           {"info 108 *",
            "pipe held reasons=[\"a\"] until=160 | 0 off armed [waiting for holds] shutdown_at=60 "
            "budget_until=160 warned_at=30 warned_sessions=2 holds=1",
            "keep *"}},
          {70,
           "hello",
           {"hello 0 off armed [waiting for holds] shutdown_at=60 budget_until=160 warned_at=30 "
            "warned_sessions=2 holds=1"}},
          {70,
           "release@1 1",
           {"reply *", "info 112 *",
            "pipe released id=1 why=released | 0 off armed [waiting for holds] shutdown_at=60 "
            "budget_until=160 warned_at=30 warned_sessions=2",
            "log *", "info 109 *",
            "pipe action action=shutdown dry_run=false | 0 off disarmed [acting]", "keep *",
            "call shutdown after 70"}},
          {70, "hello", {"hello 0 off disarmed [acting]"}},
          // The action is under way: a session fewer changes nothing the hello tells.
          {70.1, "answer unreachable", {"warn 210 *"}}}},
    };
    for (const Timeline& timeline : timelines) Replay(timeline);
}

// The warning's record holds the sessions it was shown in, as the program
// tells: those it went to, less those it could not be shown in. The hello
// tells the count while the warning is pending; a new warning starts unknown.
TEST(ServiceEngine, TheWarningKeepsTheSessionsItWasShownIn) {
    const Timeline timelines[] = {
        {"listed, then one not reachable; a new countdown's warning counts anew",
         WarnConfig(60, 30, 0),
         {CountdownStarts(),
          {30,
           "poll 0",
           {"log countdown: *", "pipe countdown *", "info 113 *",
            "pipe warning seconds_left=30 shutdown_at=60 | 0 off armed [counting down] "
            "shutdown_at=60 budget_until=1860 warned_at=30",
            "warn sessions *", "keep *"}},
          {30.1,
           "answer listed 3",
           {"pipe - | 0 off armed [counting down] shutdown_at=60 budget_until=1860 warned_at=30 "
            "warned_sessions=3"}},
          {30.2, "answer shown", {"log warning shown in session 1 (PC\\driver)"}},
          {30.3,
           "answer unreachable",
           {"warn 210 warning: it could not be shown in session 1 (PC\\driver): the session is "
            "gone",
            "pipe - | 0 off armed [counting down] shutdown_at=60 budget_until=1860 warned_at=30 "
            "warned_sessions=2"}},
          {31,
           "hello",
           {"hello 0 off armed [counting down] shutdown_at=60 budget_until=1860 warned_at=30 "
            "warned_sessions=2"}},
          {32,
           "poll 1",
           {"log *", "pipe *", "info 107 *", "pipe cancelled | 1 on armed [idle]", "keep *"}},
          {33, "poll 0", {"log *", "pipe *", "info 106 *", "pipe countdown *", "keep *"}},
          {63,
           "poll 0",
           {"log countdown: *", "pipe countdown *", "info 113 *",
            "pipe warning seconds_left=30 shutdown_at=93 | 0 off armed [counting down] "
            "shutdown_at=93 budget_until=1893 warned_at=63",
            "warn sessions *", "keep *"}},
          {63.1,
           "answer listed 1",
           {"pipe - | 0 off armed [counting down] shutdown_at=93 budget_until=1893 warned_at=63 "
            "warned_sessions=1"}},
          {63.2,
           "answer unreachable",
           {"warn 210 *",
            "pipe - | 0 off armed [counting down] shutdown_at=93 budget_until=1893 warned_at=63 "
            "warned_sessions=0"}},
          // None left to take one off.
          {63.3, "answer unreachable", {"warn 210 *"}},
          {64,
           "hello",
           {"hello 0 off armed [counting down] shutdown_at=93 budget_until=1893 warned_at=63 "
            "warned_sessions=0"}}}},
    };
    for (const Timeline& timeline : timelines) Replay(timeline);
}

// A yes to postpone while the most holds are active holds nothing, and says so.
TEST(ServiceEngine, AYesToPostponeBeyondTheMostHoldsSaysItHoldsNothing) {
    EngineRun run(WarnConfig(60, 30, 10), "");
    run.Do(0, "poll 0");
    run.Do(1, "connect@1 PC\\operator admin");  // beyond the most holds of one user
    for (size_t hold = 0; hold < kMostHolds; ++hold) run.Do(1, "hold@1 600 work");
    EXPECT_EQ(run.Do(31, "answer yes"),
              std::vector<std::string>{"info 114 warning: session 1 (PC\\driver) answered yes: not "
                                       "postponed: at most 64 holds may be active at once"});
}

}  // namespace
}  // namespace qvignition::service::timeline
