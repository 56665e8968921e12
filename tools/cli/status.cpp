/*
 * Reads every input once through the library's exports and prints the states as text or as one
 * JSON document. RunStatus loads the library, asks it for the input count and then reads that many
 * inputs; each step needs the one before it. When loading or counting fails, --json still prints a
 * document holding the reason, while text mode writes nothing to `out`.
 */
#include "tools/cli/exit_codes.h"
#include "tools/cli/inputs.h"
#include "tools/cli/report.h"

namespace qvignition::cli {

namespace {

// The document status prints with --json; `error` says why nothing could be read.
void PrintStatusJson(std::optional<int32_t> count, const std::vector<InputState>& states,
                     const std::string& error, std::ostream& out) {
    // Starts as an array so that a failure prints [] and not null.
    OrderedJson inputs = OrderedJson::array();
    for (size_t index = 0; index < states.size(); ++index) {
        inputs.push_back({{"index", index}, {"state", InputStateName(states[index])}});
    }
    PrintJson({{"count", count ? OrderedJson(*count) : OrderedJson()},
               {"inputs", std::move(inputs)},
               {"all_read", count && AllRead(states)},
               {"error", error.empty() ? OrderedJson() : OrderedJson(error)}},
              out);
}

}  // namespace

int RunStatus(const StatusOptions& options, std::ostream& out) {
    std::string failure;
    const auto library = LoadLibraryBesideTool(failure);
    if (!library) {
        if (options.json) PrintStatusJson(std::nullopt, {}, failure, out);
        return kExitFailed;
    }
    const std::optional<int32_t> count = InputCount(library->functions());
    if (!count) {
        if (options.json) PrintStatusJson(count, {}, kNotInitialised, out);
        return kExitFailed;
    }
    const std::vector<InputState> states = ReadInputs(library->functions(), *count);
    if (options.json) {
        PrintStatusJson(count, states, "", out);
    } else {
        out << "inputs: " << *count << "\n";
        for (size_t index = 0; index < states.size(); ++index) {
            out << "input " << index << ": " << InputStateName(states[index]) << "\n";
        }
    }
    out.flush();
    // An unreadable input has its own exit code, apart from a library that could not be used at
    // all.
    return AllRead(states) ? kExitOk : kExitReadFailed;
}

}  // namespace qvignition::cli
