// The watch logic on made-up timelines: change lines, and when the off command
// runs (once per switch-off, armed again only by an input that reads on).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/input_states.h"
#include "tools/cli/input_watch.h"

namespace qvignition::cli {
namespace {

using std::chrono::milliseconds;

using test::InputStatesOf;

// One watch sees all five polls, since each line is told against the poll before it. The first
// poll has nothing to compare with and lists every input; a repeat of the same states gives an
// empty line. From "11F" to "100" two inputs change at once, and both go on one line, followed by
// the state of all three.
TEST(InputWatchTest, LinesNameEveryChangeOfOnePoll) {
    InputWatch watch;
    const InputWatch::Clock::time_point start;
    const struct {
        const char* states;
        const char* line;
    } polls[] = {
        {"01F", "watching 3 inputs: 0 off, 1 on, 2 read failed"},
        {"01F", ""},
        {"11F", "input 0 off -> on | 0 on, 1 on, 2 read failed"},
        {"100", "input 1 on -> off, input 2 read failed -> off | 0 on, 1 off, 2 off"},
        {"100", ""},
    };
    // Spaces the polls 200 ms apart. The increment happens inside the call to Observe, so the
    // failure message counts the polls from 1.
    int at = 0;
    for (const auto& poll : polls) {
        const WatchStep step =
            watch.Observe(start + milliseconds(200 * at++), InputStatesOf(poll.states));
        EXPECT_EQ(DescribeStep(step, InputStatesOf(poll.states)), poll.line) << "poll " << at;
        EXPECT_FALSE(step.switchedOff);
    }
}

TEST(InputWatchTest, NoInputsToWatch) {
    // With a delay of 0 a single poll with its inputs off is enough to report a switch-off, so
    // this shows that an empty list does not count as all inputs off.
    InputWatch watch(milliseconds(0));
    const WatchStep step = watch.Observe(InputWatch::Clock::time_point(), {});
    EXPECT_EQ(DescribeStep(step, {}), "watching 0 inputs");
    EXPECT_FALSE(step.switchedOff) << "with no inputs the vehicle is never seen switched off";
}

// The polls sit on both sides of the moment the delay ends. In the second timeline the inputs are
// first seen off at 100 ms, so with a delay of 500 ms nothing is reported at 599 and the
// switch-off comes at 600. The input on at 700 arms the watch again, and the off spell from 800
// ends at 1300.
TEST(InputWatchTest, OffCommandRunsOnceAfterTheDelayAndAgainAfterAnInputWasOn) {
    struct Poll {
        int ms;
        const char* states;
        bool switchedOff;
    };
    const struct {
        const char* name;
        int delayMs;
        std::vector<Poll> polls;
    } timelines[] = {
        {"off from the first poll on",
         500,
         {{0, "00", false},
          {499, "00", false},
          {500, "00", true},
          {600, "00", false},
          {60000, "00", false}}},
        {"switched off, on again, off again",
         500,
         {{0, "10", false},
          {100, "00", false},
          {599, "00", false},
          {600, "00", true},
          {700, "01", false},
          {800, "00", false},
          {1299, "00", false},
          {1300, "00", true},
          {5000, "00", false}}},
        {"an input on before the delay ends starts the spell again",
         500,
         {{0, "00", false},
          {300, "10", false},
          {400, "00", false},
          {899, "00", false},
          {900, "00", true}}},
        {"a failed read breaks the spell",
         500,
         {{0, "00", false},
          {300, "0F", false},
          {400, "00", false},
          {899, "00", false},
          {900, "00", true}}},
        {"a failed read after a switch-off does not arm again",
         0,
         {{0, "00", true},
          {100, "FF", false},
          {200, "00", false},
          {5000, "00", false},
          {5100, "10", false},
          {5200, "00", true}}},
    };
    for (const auto& timeline : timelines) {
        // Each timeline gets its own watch, because the start of the off spell and the arming
        // carry over from poll to poll.
        InputWatch watch(milliseconds(timeline.delayMs));
        for (const Poll& poll : timeline.polls) {
            const WatchStep step = watch.Observe(
                InputWatch::Clock::time_point(milliseconds(poll.ms)), InputStatesOf(poll.states));
            EXPECT_EQ(step.switchedOff, poll.switchedOff)
                << timeline.name << ", at " << poll.ms << " ms";
        }
    }
}

TEST(InputWatchTest, WithoutAnOffDelayNothingRuns) {
    // Made without a delay, the watch reports no switch-off, even after 100 s with both inputs
    // off.
    InputWatch watch;
    for (int ms : {0, 1000, 100000}) {
        EXPECT_FALSE(
            watch.Observe(InputWatch::Clock::time_point(milliseconds(ms)), InputStatesOf("00"))
                .switchedOff);
    }
}

}  // namespace
}  // namespace qvignition::cli
