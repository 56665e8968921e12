/*
 * Prints how many inputs there are and the state of each, then turns the reads into an exit code.
 */
#include <algorithm>

#include "tools/cli/exit_codes.h"
#include "tools/cli/windows/inputs.h"

namespace qvignition::cli {

int RunStatus(std::ostream& out) {
    const std::optional<int32_t> count = InputCount();
    if (!count) return kExitFailed;
    out << "inputs: " << *count << "\n";
    const std::vector<InputState> states = ReadInputs(*count);
    for (size_t index = 0; index < states.size(); ++index) {
        out << "input " << index << ": " << InputStateName(states[index]) << "\n";
    }
    out.flush();
    // One failed read is enough for kExitReadFailed, but by then every line has been printed. With
    // no inputs, find returns end() and the result is kExitOk.
    const bool allRead =
        std::find(states.begin(), states.end(), InputState::ReadFailed) == states.end();
    return allRead ? kExitOk : kExitReadFailed;
}

}  // namespace qvignition::cli
