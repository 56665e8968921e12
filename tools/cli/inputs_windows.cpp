/*
 * Answers status and watch requests by reading the inputs through the library's calls and printing
 * to the given stream. Both runs ask InputCount first and give up when it has no value; the count
 * it gives fixes how many inputs ReadInputs reads at every later poll. RunWatch passes each poll's
 * states to one InputWatch, prints what DescribeStep makes of the step and runs the off command on
 * the same thread before it waits for the next poll.
 */
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "qvignition.h"
#include "tools/cli/exit_codes.h"
#include "tools/cli/input_watch.h"
#include "tools/cli/inputs.h"
#include "tools/common/windows/console_stop.h"
#include "tools/common/windows/local_time.h"

namespace qvignition::cli {

namespace {

using Clock = InputWatch::Clock;
using tools::LocalTimestamp;

constexpr char kNotInitialised[] =
    "qvignition-cli: the library cannot be initialised; \"qvignition-cli doctor\" tells why\n";

// The count, or nullopt after telling why there is none.
std::optional<int32_t> InputCount() {
    const int32_t count = GetIgnitionCount();
    if (count >= 0) return count;
    // Flushed first so that earlier output comes out before the error when both streams share a
    // console.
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

// options.offDelaySeconds must hold a value, since it is dereferenced here. std::system blocks
// until the command ends, so no input is polled meanwhile.
void RunOffCommand(const WatchOptions& options, std::ostream& out) {
    out << LocalTimestamp() << " every input off for " << *options.offDelaySeconds << " s: running "
        << options.onOffCommand << std::endl;
    const int result = std::system(options.onOffCommand.c_str());
    out << LocalTimestamp() << " the off command ended with exit code " << result << std::endl;
}

Clock::duration Seconds(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

int RunStatus(std::ostream& out) {
    const std::optional<int32_t> count = InputCount();
    if (!count) return kExitFailed;
    out << "inputs: " << *count << "\n";
    const std::vector<InputState> states = ReadInputs(*count);
    for (size_t index = 0; index < states.size(); ++index) {
        out << "input " << index << ": " << InputStateName(states[index]) << "\n";
    }
    out.flush();
    // Judged after all states are printed, so one failed input does not hide the others. With no
    // inputs, nothing failed and the result is kExitOk.
    const bool allRead =
        std::find(states.begin(), states.end(), InputState::ReadFailed) == states.end();
    return allRead ? kExitOk : kExitReadFailed;
}

int RunWatch(const WatchOptions& options, std::ostream& out) {
    const std::optional<int32_t> count = InputCount();
    if (!count) return kExitFailed;

    // Ctrl+C, Ctrl+Break and closing the console end a watch between polls.
    const tools::ConsoleStopSignal stop;
    InputWatch watch(options.offDelaySeconds ? std::optional(Seconds(*options.offDelaySeconds))
                                             : std::nullopt);
    // Without a duration the watch runs until it is stopped.
    const Clock::time_point end = options.durationSeconds
                                      ? Clock::now() + Seconds(*options.durationSeconds)
                                      : Clock::time_point::max();
    // The deadline is tested after the poll, so a duration of 0 still gives one poll.
    for (;;) {
        const std::vector<InputState> states = ReadInputs(*count);
        const WatchStep step = watch.Observe(Clock::now(), states);
        const std::string line = DescribeStep(step, states);
        if (!line.empty()) out << LocalTimestamp() << " " << line << std::endl;
        if (step.switchedOff) RunOffCommand(options, out);

        // Read again because the off command may have used up much of the time left.
        const Clock::time_point now = Clock::now();
        if (now >= end) break;
        // With an interval of 500 ms and 200 ms left, the wait is 200 ms, so the watch ends on
        // time.
        const auto wait = std::min<Clock::duration>(
            std::chrono::milliseconds(options.intervalMilliseconds), end - now);
        // Rounded up: a rest of 0.4 ms cut down to 0 would make the loop poll without pause until
        // the end.
        if (stop.WaitFor(
                static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()))) {
            break;
        }
    }
    out << LocalTimestamp() << " stopped" << std::endl;
    return kExitOk;
}

}  // namespace qvignition::cli
