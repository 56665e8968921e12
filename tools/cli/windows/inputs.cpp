/*
 * Reads the ignition inputs through the exports of qvignition.dll, where a negative count means
 * failure and indexes run from 0 to count - 1.
 */
#include "tools/cli/windows/inputs.h"

#include <iostream>

#include "qvignition.h"

namespace qvignition::cli {

namespace {
constexpr char kNotInitialised[] =
    "qvignition-cli: the library cannot be initialised; \"qvignition-cli doctor\" tells why\n";
}  // namespace

std::optional<int32_t> InputCount() {
    const int32_t count = GetIgnitionCount();
    if (count >= 0) return count;
    // Flushed first, so that output already printed appears before the error.
    std::cout.flush();
    std::cerr << kNotInitialised;
    return std::nullopt;
}

std::vector<InputState> ReadInputs(int32_t count) {
    std::vector<InputState> states;
    for (int32_t index = 0; index < count; ++index) {
        states.push_back(InputStateOf(GetIgnitionData(index)));
    }
    return states;
}

}  // namespace qvignition::cli
