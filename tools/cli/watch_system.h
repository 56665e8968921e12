// What a watch asks of its system: a stop asked for from the terminal, the
// --on-off command run through the system's shell in a process of its own,
// and the local time of its lines. Each platform that watches defines it
// (tools/cli/<platform>/watch_system.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace qvignition::cli {

class WatchSystem {
  public:
    virtual ~WatchSystem() = default;

    // Runs `command` through the shell (cmd.exe /c on Windows, /bin/sh -c on
    // Linux) with the tool's standard input, its standard output and error on
    // the tool's standard error: standard output carries only the watch's
    // lines. False, with the system's words in `error`, when the shell cannot
    // be started. One at a time.
    virtual bool StartOffCommand(const std::string& command, std::string& error,
                                 uint32_t& processId) = 0;

    enum class Woken { Stopped, OffCommandEnded, TimedOut };
    // Waits up to `timeout` for a stop or, when `offCommandRuns`, the off
    // command's end.
    virtual Woken Wait(std::chrono::milliseconds timeout, bool offCommandRuns) = 0;
    // Whether the off command that runs has ended, without waiting.
    virtual bool OffCommandEnded() = 0;
    // The exit code of the off command that ended; none runs after.
    virtual uint32_t CollectOffCommand() = 0;
};

// The system of a watch, which a stop from the terminal (Ctrl+C; on Windows
// also Ctrl+Break and closing the console, on Linux SIGTERM and SIGHUP) ends
// from now on.
std::unique_ptr<WatchSystem> StartWatchSystem();

// The local time to the millisecond with its offset from UTC, in ISO 8601:
// "2026-12-24T01:02:03.456+01:00".
std::string WatchTimestamp();

}  // namespace qvignition::cli
