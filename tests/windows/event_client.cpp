/*
 * Gives tests both ends of a named pipe: a client that exchanges lines with a server, and a server
 * that occupies a name and sends each client a fixed text. Client calls turn overlapped I/O into
 * blocking calls with a deadline; they share one event, so a client runs one operation at a time.
 * Bytes read past a newline wait in a buffer for the next read. The server runs on its own thread,
 * records client process ids under a mutex, and keeps its pipe instances open until its destructor
 * signals the stop event.
 */
#include "tests/windows/event_client.h"

namespace qvignition::test {

namespace {
using Clock = std::chrono::steady_clock;

// Clamped at zero because a negative count cast to DWORD would be a huge wait: -1 ms would become
// 4294967295, which is INFINITE. Fractions are cut off, so 0.4 ms left counts as none.
DWORD Remaining(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
}
}  // namespace

EventClient::EventClient(const std::wstring& name, std::chrono::milliseconds timeout, DWORD access)
    : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    const auto end = Clock::now() + timeout;
    for (;;) {
        pipe_ = CreateFileW(name.c_str(), access, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                            nullptr);
        // The open is tried before the deadline is checked, so even a zero timeout gets one
        // attempt. On a timeout the constructor returns normally with an invalid handle, which
        // callers must check for.
        if (pipe_ != INVALID_HANDLE_VALUE || Remaining(end) == 0) return;
        if (GetLastError() == ERROR_PIPE_BUSY) {
            WaitNamedPipeW(name.c_str(), Remaining(end));
        } else {
            // Not there yet: the service is still starting.
            Sleep(20);
        }
    }
}

EventClient::~EventClient() {
    if (pipe_ != INVALID_HANDLE_VALUE) {
        CancelIo(pipe_);
        CloseHandle(pipe_);
    }
    CloseHandle(event_);
}

bool EventClient::ReadLine(std::string& line, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    for (;;) {
        // Buffered text is looked at before the pipe: after a chunk "a\nb\n", the first call
        // returns "a" and the next returns "b" without reading. A "\r" before the newline stays in
        // the line.
        const size_t newline = pending_.find('\n');
        if (newline != std::string::npos) {
            line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            lines_.push_back(line);
            return true;
        }
        if (!connected()) return false;
        char chunk[4096];
        OVERLAPPED overlapped{};
        overlapped.hEvent = event_;
        ResetEvent(event_);
        DWORD got = 0;
        // A read that completes at once also signals the event, so both outcomes go on to the same
        // wait.
        if (!ReadFile(pipe_, chunk, sizeof chunk, nullptr, &overlapped) &&
            GetLastError() != ERROR_IO_PENDING) {
            readError_ = GetLastError();
            return false;
        }
        if (WaitForSingleObject(event_, Remaining(end)) != WAIT_OBJECT_0) {
            CancelIoEx(pipe_, &overlapped);
            // Waits for the cancelled read to end, since it uses the chunk and OVERLAPPED on this
            // stack frame. The read may have finished just before the cancel; its bytes are kept,
            // and a newline among them still yields a line.
            GetOverlappedResult(pipe_, &overlapped, &got, TRUE);
            pending_.append(chunk, got);
            if (pending_.find('\n') == std::string::npos) return false;
            continue;
        }
        if (!GetOverlappedResult(pipe_, &overlapped, &got, TRUE)) {
            readError_ = GetLastError();
            return false;
        }
        pending_.append(chunk, got);
    }
}

bool EventClient::Write(const std::string& text, std::chrono::milliseconds timeout) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event_;
    ResetEvent(event_);
    DWORD written = 0;
    if (!WriteFile(pipe_, text.data(), static_cast<DWORD>(text.size()), nullptr, &overlapped) &&
        GetLastError() != ERROR_IO_PENDING) {
        return false;
    }
    if (WaitForSingleObject(event_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
        CancelIoEx(pipe_, &overlapped);
    }
    // The final result decides, not the timeout: a write that completed before the cancel took
    // hold still succeeds, while a partial one returns false.
    return GetOverlappedResult(pipe_, &overlapped, &written, TRUE) && written == text.size();
}

// One deadline covers all the reads together. Lines passed over are consumed, though they stay
// recorded in lines_; an empty string means no match came.
std::string EventClient::WaitFor(const std::string& part, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    std::string line;
    while (ReadLine(line, std::chrono::milliseconds(Remaining(end)))) {
        if (line.find(part) != std::string::npos) return line;
    }
    return std::string();
}

PipeSquatter::PipeSquatter(const std::wstring& name, std::string lines)
    : name_(name), lines_(std::move(lines)), stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    // The first instance before the constructor returns: the name is taken then.
    const HANDLE first = MakeInstance();
    serving_ = first != INVALID_HANDLE_VALUE;
    if (serving_) thread_ = std::thread([this, first] { Serve(first); });
}

PipeSquatter::~PipeSquatter() {
    // The thread must be joined before the stop event is closed, because it waits on that event.
    SetEvent(stop_);
    if (thread_.joinable()) thread_.join();
    CloseHandle(stop_);
}

std::vector<DWORD> PipeSquatter::WaitForClients(size_t count,
                                                std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return clients_.size() >= count; });
    // Returns whatever has been recorded, so after a timeout the list can be shorter than `count`.
    return clients_;
}

HANDLE PipeSquatter::MakeInstance() const {
    return CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                            PIPE_TYPE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0,
                            nullptr);
}

bool PipeSquatter::Finish(HANDLE pipe, OVERLAPPED& overlapped) {
    const HANDLE waits[] = {stop_, overlapped.hEvent};
    // If both events are signalled, the lower index wins and stopping takes precedence. True means
    // the operation has ended, not that it succeeded.
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) return true;
    CancelIoEx(pipe, &overlapped);
    DWORD unused = 0;
    GetOverlappedResult(pipe, &overlapped, &unused, TRUE);
    return false;
}

void PipeSquatter::Serve(HANDLE first) {
    std::vector<HANDLE> held;
    const HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (HANDLE pipe = first; pipe != INVALID_HANDLE_VALUE; pipe = MakeInstance()) {
        held.push_back(pipe);
        OVERLAPPED connect{};
        connect.hEvent = done;
        ResetEvent(done);
        // A client can connect between the pipe's creation and this call, which then fails with
        // ERROR_PIPE_CONNECTED; that falls through and is served like any other.
        if (!ConnectNamedPipe(pipe, &connect) && GetLastError() == ERROR_IO_PENDING &&
            !Finish(pipe, connect)) {
            break;
        }
        ULONG client = 0;
        GetNamedPipeClientProcessId(pipe, &client);
        {
            std::lock_guard lock(mutex_);
            clients_.push_back(client);
        }
        changed_.notify_all();
        OVERLAPPED write{};
        write.hEvent = done;
        ResetEvent(done);
        if (!WriteFile(pipe, lines_.data(), static_cast<DWORD>(lines_.size()), nullptr, &write) &&
            GetLastError() == ERROR_IO_PENDING && !Finish(pipe, write)) {
            break;
        }
    }
    // Its clients keep their connections until the end.
    WaitForSingleObject(stop_, INFINITE);
    for (const HANDLE pipe : held) CloseHandle(pipe);
    CloseHandle(done);
}

}  // namespace qvignition::test
