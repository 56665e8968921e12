// status and watch: the ignition inputs read through qvignition.dll's exports,
// exactly as an application reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/cli/input_watch.h"

namespace qvignition::cli {

// The number of inputs, or nothing after telling on standard error that the
// library cannot be initialised.
std::optional<int32_t> InputCount();
// The state of each of the first `count` inputs.
std::vector<InputState> ReadInputs(int32_t count);

// Prints the number of inputs and each one's state. Returns an exit code.
int RunStatus(std::ostream& out);

struct WatchOptions {
    int intervalMilliseconds = 200;
    std::optional<double> offDelaySeconds;  // with onOffCommand
    std::string onOffCommand;
    std::optional<double> durationSeconds;  // ends the watch; otherwise Ctrl+C does
};

// Polls every input and prints a timestamped line for each change, running the
// off command as InputWatch decides. Returns an exit code.
int RunWatch(const WatchOptions& options, std::ostream& out);

}  // namespace qvignition::cli
