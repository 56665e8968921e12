#include "tests/windows/event_client.h"

namespace qvignition::test {

namespace {
using Clock = std::chrono::steady_clock;

DWORD Remaining(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
}
}  // namespace

EventClient::EventClient(const std::wstring& name, std::chrono::milliseconds timeout)
    : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    const auto end = Clock::now() + timeout;
    for (;;) {
        pipe_ = CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr);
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
        if (!ReadFile(pipe_, chunk, sizeof chunk, nullptr, &overlapped) &&
            GetLastError() != ERROR_IO_PENDING) {
            readError_ = GetLastError();
            return false;
        }
        if (WaitForSingleObject(event_, Remaining(end)) != WAIT_OBJECT_0) {
            CancelIoEx(pipe_, &overlapped);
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

std::string EventClient::WaitFor(const std::string& part, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    std::string line;
    while (ReadLine(line, std::chrono::milliseconds(Remaining(end)))) {
        if (line.find(part) != std::string::npos) return line;
    }
    return std::string();
}

}  // namespace qvignition::test
