// One ignition input as a read leaves it, for every tool: the results 1 and 0
// of GetIgnitionData, or a read that failed (-1, or any other result).
#pragma once

#include <cstdint>
#include <vector>

namespace qvignition::tools {

enum class InputState { Off, On, Unknown };

inline InputState InputStateOf(int32_t result) {
    if (result == 1) return InputState::On;
    if (result == 0) return InputState::Off;
    return InputState::Unknown;
}

// Each result of a poll of every input, by index.
inline std::vector<InputState> InputStatesOf(const std::vector<int32_t>& results) {
    std::vector<InputState> states;
    states.reserve(results.size());
    for (const int32_t result : results) states.push_back(InputStateOf(result));
    return states;
}

// "on", "off", or `unknownName`: each tool has its own word for an input that
// could not be read.
inline const char* InputStateName(InputState state, const char* unknownName) {
    switch (state) {
        case InputState::On:
            return "on";
        case InputState::Off:
            return "off";
        case InputState::Unknown:
            break;
    }
    return unknownName;
}

}  // namespace qvignition::tools
