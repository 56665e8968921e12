#include "tools/service/windows/command_runner.h"

#include <ntsecapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

#include "tools/common/windows/unique_handle.h"
#include "tools/common/windows/windows_text.h"

namespace qvignition::service {

using tools::UniqueHandle;

namespace {

using tools::Utf8;
using tools::WindowsErrorText;

constexpr DWORD kOutputChunk = 4096;
// After the command has been ended, how long its processes may take to go.
constexpr DWORD kEndWaitMilliseconds = 5000;

// Splits the command's output into lines; text arrives in the OEM code page,
// as cmd.exe writes it to a pipe, and leaves as UTF-8.
class LineSplitter {
  public:
    explicit LineSplitter(const std::function<void(const std::string&)>& output)
        : output_(output) {}

    void Add(const char* bytes, size_t size) {
        pending_.append(bytes, size);
        for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            Emit(pending_.substr(0, end));
            pending_.erase(0, end + 1);
        }
    }
    void Finish() {
        if (!pending_.empty()) Emit(pending_);
        pending_.clear();
    }

  private:
    void Emit(std::string line) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!output_) return;
        const int units = MultiByteToWideChar(CP_OEMCP, 0, line.data(),
                                              static_cast<int>(line.size()), nullptr, 0);
        std::wstring wide(units > 0 ? units : 0, L'\0');
        if (units > 0) {
            MultiByteToWideChar(CP_OEMCP, 0, line.data(), static_cast<int>(line.size()),
                                wide.data(), units);
        }
        output_(Utf8(wide));
    }

    const std::function<void(const std::string&)>& output_;
    std::string pending_;
};

// 128 random bits as 32 hex digits: a name that no other program can take first.
bool RandomName(std::wstring& name) {
    unsigned char bits[16];
    if (!RtlGenRandom(bits, sizeof bits)) return false;
    constexpr wchar_t kDigits[] = L"0123456789abcdef";
    for (const unsigned char byte : bits) {
        name += kDigits[byte >> 4];
        name += kDigits[byte & 0xf];
    }
    return true;
}

// The access list of the output pipe: the process's own user alone, and only
// it. That is SYSTEM when the service runs under the service control manager;
// in a console it is the user who started it, who runs the commands as
// themselves anyway. Nobody else may open the pipe, to read a command's output
// or to take its one instance.
std::wstring OwnUserOnly(std::string& error) {
    HANDLE rawToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken)) {
        error = "its own user cannot be had: " + WindowsErrorText(GetLastError());
        return std::wstring();
    }
    const UniqueHandle token(rawToken);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    wchar_t* sid = nullptr;
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, user.data(), size, &size) ||
        !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) {
        error = "its own user cannot be had: " + WindowsErrorText(GetLastError());
        return std::wstring();
    }
    const tools::UniqueLocal<wchar_t> owned(sid);
    return L"D:P(A;;GA;;;" + std::wstring(sid) + L")";
}

// The read end of the command's output, read with overlapped calls so that
// the wait for output can be combined with the waits for the end, the timeout
// and the stop.
class OutputPipe {
  public:
    // Makes the pipe and, in `childEnd`, an inheritable write end for the command.
    bool Open(UniqueHandle& childEnd, std::string& error) {
        std::wstring name = L"\\\\.\\pipe\\qvignition-command-";
        if (!RandomName(name)) return Fail("cannot choose a name for its output pipe", error);
        const std::wstring access = OwnUserOnly(error);
        if (access.empty()) return false;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(access.c_str(), SDDL_REVISION_1,
                                                                  &descriptor, nullptr)) {
            return Fail("cannot set the access list of its output pipe", error);
        }
        const tools::UniqueLocal<> owned(descriptor);
        SECURITY_ATTRIBUTES security{sizeof security, descriptor, FALSE};
        pipe_.reset(CreateNamedPipeW(
            name.c_str(),
            PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
            PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, kOutputChunk, 0,
            &security));
        if (!pipe_) return Fail("cannot make a pipe for its output", error);
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        childEnd.reset(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!childEnd) return Fail("cannot open its output pipe", error);
        // The one instance is connected to this process, or the command would
        // write where another program reads.
        ULONG client = 0;
        if (!GetNamedPipeClientProcessId(pipe_.get(), &client)) {
            return Fail("cannot tell who opened its output pipe", error);
        }
        if (client != GetCurrentProcessId()) {
            error = "its output pipe was opened by process " + std::to_string(client) +
                    ", not by the service: the command is not run";
            return false;
        }
        event_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!event_) return Fail("cannot make an event", error);
        return true;
    }

    // Starts the next read; false once the pipe has no writer left.
    bool StartRead() {
        overlapped_ = OVERLAPPED{};
        overlapped_.hEvent = event_.get();
        if (ReadFile(pipe_.get(), buffer_, sizeof buffer_, nullptr, &overlapped_) ||
            GetLastError() == ERROR_IO_PENDING) {
            reading_ = true;
        } else {
            reading_ = false;
        }
        return reading_;
    }
    // After the event: the bytes read; false when the pipe has ended. The event
    // is set, so the wait returns at once; without it Wine may not have filled
    // in the result yet.
    bool FinishRead(LineSplitter& lines) {
        DWORD got = 0;
        reading_ = false;
        if (!GetOverlappedResult(pipe_.get(), &overlapped_, &got, TRUE)) return false;
        lines.Add(buffer_, got);
        return true;
    }
    // Takes what has already arrived, without waiting for more, and ends the reading.
    void Drain(LineSplitter& lines) {
        while (reading_ && WaitForSingleObject(event_.get(), 0) == WAIT_OBJECT_0 &&
               FinishRead(lines) && StartRead()) {
        }
        if (reading_) {
            CancelIoEx(pipe_.get(), &overlapped_);
            DWORD got = 0;
            if (GetOverlappedResult(pipe_.get(), &overlapped_, &got, TRUE)) lines.Add(buffer_, got);
            reading_ = false;
        }
        lines.Finish();
    }

    bool reading() const { return reading_; }
    HANDLE event() const { return event_.get(); }

  private:
    static bool Fail(const char* what, std::string& error) {
        error = std::string(what) + ": " + WindowsErrorText(GetLastError());
        return false;
    }

    UniqueHandle pipe_;
    UniqueHandle event_;
    OVERLAPPED overlapped_{};
    char buffer_[kOutputChunk];
    bool reading_ = false;
};

