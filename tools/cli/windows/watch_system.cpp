// A watch's system on Windows: the console's stop signal, the off command
// through cmd.exe /c, the local time.
#include "tools/cli/watch_system.h"

#include <windows.h>

#include "platform/platform.h"
#include "tools/common/windows/console_stop.h"
#include "tools/common/windows/local_time.h"
#include "tools/common/windows/shell_command.h"
#include "tools/common/windows/unique_handle.h"
#include "tools/common/windows/windows_text.h"

namespace qvignition::cli {

namespace {

// Holds at most one off command at a time, in process_. The order is StartOffCommand, then Wait
// with offCommandRuns true or OffCommandEnded until it has ended, then CollectOffCommand, which
// lets go of the process.
class WindowsWatchSystem final : public WatchSystem {
  public:
    bool StartOffCommand(const std::string& command, std::string& error,
                         uint32_t& processId) override {
        // The command's output goes to a copy of the standard error handle, which keeps it out of
        // the watch's standard output. Both copies must stay open until CreateProcessW has
        // returned.
        const tools::UniqueHandle input = tools::InheritableCopy(STD_INPUT_HANDLE);
        const tools::UniqueHandle output = tools::InheritableCopy(STD_ERROR_HANDLE);
        STARTUPINFOW startup = tools::StartupWithHandles(input.get(), output.get());
        // The command line comes in the ANSI code page, as the C runtime gave it.
        const std::u16string units = platform::FromAnsiCodePage(command);
        // wchar_t has 16 bits on Windows, so copying unit by unit keeps surrogate pairs whole.
        std::wstring commandLine =
            tools::ShellCommandLine(tools::Utf8(std::wstring(units.begin(), units.end())));
        PROCESS_INFORMATION started{};
        // CreateProcessW may write into the command line, so it needs the string's own buffer.
        // TRUE lets the child inherit handles; without it the copies above would not reach the
        // command.
        if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                            nullptr, &startup, &started)) {
            error = "cmd.exe cannot be started: " + tools::WindowsErrorText(GetLastError());
            return false;
        }
        // Nothing uses the thread handle, and left open it would leak with each command. The
        // process handle is kept for the waits and the exit code.
        CloseHandle(started.hThread);
        process_.reset(started.hProcess);
        processId = started.dwProcessId;
        return true;
    }

    Woken Wait(std::chrono::milliseconds timeout, bool offCommandRuns) override {
        // When both are signalled the lower index is returned, so a stop wins over an ended
        // command. Without a running command only the first handle is passed, because process_ may
        // then be empty and a null handle would fail the wait.
        const HANDLE waits[] = {stop_.event(), process_.get()};
        const DWORD signalled = WaitForMultipleObjects(offCommandRuns ? 2 : 1, waits, FALSE,
                                                       static_cast<DWORD>(timeout.count()));
        if (signalled == WAIT_OBJECT_0) return Woken::Stopped;
        if (signalled == WAIT_OBJECT_0 + 1) return Woken::OffCommandEnded;
        return Woken::TimedOut;
    }

    bool OffCommandEnded() override {
        // A timeout of 0 only looks and does not block. An ended process stays signalled, so
        // asking again gives the same answer.
        return WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0;
    }

    // Call it once, after the command has ended: a process still running would give STILL_ACTIVE
    // (259) as its code, and the reset leaves no handle for a second call.
    uint32_t CollectOffCommand() override {
        DWORD exitCode = 0;
        GetExitCodeProcess(process_.get(), &exitCode);
        process_.reset();
        return exitCode;
    }

  private:
    // Ctrl+C, Ctrl+Break and closing the console.
    const tools::ConsoleStopSignal stop_;
    tools::UniqueHandle process_;
};

}  // namespace

std::unique_ptr<WatchSystem> StartWatchSystem() {
    return std::make_unique<WindowsWatchSystem>();
}

std::string WatchTimestamp() {
    return tools::LocalIsoTimestamp();
}

}  // namespace qvignition::cli
