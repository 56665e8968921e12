/*
 * Loads the library and reads its inputs for the commands. Both calls into the library run under
 * LibraryOutputToStandardError, which keeps its console lines out of a command's results.
 * InputCount comes first, as ReadInputs relies on the count it is given.
 */
#include "tools/cli/inputs.h"

#include <iostream>

#include "tools/cli/library_output.h"

namespace qvignition::cli {

std::unique_ptr<tools::LoadedQvignition> LoadLibraryBesideTool(std::string& failure) {
    std::unique_ptr<tools::LoadedQvignition> library =
        tools::LoadQvignitionBesideExecutable(failure);
    if (!library) std::cerr << "qvignition-cli: " << failure << "\n";
    return library;
}

std::optional<int32_t> InputCount(const tools::QvignitionFunctions& library) {
    int32_t count;
    {
        const LibraryOutputToStandardError redirect;
        count = library.getIgnitionCount();
    }
    // Zero is a valid count and is passed on; only a negative one means failure.
    if (count >= 0) return count;
    std::cerr << "qvignition-cli: " << kNotInitialised << "\n";
    return std::nullopt;
}

std::vector<InputState> ReadInputs(const tools::QvignitionFunctions& library, int32_t count) {
    const LibraryOutputToStandardError redirect;
    std::vector<InputState> states;
    // A state's position in the result is its input's index.
    for (int32_t index = 0; index < count; ++index) {
        states.push_back(InputStateOf(library.getIgnitionData(index)));
    }
    return states;
}

}  // namespace qvignition::cli
