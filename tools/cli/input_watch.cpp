#include "tools/cli/input_watch.h"

#include <algorithm>

namespace qvignition::cli {

const char* InputStateName(InputState state) {
    return tools::InputStateName(state, "read failed");
}

bool AllRead(const std::vector<InputState>& states) {
    return std::find(states.begin(), states.end(), InputState::Unknown) == states.end();
}

InputWatch::InputWatch(std::optional<Clock::duration> offDelay) : offDelay_(offDelay) {}

WatchStep InputWatch::Observe(Clock::time_point now, const std::vector<InputState>& states) {
    WatchStep step;
    step.first = !last_;
    if (last_) {
        for (size_t index = 0; index < states.size() && index < last_->size(); ++index) {
            if ((*last_)[index] != states[index]) {
                step.changes.push_back({index, (*last_)[index], states[index]});
            }
        }
    }
    last_ = states;

    const bool anyOn = std::find(states.begin(), states.end(), InputState::On) != states.end();
    const bool allOff =
        !states.empty() && std::all_of(states.begin(), states.end(),
                                       [](InputState s) { return s == InputState::Off; });
    if (anyOn) armed_ = true;
    if (!allOff) {
        offSince_.reset();
    } else if (!offSince_) {
        offSince_ = now;
    }
    if (offDelay_ && allOff && armed_ && now - *offSince_ >= *offDelay_) {
        step.switchedOff = true;
        armed_ = false;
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
        return "watching " + std::to_string(states.size()) +
               (states.size() == 1 ? " input" : " inputs") +
               (states.empty() ? "" : ": " + DescribeStates(states));
    }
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
