/*
 * Runs a watch on the console: it polls the inputs, prints what changed and runs the off command
 * when the watch reports a switch-off. Each round passes the states from ReadInputs to
 * InputWatch::Observe, whose step DescribeStep puts into words. The loop ends at the stop signal
 * or at the end time, and both ways return kExitOk.
 */
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "tools/cli/exit_codes.h"
#include "tools/cli/windows/inputs.h"
#include "tools/common/windows/console_stop.h"
#include "tools/common/windows/local_time.h"

namespace qvignition::cli {

namespace {

using Clock = InputWatch::Clock;
using tools::LocalTimestamp;

// The caller must have set offDelaySeconds, as it is dereferenced unchecked. std::endl flushes
// this line before the command can write its own output. std::system blocks, so no input is polled
// until the command ends.
void RunOffCommand(const WatchOptions& options, std::ostream& out) {
    out << LocalTimestamp() << " every input off for " << *options.offDelaySeconds << " s: running "
        << options.onOffCommand << std::endl;
    const int result = std::system(options.onOffCommand.c_str());
    out << LocalTimestamp() << " the off command ended with exit code " << result << std::endl;
}

// The cast cuts off what is finer than a tick of the clock; 0.5 becomes half a second, not 0.
Clock::duration Seconds(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

int RunWatch(const WatchOptions& options, std::ostream& out) {
    std::string failure;
    const auto library = LoadLibraryBesideTool(failure);
    if (!library) return kExitFailed;
    const std::optional<int32_t> count = InputCount(library->functions());
    if (!count) return kExitFailed;

    // Ctrl+C, Ctrl+Break and closing the console end a watch between polls.
    const tools::ConsoleStopSignal stop;
    InputWatch watch(options.offDelaySeconds ? std::optional(Seconds(*options.offDelaySeconds))
                                             : std::nullopt);
    // Without a duration the watch runs until it is stopped.
    const Clock::time_point end = options.durationSeconds
                                      ? Clock::now() + Seconds(*options.durationSeconds)
                                      : Clock::time_point::max();
    for (;;) {
        const std::vector<InputState> states = ReadInputs(library->functions(), *count);
        const WatchStep step = watch.Observe(Clock::now(), states);
        const std::string line = DescribeStep(step, states);
        if (!line.empty()) out << LocalTimestamp() << " " << line << std::endl;
        if (step.switchedOff) RunOffCommand(options, out);

        // The clock is read again because the off command may have taken long. The check comes
        // after the poll, so even a duration of 0 polls once, and past it end - now is above zero.
        const Clock::time_point now = Clock::now();
        if (now >= end) break;
        // The last wait is cut to the time left: with an interval of 1000 ms and 250 ms to go, it
        // waits 250 ms.
        const auto wait = std::min<Clock::duration>(
            std::chrono::milliseconds(options.intervalMilliseconds), end - now);
        // Rounding up keeps a rest of 0.4 ms from becoming a wait of 0, which would poll in a
        // tight loop until the end.
        if (stop.WaitFor(
                static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()))) {
            break;
        }
    }
    out << LocalTimestamp() << " stopped" << std::endl;
    return kExitOk;
}

}  // namespace qvignition::cli
