/*
 * Polls the inputs at a fixed interval, logs what changes and runs a command once the inputs have
 * stayed off long enough. RunWatch drives it all: it hands each reading to InputWatch, passes the
 * resulting step to WatchLog, and starts the command through OffCommand when the step says so.
 * Between polls it waits on WatchSystem, which also reports a stop request or the end of the
 * command. OffCommand's running flag links these parts, since it decides whether a command may
 * start and what the wait looks for.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <vector>

#include "tools/cli/exit_codes.h"
#include "tools/cli/inputs.h"
#include "tools/cli/report.h"
#include "tools/cli/watch_system.h"

namespace qvignition::cli {

namespace {

using Clock = InputWatch::Clock;

// The cast drops anything finer than the clock's tick and does not check the range, so callers
// must pass values within the limit set for the options.
Clock::duration Seconds(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

double SecondsOf(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// "2.015".
std::string ToTheMillisecond(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

// The --on-off command, run through the system's shell in a process of its
// own, so that the watch goes on polling while it runs.
class OffCommand {
  public:
    explicit OffCommand(WatchSystem& system) : system_(system) {}

    // False, with the system's words in `error`, when the shell cannot be started.
    bool Start(const std::string& command, std::string& error) {
        // On failure the running flag and the start times stay as they were. Call it only when no
        // command runs, since a second start would overwrite the first one's process id and times.
        if (!system_.StartOffCommand(command, error, processId_)) return false;
        running_ = true;
        // The clock value serves to measure the run time, the text to name this run in later log
        // lines.
        startedAt_ = Clock::now();
        startedText_ = WatchTimestamp();
        return true;
    }

    bool running() const { return running_; }
    uint32_t processId() const { return processId_; }
    // When the running command was started, as the watch's lines show it.
    const std::string& startedText() const { return startedText_; }

    struct End {
        uint32_t exitCode = 0;
        double seconds = 0;  // its run time
    };
    // Once its process has ended: how; the command no longer runs.
    End Finish() {
        // Call only after the system has reported the end of the process. The run time goes up to
        // this call, so it includes any delay in noticing the end. Clearing the flag lets the next
        // switch-off start the command again.
        End end;
        end.exitCode = system_.CollectOffCommand();
        end.seconds = SecondsOf(Clock::now() - startedAt_);
        running_ = false;
        return end;
    }

  private:
    WatchSystem& system_;
    bool running_ = false;
    uint32_t processId_ = 0;
    Clock::time_point startedAt_;
    std::string startedText_;
};

OrderedJson StatesJson(const std::vector<InputState>& states) {
    OrderedJson names = OrderedJson::array();
    for (const InputState state : states) names.push_back(InputStateName(state));
    return names;
}

// Each event of a watch, as a timestamped text line or, with --json, as one
// JSON object per line with its time, its event name and its fields.
class WatchLog {
  public:
    WatchLog(bool json, std::ostream& out) : json_(json), out_(out) {}

    void Poll(const WatchStep& step, const std::vector<InputState>& states) {
        // An empty description means there is nothing to report, so such a poll leaves no line.
        const std::string text = DescribeStep(step, states);
        if (text.empty()) return;
        // The first poll has nothing to be compared with, so it logs the full list of states under
        // its own event name.
        if (step.first) {
            Emit("watching", text, {{"states", StatesJson(states)}});
            return;
        }
        OrderedJson changes = OrderedJson::array();
        for (const InputChange& change : step.changes) {
            changes.push_back({{"index", change.index},
                               {"from", InputStateName(change.from)},
                               {"to", InputStateName(change.to)}});
        }
        Emit("change", text, {{"changes", std::move(changes)}, {"states", StatesJson(states)}});
    }
    void OffCommandStarted(double offDelay, const std::string& command, uint32_t processId) {
        Emit("off_command_started",
             "every input off for " + Number(offDelay) + " s: running " + command + " (process " +
                 std::to_string(processId) + ")",
             {{"off_delay_seconds", offDelay}, {"command", command}, {"process_id", processId}});
    }
    void OffCommandStillRuns(double offDelay, const OffCommand& running) {
        Emit("off_command_still_running",
             "every input off for " + Number(offDelay) + " s again, but the off command started " +
                 running.startedText() + " still runs: not started again",
             {{"off_delay_seconds", offDelay},
              {"process_id", running.processId()},
              {"started", running.startedText()}});
    }
    void OffCommandFailed(const std::string& error) {
        Emit("off_command_failed", "the off command cannot be started: " + error,
             {{"error", error}});
    }
    void OffCommandEnded(const OffCommand::End& end) {
        Emit("off_command_ended",
             "the off command ended with exit code " + std::to_string(end.exitCode) + " after " +
                 ToTheMillisecond(end.seconds) + " s",
             {{"exit_code", end.exitCode}, {"run_seconds", end.seconds}});
    }
    void OffCommandLeftRunning(const OffCommand& running) {
        Emit("off_command_left_running",
             "the off command started " + running.startedText() +
                 " still runs; the watch ends without waiting for it",
             {{"process_id", running.processId()}, {"started", running.startedText()}});
    }
    void Stopped(const std::vector<InputState>& states, int exitCode) {
        Emit("stopped",
             exitCode == kExitReadFailed
                 ? "stopped; the last poll could not read every input (exit code 3)"
                 : "stopped",
             {{"states", StatesJson(states)}, {"exit_code", exitCode}});
    }

  private:
    // A number of seconds as given: "1", "0.5".
    static std::string Number(double seconds) {
        // A stream drops trailing zeros, so 0.5 stays "0.5" where std::to_string would give
        // "0.500000".
        std::ostringstream text;
        text << seconds;
        return text.str();
    }

    // Text mode prints only `text` and JSON mode only `event` and `fields`, so an event must carry
    // its facts in both. `fields` is taken by value so that its members can be moved out.
    void Emit(const char* event, const std::string& text, OrderedJson fields) {
        if (!json_) {
            out_ << WatchTimestamp() << " " << text << std::endl;
            return;
        }
        // Time and event go in first because the ordered object prints its members in the order
        // they were added.
        OrderedJson object = {{"time", WatchTimestamp()}, {"event", event}};
        for (auto& field : fields.items()) object[field.key()] = std::move(field.value());
        PrintJsonLine(object, out_);
    }

    bool json_;
    std::ostream& out_;
};

}  // namespace

int RunWatch(const WatchOptions& options, std::ostream& out) {
    std::string failure;
    const auto library = LoadLibraryBesideTool(failure);
    if (!library) return kExitFailed;
    const std::optional<int32_t> count = InputCount(library->functions());
    if (!count) return kExitFailed;

    // From now on a stop from the terminal ends the watch between polls.
    const std::unique_ptr<WatchSystem> system = StartWatchSystem();
    WatchLog log(options.json, out);
    // Holds a reference to the watch system, so it must be declared after it.
    OffCommand offCommand(*system);
    // Without a delay the watch gets none. The code below reads offDelaySeconds unchecked when a
    // step reports a switch-off, and so counts on that happening only with a delay.
    InputWatch watch(options.offDelaySeconds ? std::optional(Seconds(*options.offDelaySeconds))
                                             : std::nullopt);
    const auto interval = std::chrono::milliseconds(options.intervalMilliseconds);
    // Without a duration the watch runs until it is stopped.
    const Clock::time_point end = options.durationSeconds
                                      ? Clock::now() + Seconds(*options.durationSeconds)
                                      : Clock::time_point::max();
    // Declared outside the loop because the exit code is taken from the last poll. The loop body
    // runs at least once, so the list is filled even with a duration of 0.
    std::vector<InputState> states;
    for (bool stopped = false; !stopped;) {
        const Clock::time_point polled = Clock::now();
        states = ReadInputs(library->functions(), *count);
        const WatchStep step = watch.Observe(polled, states);
        log.Poll(step, states);
        if (step.switchedOff) {
            std::string error;
            // Only one command runs at a time: a switch-off during a run is logged and starts
            // nothing.
            if (offCommand.running()) {
                log.OffCommandStillRuns(*options.offDelaySeconds, offCommand);
            } else if (offCommand.Start(options.onOffCommand, error)) {
                log.OffCommandStarted(*options.offDelaySeconds, options.onOffCommand,
                                      offCommand.processId());
            } else {
                log.OffCommandFailed(error);
            }
        }

        // Until the next poll: the end of the off command is logged when it comes.
        const Clock::time_point nextPoll =
            polled + std::min<Clock::duration>(interval, end - polled);
        // The end of the command can cut a wait short, so the time is looked at again on each pass
        // until the poll is due.
        for (;;) {
            const Clock::time_point now = Clock::now();
            if (now >= end) stopped = true;
            if (stopped || now >= nextPoll) break;
            // Rounded up because 0.4 ms would otherwise become a wait of 0 ms, and the loop would
            // spin until the poll is due.
            const WatchSystem::Woken woken = system->Wait(
                std::chrono::ceil<std::chrono::milliseconds>(nextPoll - now), offCommand.running());
            if (woken == WatchSystem::Woken::Stopped) stopped = true;
            if (woken == WatchSystem::Woken::OffCommandEnded)
                log.OffCommandEnded(offCommand.Finish());
        }
    }
    // The command may have ended after the last wait, so it is asked about once more; its exit
    // code is then logged and it is not reported as left running.
    if (offCommand.running() && system->OffCommandEnded()) {
        log.OffCommandEnded(offCommand.Finish());
    }
    if (offCommand.running()) log.OffCommandLeftRunning(offCommand);
    // Only the last poll counts: an input that failed earlier but was read at the end still gives
    // kExitOk.
    const int exitCode = AllRead(states) ? kExitOk : kExitReadFailed;
    log.Stopped(states, exitCode);
    return exitCode;
}

}  // namespace qvignition::cli
