// The off-delay rule that the service and `watch --off-delay` share, as tables
// of timed polls on a made-up clock: the events of each poll, from the first
// reading to the action.
#include "tools/common/ignition_monitor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/common/input_states.h"

namespace qvignition::tools {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Feeds timed polls to an IgnitionMonitor and checks what it reports at each one. Most tests are
// tables: Replay builds one monitor per Timeline, passes its polls to Observe in order, and
// compares the events, turned to text by Describe, with the text in the table. The monitor carries
// its state from poll to poll, so the polls of a timeline cannot be reordered or dropped alone.
// The last two tests call the monitor directly, to look at the typed events and at the state it
// exposes. Times in tables and in the described events are seconds from this moment.
const TimePoint kStart{seconds(1714564800)};  // 2024-05-01T12:00:00Z

// Rounds to the nearest millisecond instead of cutting off, so that a product such as poll * 0.2,
// which a double may hold slightly too low, still lands on the intended millisecond. Negative
// values give moments before kStart: -200.5 is 200500 ms earlier.
TimePoint At(double secondsFromStart) {
    return kStart + milliseconds(std::llround(secondsFromStart * 1000));
}

// A moment as seconds from kStart: "300", "-0.5".
std::string Seconds(TimePoint moment) {
    // Dividing by 1000.0 keeps the fraction, so 99500 ms gives 99.5; an integer divisor would give
    // 99.
    const double value = std::chrono::duration_cast<milliseconds>(moment - kStart).count() / 1000.0;
    std::string text = std::to_string(value);
    // std::to_string writes six decimals. "99.500000" becomes "99.5", and "300.000000" becomes
    // "300.", where the point has kept the zeros of 300 from being erased and is then removed
    // itself.
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    return text;
}

using test::InputStatesOf;

// Also names the vehicle state of a cancelled countdown, so inputs and vehicle read alike in the
// tables.
const char* Name(InputState state) {
    return InputStateName(state, "unknown");
}

// Gives the text that the tables spell out, so a change of wording here must be made in every
// table too. The last branch takes whatever type is not named before it and reads beyondCount and
// inputCount, so a new kind of event without these fields stops the build until it gets its own
// branch.
std::string Describe(const MonitorEvent& event) {
    return std::visit(
        [](const auto& e) -> std::string {
            using Event = std::decay_t<decltype(e)>;
            // The choice has to be made at compile time: the event types have different fields,
            // and a plain if would need every branch to compile for every type.
            if constexpr (std::is_same_v<Event, InputChanged>) {
                return "input " + std::to_string(e.index) + " " + Name(e.state);
            } else if constexpr (std::is_same_v<Event, CountdownStarted>) {
                // The text holds both the seconds left, a whole number, and the exact moment of
                // the action, so "resumed 100 at 99.5" shows the rounding as well as the moment.
                // The "held back" mark is part of the comparison: a hold that a table does not
                // expect fails the test.
                return (e.resumed ? "resumed " : "started ") + std::to_string(e.secondsLeft) +
                       " at " + Seconds(e.actionAt) + " (off since " + Seconds(e.offSince) + ")" +
                       (e.heldBack ? " held back" : "");
            } else if constexpr (std::is_same_v<Event, CountdownTick>) {
                return "tick " + std::to_string(e.secondsLeft) + " at " + Seconds(e.actionAt);
            } else if constexpr (std::is_same_v<Event, CountdownCancelled>) {
                // The std::string is needed because a literal and the const char* from Name cannot
                // be added.
                return std::string("cancelled ") + Name(e.vehicle);
            } else if constexpr (std::is_same_v<Event, ActionDue>) {
                return "action after " + std::to_string(e.offFor.count()) + " off since " +
                       Seconds(e.offSince);
            } else if constexpr (std::is_same_v<Event, OffMomentInFuture>) {
                return "future " + Seconds(e.kept);
            } else if constexpr (std::is_same_v<Event, Blip>) {
                return "blip " + std::to_string(e.index) + " for " +
                       std::to_string(e.onFor.count()) + " ms";
            } else {
                // Each index brings its own leading space, so indices 3 and 2 of two inputs give
                // "cannot watch 3 2 of 2", and an empty list gives "cannot watch of 0".
                std::string beyond;
                for (const int32_t index : e.beyondCount) beyond += " " + std::to_string(index);
                return "cannot watch" + beyond + " of " + std::to_string(e.inputCount);
            }
        },
        event.detail);
}

// One poll at `t` with `readings`; "arm" calls Arm() at `t` instead.
struct Poll {
    // Seconds from kStart. It may be lower than in the poll before, which is how a clock set back
    // is played. Replay does not read it for "arm"; there only the place in the list counts.
    double t;
    // One character per input, index 0 first: "0" is off, "1" on, "x" unknown. An empty string is
    // a host without inputs.
    const char* readings;
    const char* events;  // each event described, "; " between them
};

// The life of one monitor. Rows are filled in by position, so a row that sets timing has to give
// armed before it, even when that is the default.
struct Timeline {
    const char* name;
    // In seconds.
    int delay;
    // With nullopt every input counts; otherwise only the listed indices decide the vehicle's
    // state, while changes of the other inputs are still told.
    std::optional<std::vector<int32_t>> watched;
    std::optional<double> kept;  // a kept off moment, seconds from kStart
    std::vector<Poll> polls;
    bool armed = true;  // at the start
    // Left out, on counts at its first reading and no action is held back.
    MonitorTiming timing = {};
};

// Mismatches do not stop the replay, so one wrong poll can make later polls of the same timeline
// fail as well. The first failure printed is the one to start from.
void Replay(const Timeline& timeline) {
    std::optional<TimePoint> kept;
    if (timeline.kept) kept = At(*timeline.kept);
    IgnitionMonitor monitor(seconds(timeline.delay), timeline.watched, kept, timeline.armed,
                            timeline.timing);
    for (const Poll& poll : timeline.polls) {
        // Compared as a std::string, since == on two const char* would compare addresses.
        if (std::string(poll.readings) == "arm") {
            monitor.Arm();
            // Nothing is observed here, so the expected events of an "arm" row are not checked.
            // What Arm() did shows at the next poll.
            continue;
        }
        std::string events;
        for (const MonitorEvent& event :
             monitor.Observe(At(poll.t), InputStatesOf(poll.readings))) {
            // An event carries the time of the poll that found it, not the time it was due: an
            // action due at -700 and found by the poll at 0 is stamped 0.
            EXPECT_EQ(event.time, At(poll.t));
            events += (events.empty() ? "" : "; ") + Describe(event);
        }
        // An empty expected text is a check too: that poll must report nothing.
        EXPECT_EQ(events, poll.events) << timeline.name << ", t=" << poll.t;
    }
}

TEST(IgnitionMonitor, OffOnAndUnknown) {
    // The seconds left are rounded up. In the first timeline the poll at 289.8 has 10.2 s left and
    // tells 11, once for all the tens missed since 290; the poll at 290 then tells 10. At 290.2
    // there are 9.8 s left, still 10 when rounded up, so nothing is told. After the action at 300
    // the input stays off and the poll at 400 is silent, because one switch-off gives one action.
    const Timeline timelines[] = {
        {"off at the first poll: the countdown runs out",
         300,
         std::nullopt,
         std::nullopt,
         {{0, "0", "input 0 off; started 300 at 300 (off since 0)"},
          {9.8, "0", ""},
          {10, "0", "tick 290 at 300"},
          {289.8, "0", "tick 11 at 300"},  // a late poll tells what is left
          {290, "0", "tick 10 at 300"},
          {290.2, "0", ""},
          {299, "0", "tick 1 at 300"},
          {299.8, "0", ""},
          {300, "0", "action after 300 off since 0"},
          {400, "0", ""}}},
        {"on, off, on again cancels, off again starts afresh",
         300,
         std::nullopt,
         std::nullopt,
         {{0, "1", "input 0 on"},
          {5, "0", "input 0 off; started 300 at 305 (off since 5)"},
          {15, "0", "tick 290 at 305"},
          {295, "1", "input 0 on; cancelled on"},
          {296, "0", "input 0 off; started 300 at 596 (off since 296)"}}},
        {"unknown never counts down and cancels",
         300,
         std::nullopt,
         std::nullopt,
         {{0, "x", "input 0 unknown"},
          {1000, "x", ""},
          {1001, "0", "input 0 off; started 300 at 1301 (off since 1001)"},
          {1100, "x", "input 0 unknown; cancelled unknown"},
          {1500, "x", ""},
          {1501, "0", "input 0 off; started 300 at 1801 (off since 1501)"}}},
        {"any watched input on makes the vehicle on, an unknown one keeps it from off",
         10,
         std::nullopt,
         std::nullopt,
         {{0, "0x", "input 0 off; input 1 unknown"},
          {100, "0x", ""},
          {101, "1x", "input 0 on"},
          {102, "00", "input 0 off; input 1 off; started 10 at 112 (off since 102)"},
          {103, "0x", "input 1 unknown; cancelled unknown"}}},
        {"a delay of 0 acts at once, once per switch-off",
         0,
         std::nullopt,
         std::nullopt,
         {{0, "0", "input 0 off; started 0 at 0 (off since 0); action after 0 off since 0"},
          {1, "0", ""},
          {2, "1", "input 0 on"},
          {3, "0", "input 0 off; started 0 at 3 (off since 3); action after 0 off since 3"}}},
    };
    for (const Timeline& timeline : timelines) Replay(timeline);
}

// An input counts as on only after reading on for the confirmation time
// without a break; a shorter run changes nothing, and until an input has a
// state that counts, it decides nothing.
TEST(IgnitionMonitor, OnCountsOnlyOnceConfirmed) {
    // The first member is the time on must last, the second the start grace, left at zero here.
    const MonitorTiming confirm{std::chrono::milliseconds(1000), {}};
    // On is confirmed by an on reading at least 1000 ms after the first of its run, while a blip
    // is measured up to the reading that ends it. In the first timeline the last on reading, at
    // 100.8, is only 800 ms into the run, so the off at 101 makes a blip of 1000 ms. In the last
    // timeline on is read at 0 and again at 1, which confirms it. Until then the input keeps its
    // earlier state, so the countdown goes on ticking at 100.
    const Timeline timelines[] = {
        {"a blip during a countdown neither cancels it nor starts it again",
         300,
         std::nullopt,
         std::nullopt,
         {{0, "0", "input 0 off; started 300 at 300 (off since 0)"},
          {100, "1", "tick 200 at 300"},
          {100.8, "1", ""},
          {101, "0", "blip 0 for 1000 ms"},  // exactly 1 s is not yet on
          {300, "0", "action after 300 off since 0"}},
         true,
         confirm},
        {"on for the confirmation time cancels",
         300,
         std::nullopt,
         std::nullopt,
         {{0, "0", "input 0 off; started 300 at 300 (off since 0)"},
          {100, "1", "tick 200 at 300"},
          {101.2, "1", "input 0 on; cancelled on"},
          {102, "0", "input 0 off; started 300 at 402 (off since 102)"}},
         true,
         confirm},
        {"a blip after an action does not arm",
         10,
         std::nullopt,
         std::nullopt,
         {{0, "0", "input 0 off; started 10 at 10 (off since 0)"},
          {10, "0", "action after 10 off since 0"},
          {20, "1", ""},
          {20.5, "0", "blip 0 for 500 ms"},
          {30, "0", ""}},
         true,
         confirm},
        {"a first reading of on decides nothing until confirmed, nor does a kept countdown end",
         300,
         std::nullopt,
         -100,
         {{0, "1", ""},
          {0.5, "0", "blip 0 for 500 ms; input 0 off; resumed 200 at 200 (off since -100)"}},
         true,
         confirm},
        {"a failed read ends a run of on readings as a blip",
         300,
         std::nullopt,
         std::nullopt,
         {{0, "1", ""}, {0.2, "x", "blip 0 for 200 ms; input 0 unknown"}},
         true,
         confirm},
        {"off needs no confirmation, nor does a second input that stays on",
         300,
         std::nullopt,
         std::nullopt,
         {{0, "11", ""},
          {1, "11", "input 0 on; input 1 on"},
          {2, "01", "input 0 off"},
          {3, "00", "input 1 off; started 300 at 303 (off since 3)"}},
         true,
         confirm},
    };
    for (const Timeline& timeline : timelines) Replay(timeline);
}

// No action falls due sooner than the start grace after the first poll.
TEST(IgnitionMonitor, TheStartGraceHoldsAnEarlyActionBack) {
    // Only the grace is set, to 60 s; without a confirmation time on would count at once.
    const MonitorTiming grace{{}, std::chrono::milliseconds(60000)};
    // The action falls at the later of off moment plus delay and first poll plus grace. Off since
    // -1000 with a delay of 300 would be due at -700, so it moves to 60; off since -100 is due at
    // 200, past the grace, and stays. The hold moves only the action: the off moment is kept, so
    // the first timeline reports 1060 s off, and ticks count down to the moved moment.
    const Timeline timelines[] = {
        {"a resumed countdown that has run out waits for the grace",
         300,
         std::nullopt,
         -1000,
         {{0, "0", "input 0 off; resumed 60 at 60 (off since -1000) held back"},
          {59, "0", "tick 1 at 60"},
          {60, "0", "action after 1060 off since -1000"}},
         true,
         grace},
        {"a boot with the ignition off and a short delay",
         10,
         std::nullopt,
         std::nullopt,
         {{0, "0", "input 0 off; started 60 at 60 (off since 0) held back"},
          {60, "0", "action after 60 off since 0"}},
         true,
         grace},
        {"a countdown that runs out after the grace is not moved",
         300,
         std::nullopt,
         -100,
         {{0, "0", "input 0 off; resumed 200 at 200 (off since -100)"}},
         true,
         grace},
    };
    for (const Timeline& timeline : timelines) Replay(timeline);
}

TEST(IgnitionMonitor, DisarmedAfterAnActionUntilOnOrArmed) {
    // An action disarms the monitor, and going from unknown back to off at 21 does not arm it
    // again. After Arm() the count starts at the next poll, 40, not at 21 when the input went off,
    // so the action is due at 50. Reading on at 60 arms without a call.
    Replay({"disarm, arm",
            10,
            std::nullopt,
            std::nullopt,
            {{0, "0", "input 0 off; started 10 at 10 (off since 0)"},
             {10, "0", "action after 10 off since 0"},
             {20, "x", "input 0 unknown"},
             {21, "0", "input 0 off"},
             {30, "arm", ""},
             {40, "0", "started 10 at 50 (off since 40)"},
             {50, "0", "action after 10 off since 40"},
             {60, "1", "input 0 on"},
             {61, "0", "input 0 off; started 10 at 71 (off since 61)"},
             {62, "arm", ""},
             {63, "0", "tick 8 at 71"},  // arming a running countdown changes nothing
             {71, "0", "action after 10 off since 61"}}});
    // Here off is reported as an input change but starts no countdown, and unknown in between does
    // not help. Only the on reading at 30 arms the monitor, so the off at 31 counts.
    Replay({"not armed at the start: off counts once the vehicle has been on",
            10,
            std::nullopt,
            std::nullopt,
            {{0, "0", "input 0 off"},
             {20, "0", ""},
             {21, "x", "input 0 unknown"},
             {22, "0", "input 0 off"},
             {30, "1", "input 0 on"},
             {31, "0", "input 0 off; started 10 at 41 (off since 31)"}},
            false});
    // The input is off all along, yet the countdown runs from 6, the first poll after Arm(), and
    // not from 0.
    Replay({"not armed at the start, armed by a resume",
            10,
            std::nullopt,
            std::nullopt,
            {{0, "0", "input 0 off"}, {5, "arm", ""}, {6, "0", "started 10 at 16 (off since 6)"}},
            false});
}

TEST(IgnitionMonitor, WatchedInputs) {
    // In the first timeline input 0 goes unknown at 10 without cancelling, since only input 1 is
    // watched. The other two use a delay of 0, so a monitor that took the vehicle for off would
    // act in the very first poll. One index out of range is enough to prevent that, even with
    // input 0 watched and off, and so is having no inputs, which must not pass for "all inputs
    // off".
    const Timeline timelines[] = {
        {"only the watched input counts",
         300,
         std::vector<int32_t>{1},
         std::nullopt,
         {{0, "10", "input 0 on; input 1 off; started 300 at 300 (off since 0)"},
          {10, "x0", "input 0 unknown; tick 290 at 300"},
          {20, "01", "input 0 off; input 1 on; cancelled on"}}},
        {"a watched index beyond the count: told once, never acts",
         0,
         std::vector<int32_t>{0, 3, 2},
         std::nullopt,
         {{0, "00", "input 0 off; input 1 off; cannot watch 3 2 of 2"},
          {10, "00", ""},
          {20, "10", "input 0 on"}}},
        {"no inputs at all",
         0,
         std::nullopt,
         std::nullopt,
         {{0, "", "cannot watch of 0"}, {10, "", ""}}},
    };
    for (const Timeline& timeline : timelines) Replay(timeline);
}

TEST(IgnitionMonitor, KeptOffMoment) {
    // A kept moment is judged at the first poll. Off since -200.5 with a delay of 300 is due at
    // 99.5; at 0 that leaves 99.5 s, told as 100, and at 0.2 it is 99.3 s, still 100, so nothing
    // is said. A kept moment later than the poll cannot be used and the count restarts from the
    // poll. The last timeline applies the same rule to a running countdown: off since 0 lies ahead
    // of a poll at -30, so the action moves from 300 to 270.
    const Timeline timelines[] = {
        {"resumed with what is left",
         300,
         std::nullopt,
         -200.5,
         {{0, "0", "input 0 off; resumed 100 at 99.5 (off since -200.5)"},
          {0.2, "0", ""},
          {89.5, "0", "tick 10 at 99.5"},
          {99.5, "0", "action after 300 off since -200.5"}}},
        {"resumed when nothing is left: acts at once",
         300,
         std::nullopt,
         -1000,
         {{0, "0",
           "input 0 off; resumed 0 at -700 (off since -1000); action after 1000 off since "
           "-1000"}}},
        {"in the future: the clock went back, so the count starts afresh",
         300,
         std::nullopt,
         50,
         {{0, "0", "input 0 off; future 50; started 300 at 300 (off since 0)"}}},
        {"the vehicle on at the first poll cancels it",
         300,
         std::nullopt,
         -10,
         {{0, "1", "input 0 on; cancelled on"},
          {1, "0",
           "input 0 off; started 300 at 301 (off "
           "since 1)"}}},
        {"an unknown first poll cancels it",
         300,
         std::nullopt,
         -10,
         {{0, "x", "input 0 unknown; cancelled unknown"}, {1, "x", ""}}},
        {"the clock going back during a countdown starts it afresh",
         300,
         std::nullopt,
         std::nullopt,
         {{0, "0", "input 0 off; started 300 at 300 (off since 0)"},
          {-30, "0", "future 0; started 300 at 270 (off since -30)"}}},
    };
    for (const Timeline& timeline : timelines) Replay(timeline);
}

TEST(IgnitionMonitor, PollsEvery200MsTickAtTensThenEverySecond) {
    IgnitionMonitor monitor(seconds(300), std::nullopt);
    std::vector<int64_t> ticks;
    std::optional<int> actionAtPoll;
    // The bound lies 100 polls past the expected action, so the loop ends even if no action comes.
    for (int poll = 0; poll <= 1600 && !actionAtPoll; ++poll) {
        for (const MonitorEvent& event : monitor.Observe(At(poll * 0.2), {InputState::Off})) {
            if (const auto* tick = std::get_if<CountdownTick>(&event.detail)) {
                ticks.push_back(tick->secondsLeft);
                // Both 10 s and 1 s are whole multiples of 200 ms, so a poll falls exactly on each
                // tick and no tick may come late: 290 left has to be told at 10 s.
                EXPECT_EQ(At(poll * 0.2), At(300 - tick->secondsLeft))
                    << "tick " << tick->secondsLeft;
            }
            if (std::holds_alternative<ActionDue>(event.detail)) actionAtPoll = poll;
        }
    }
    // 290 down to 10 in tens, then 9 down to 1: 38 ticks. Neither the start at 300 nor the end at
    // 0 is a tick.
    std::vector<int64_t> expected;
    for (int64_t left = 290; left >= 10; left -= 10) expected.push_back(left);
    for (int64_t left = 9; left >= 1; --left) expected.push_back(left);
    EXPECT_EQ(ticks, expected);
    // 300 s at 0.2 s a poll.
    EXPECT_EQ(actionAtPoll, 1500);
}

TEST(IgnitionMonitor, WhatTheStateFileAndHelloSee) {
    // Off since -10, ten seconds before the first poll, with a delay of 60.
    IgnitionMonitor monitor(seconds(60), std::nullopt, At(-10));
    EXPECT_EQ(monitor.OffSince(), At(-10)) << "a kept moment no poll has taken up stays kept";
    // The kept moment alone sets no action time; that takes a poll that finds the vehicle off.
    EXPECT_EQ(monitor.ActionAt(), std::nullopt);
    EXPECT_EQ(monitor.Vehicle(), VehicleState::Unknown);
    EXPECT_TRUE(monitor.Inputs().empty());

    // One unknown input among two that are off is enough to make the vehicle unknown.
    monitor.Observe(At(0), InputStatesOf("0x0"));
    EXPECT_EQ(monitor.OffSince(), std::nullopt) << "unknown cancelled the kept countdown";
    EXPECT_EQ(monitor.Vehicle(), VehicleState::Unknown);
    EXPECT_EQ(monitor.Inputs(),
              (std::vector<InputState>{InputState::Off, InputState::Unknown, InputState::Off}));

    monitor.Observe(At(1), InputStatesOf("000"));
    // The cancelled moment -10 does not come back: the new countdown runs from this poll, so the
    // action is due at 1 + 60 = 61.
    EXPECT_EQ(monitor.OffSince(), At(1));
    EXPECT_EQ(monitor.ActionAt(), At(61));
    EXPECT_EQ(monitor.Vehicle(), VehicleState::Off);

    // The poll at the due moment itself already acts.
    monitor.Observe(At(61), InputStatesOf("000"));
    EXPECT_EQ(monitor.OffSince(), std::nullopt) << "an action leaves no countdown to resume";
    EXPECT_FALSE(monitor.Armed());
}

}  // namespace
}  // namespace qvignition::tools
