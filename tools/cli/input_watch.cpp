/*
 * Turns polls of the inputs into changes and a switch-off signal, and words them for output. The
 * monitor rule_ keeps the states and the timing from poll to poll; Observe translates its events
 * into a WatchStep, which DescribeStep puts into words. Calls to Observe must come in time order.
 */
#include "tools/cli/input_watch.h"

#include <algorithm>
#include <utility>
#include <variant>

namespace qvignition::cli {

const char* InputStateName(InputState state) {
    return tools::InputStateName(state, "read failed");
}

bool AllRead(const std::vector<InputState>& states) {
    // True for an empty list as well.
    return std::find(states.begin(), states.end(), InputState::Unknown) == states.end();
}

namespace {

using RuleDuration = tools::TimePoint::duration;

// The rule compares moments only with each other: the watch's steady clock will do.
tools::TimePoint RuleTime(InputWatch::Clock::time_point now) {
    return tools::TimePoint(std::chrono::duration_cast<RuleDuration>(now.time_since_epoch()));
}

}  // namespace

InputWatch::InputWatch(std::optional<Clock::duration> offDelay)
    : offDelayGiven_(offDelay.has_value()),
      rule_(std::chrono::duration_cast<RuleDuration>(offDelay.value_or(Clock::duration::zero())),
            std::nullopt) {}

WatchStep InputWatch::Observe(Clock::time_point now, const std::vector<InputState>& states) {
    WatchStep step;
    step.first = std::exchange(first_, false);
    // Copied before the rule takes in the new states, since its event carries just the new state
    // and the old one is needed for "from".
    const std::vector<InputState> before = rule_.Inputs();
    for (const tools::MonitorEvent& event : rule_.Observe(RuleTime(now), states)) {
        if (const auto* changed = std::get_if<tools::InputChanged>(&event.detail)) {
            // An input that the last poll did not have has no old state, so it is not reported as
            // a change.
            if (!step.first && changed->index < before.size()) {
                step.changes.push_back({changed->index, before[changed->index], changed->state});
            }
        } else if (std::holds_alternative<tools::ActionDue>(event.detail)) {
            step.switchedOff = offDelayGiven_;
        }
    }
    return step;
}

std::string DescribeStates(const std::vector<InputState>& states) {
    std::string text;
    for (size_t index = 0; index < states.size(); ++index) {
        if (index > 0) text += ", ";
        text += std::to_string(index) + " " + InputStateName(states[index]);
    }
    return text;
}

std::string DescribeStep(const WatchStep& step, const std::vector<InputState>& states) {
    if (step.first) {
        // The first poll gives the full state even though it has no changes. No inputs at all
        // gives "watching 0 inputs" without a colon.
        return "watching " + std::to_string(states.size()) +
               (states.size() == 1 ? " input" : " inputs") +
               (states.empty() ? "" : ": " + DescribeStates(states));
    }
    // A switch-off alone gives no text here; the caller has to look at switchedOff itself.
    if (step.changes.empty()) return std::string();
    std::string text;
    for (const InputChange& change : step.changes) {
        if (!text.empty()) text += ", ";
        text += "input " + std::to_string(change.index) + " " + InputStateName(change.from) +
                " -> " + InputStateName(change.to);
    }
    return text + " | " + DescribeStates(states);
}

}  // namespace qvignition::cli
