// status and watch: the ignition inputs read through qvignition.dll's exports,
// exactly as an application reads them, with the DLL loaded from beside this
// program when the command runs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/cli/input_watch.h"
#include "tools/common/qvignition_functions.h"

namespace qvignition::cli {

// qvignition.dll from this program's folder; null after saying on standard
// error (and in `failure`) which DLL is missing or cannot be loaded, where, and
// what to do.
std::unique_ptr<tools::LoadedQvignition> LoadLibraryBesideTool(std::string& failure);

// Why a command cannot read the inputs once the DLL is loaded.
inline constexpr char kNotInitialised[] =
    "the library cannot be initialised; \"qvignition-cli doctor\" tells why";

// The number of inputs, or nothing after telling on standard error that the
// library cannot be initialised.
std::optional<int32_t> InputCount(const tools::QvignitionFunctions& library);
// The state of each of the first `count` inputs.
std::vector<InputState> ReadInputs(const tools::QvignitionFunctions& library, int32_t count);

struct StatusOptions {
    bool json = false;
};

// Prints the number of inputs and each one's state. Returns an exit code.
int RunStatus(const StatusOptions& options, std::ostream& out);

struct WatchOptions {
    int intervalMilliseconds = 200;
    std::optional<double> offDelaySeconds;  // with onOffCommand
    std::string onOffCommand;
    std::optional<double> durationSeconds;  // ends the watch; otherwise Ctrl+C does
    bool json = false;                      // JSON Lines instead of text lines
};

// Polls every input and prints a timestamped line for each change, running the
// off command as InputWatch decides. Returns an exit code.
int RunWatch(const WatchOptions& options, std::ostream& out);

}  // namespace qvignition::cli
