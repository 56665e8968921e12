// The logic of watch, apart from the clock and the library: which inputs changed
// between two polls, and when the vehicle counts as switched off, by the rule
// the service decides with.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/ignition_monitor.h"
#include "tools/common/input_state.h"

namespace qvignition::cli {

using tools::InputState;
using tools::InputStateOf;

// "on", "off", "read failed".
const char* InputStateName(InputState state);
// True when no input's read failed.
bool AllRead(const std::vector<InputState>& states);

struct InputChange {
    size_t index;
    InputState from;
    InputState to;
};

struct WatchStep {
    bool first = false;                // the first poll: nothing to compare with
    std::vector<InputChange> changes;  // inputs whose state differs from the last poll
    bool switchedOff = false;          // run the off command now
};

// Follows the states of every input from poll to poll. With an off delay, the
// vehicle counts as switched off once every input has read off for that long
// (from the first poll on); that is reported once, and again only after an
// input has read on since. A failed read breaks an off spell but does not arm.
// Every input is watched, and nothing is kept from one watch to the next.
class InputWatch {
  public:
    using Clock = std::chrono::steady_clock;

    explicit InputWatch(std::optional<Clock::duration> offDelay = std::nullopt);
    WatchStep Observe(Clock::time_point now, const std::vector<InputState>& states);

  private:
    bool offDelayGiven_;
    bool first_ = true;
    tools::IgnitionMonitor rule_;
};

// "0 off, 1 on, 2 read failed".
std::string DescribeStates(const std::vector<InputState>& states);
// The line for a poll, after its timestamp; empty when nothing changed:
// "watching 2 inputs: 0 off, 1 on" or "input 1 off -> on | 0 off, 1 on".
std::string DescribeStep(const WatchStep& step, const std::vector<InputState>& states);

}  // namespace qvignition::cli