CommandOutcome Failed(const std::string& error) {
    CommandOutcome outcome;
    outcome.error = error;
    return outcome;
}

}  // namespace

CommandOutcome RunCommand(const CommandRequest& request) {
    std::string error;
    OutputPipe output;
    UniqueHandle childOutput;
    if (!output.Open(childOutput, error)) return Failed(error);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const UniqueHandle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         &inherit, OPEN_EXISTING, 0, nullptr));
    // Every process the command starts belongs to the job, so all of them can be ended.
    const UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    if (!job) return Failed("cannot make a job object: " + WindowsErrorText(GetLastError()));

    STARTUPINFOW startup = tools::StartupWithHandles(input.get(), childOutput.get());
    std::wstring commandLine = ShellCommandLine(request.commandLine);
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, nullptr,
                        request.folder.empty() ? nullptr : request.folder.c_str(), &startup,
                        &started)) {
        return Failed("cmd.exe cannot be started: " + WindowsErrorText(GetLastError()));
    }
    const UniqueHandle process(started.hProcess);
    const UniqueHandle thread(started.hThread);
    if (!AssignProcessToJobObject(job.get(), process.get())) {
        const DWORD assignError = GetLastError();
        TerminateProcess(process.get(), 1);
        return Failed("cmd.exe cannot join a job object: " + WindowsErrorText(assignError));
    }
    ResumeThread(thread.get());
    // Only the command holds the write end now, so the pipe ends with it.
    childOutput.reset();

    LineSplitter lines(request.output);
    output.StartRead();
    const ULONGLONG deadline =
        request.timeout ? GetTickCount64() + static_cast<ULONGLONG>(request.timeout->count()) * 1000
                        : 0;
    CommandOutcome outcome;
    for (;;) {
        std::vector<HANDLE> waits = {process.get()};
        if (request.stop) waits.push_back(request.stop);
        if (output.reading()) waits.push_back(output.event());
        DWORD wait = INFINITE;
        if (request.timeout) {
            const ULONGLONG now = GetTickCount64();
            wait = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        }
        const DWORD signalled =
            WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, wait);
        if (signalled == WAIT_OBJECT_0) {
            outcome.end = CommandOutcome::End::Exited;
            GetExitCodeProcess(process.get(), &outcome.exitCode);
            break;
        }
        const HANDLE which =
            signalled < WAIT_OBJECT_0 + waits.size() ? waits[signalled - WAIT_OBJECT_0] : nullptr;
        if (which && which == output.event()) {
            if (output.FinishRead(lines)) output.StartRead();
            continue;
        }
        // Timed out, the service stops, or the wait itself failed: the command
        // and everything it started end.
        if (signalled == WAIT_TIMEOUT) {
            outcome.end = CommandOutcome::End::TimedOut;
        } else if (which && which == request.stop) {
            outcome.end = CommandOutcome::End::Stopped;
        } else {
            outcome = Failed("the wait for it failed: " + WindowsErrorText(GetLastError()));
        }
        TerminateJobObject(job.get(), ERROR_TIMEOUT);
        WaitForSingleObject(process.get(), kEndWaitMilliseconds);
        break;
    }
    output.Drain(lines);
    return outcome;
}

}  // namespace qvignition::service
