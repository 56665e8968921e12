// Input states written as text in the tests' tables: "01x" is input 0 off,
// input 1 on, input 2 failed to read (any other character).
#pragma once

#include <string>
#include <vector>

#include "tools/common/input_state.h"

namespace qvignition::test {

inline std::vector<tools::InputState> InputStatesOf(const std::string& text) {
    std::vector<tools::InputState> states;
    for (const char state : text) {
        states.push_back(state == '1'   ? tools::InputState::On
                         : state == '0' ? tools::InputState::Off
                                        : tools::InputState::Unknown);
    }
    return states;
}

}  // namespace qvignition::test
