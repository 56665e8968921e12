// A watch's system on Linux: SIGINT, SIGTERM and SIGHUP as the stop, the off
// command through /bin/sh -c, the local time.
#include "tools/cli/watch_system.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/linux/unique_fd.h"

// POSIX leaves this declaration to the program. The off command inherits the watch's environment
// through it.
extern char** environ;

namespace qvignition::cli {

namespace {

using platform::UniqueFd;

// The position of a signal here is also its position in previous_, so installing and restoring
// must walk the same list.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The write end of the stop pipe, for the signal handler; -1 when no watch runs.
volatile sig_atomic_t stopWriteEnd = -1;

// Runs in the middle of whatever the signal interrupted, so it only calls write, which is allowed
// in a handler, and puts errno back for the interrupted code. A failed write on a full pipe loses
// nothing: the pipe is readable already.
void OnStop(int) {
    const int saved = errno;
    const char byte = 1;
    if (stopWriteEnd >= 0) (void)!write(stopWriteEnd, &byte, 1);
    errno = saved;
}

class LinuxWatchSystem final : public WatchSystem {
  public:
    LinuxWatchSystem() {
        int ends[2];
        // Close-on-exec keeps both ends out of the off command, and non-blocking keeps the handler
        // from hanging on a full pipe.
        if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
            stopRead_ = UniqueFd(ends[0]);
            stopWrite_ = UniqueFd(ends[1]);
        }
        // Set before the handlers are installed, so that the first signal already finds the pipe.
        stopWriteEnd = stopWrite_.get();
        struct sigaction action {};
        action.sa_handler = &OnStop;
        sigemptyset(&action.sa_mask);
        for (size_t index = 0; index < std::size(kStopSignals); ++index) {
            sigaction(kStopSignals[index], &action, &previous_[index]);
        }
    }

    // The old handling comes back first, then the descriptor is withdrawn, and only after that do
    // the members close the pipe. In another order OnStop could write to a closed descriptor, or
    // to a reused one.
    ~LinuxWatchSystem() override {
        for (size_t index = 0; index < std::size(kStopSignals); ++index) {
            sigaction(kStopSignals[index], &previous_[index], nullptr);
        }
        stopWriteEnd = -1;
    }

    LinuxWatchSystem(const LinuxWatchSystem&) = delete;
    LinuxWatchSystem& operator=(const LinuxWatchSystem&) = delete;

    bool StartOffCommand(const std::string& command, std::string& error,
                         uint32_t& processId) override {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The command's standard output goes to standard error, so the watch's own output carries
        // only the watch's lines.
        posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
        // The command gets the signals' default handling, whatever the watch does.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // Starting a program resets handled signals by itself but leaves ignored ones ignored,
        // such as SIGHUP under nohup. The set covers those too.
        sigset_t defaults;
        sigemptyset(&defaults);
        for (const int signal : kStopSignals) sigaddset(&defaults, signal);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        // The argument list wants writable, zero-terminated text, hence a copy.
        std::vector<char> text(command.begin(), command.end());
        text.push_back('\0');
        char shell[] = "/bin/sh";
        char option[] = "-c";
        char* arguments[] = {shell, option, text.data(), nullptr};
        pid_t child = 0;
        // posix_spawn returns the error number instead of setting errno. Only a shell that cannot
        // be started counts as a failure here; a command the shell cannot find shows later as exit
        // code 127.
        const int failed = posix_spawn(&child, shell, &actions, &attributes, arguments, environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) {
            error = std::string("/bin/sh cannot be started: ") + std::strerror(failed);
            return false;
        }
        child_ = child;
        // Without a process descriptor the command still runs: Wait then watches the stop pipe
        // alone, and OffCommandEnded still finds the end.
        process_ = UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, child, 0)));
        processId = static_cast<uint32_t>(child);
        return true;
    }

    Woken Wait(std::chrono::milliseconds timeout, bool offCommandRuns) override {
        // The stop pipe stands first so that a count of 1 leaves the command out.
        pollfd waits[] = {{stopRead_.get(), POLLIN, 0}, {process_.get(), POLLIN, 0}};
        const int ready =
            poll(waits, offCommandRuns && process_ ? 2 : 1, static_cast<int>(timeout.count()));
        // A poll interrupted by a signal also counts as timed out. The stop is not lost, because
        // its byte waits in the pipe for the next call.
        if (ready <= 0) return Woken::TimedOut;
        // Stop wins when both are ready. The byte is never read, so every later Wait reports the
        // stop at once.
        if (waits[0].revents != 0) return Woken::Stopped;
        return Woken::OffCommandEnded;
    }

    bool OffCommandEnded() override {
        // Zeroed because waitid also returns 0 while the command still runs, and si_pid then stays
        // 0. WNOWAIT leaves the ended command for CollectOffCommand to collect.
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(child_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == child_;
    }

    // A command ended by a signal exits as the shell says it: 128 and the signal.
    uint32_t CollectOffCommand() override {
        // Blocks until the command has ended, so it belongs after OffCommandEnded has said so.
        // SIGTERM, number 15, gives 143.
        int status = 0;
        waitpid(child_, &status, 0);
        process_ = UniqueFd();
        child_ = -1;
        if (WIFSIGNALED(status)) return 128 + static_cast<uint32_t>(WTERMSIG(status));
        return static_cast<uint32_t>(WEXITSTATUS(status));
    }

  private:
    UniqueFd stopRead_;
    UniqueFd stopWrite_;
    struct sigaction previous_[std::size(kStopSignals)]{};
    // There is room for one command: it must be collected before the next is started, or its
    // process id is overwritten.
    pid_t child_ = -1;
    UniqueFd process_;  // readable once the command has ended
};

}  // namespace

std::unique_ptr<WatchSystem> StartWatchSystem() {
    return std::make_unique<LinuxWatchSystem>();
}

std::string WatchTimestamp() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    // Minutes east of UTC. 19800 seconds give 330 and "+05:30"; -12600 give -210 and "-03:30". The
    // sign is written apart because dividing a negative number would put a minus into both parts.
    const long offset = local.tm_gmtoff / 60;
    char text[96];
    std::snprintf(text, sizeof text, "%s.%03ld%c%02ld:%02ld", date, now.tv_nsec / 1000000,
                  offset < 0 ? '-' : '+', (offset < 0 ? -offset : offset) / 60,
                  (offset < 0 ? -offset : offset) % 60);
    return text;
}

}  // namespace qvignition::cli
