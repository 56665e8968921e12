#include "tools/cli/windows/event_pipe_client.h"

#include <algorithm>

namespace qvignition::cli {

namespace {
using Clock = std::chrono::steady_clock;

// How long a connection waits for a free instance: a moment, while the service
// makes its next instance after another client took one. Still none then, every
// instance is taken.
constexpr std::chrono::milliseconds kBusyWait{1000};

DWORD MillisecondsLeft(Clock::time_point end) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
    return static_cast<DWORD>(std::max<long long>(left.count(), 0));
}
}  // namespace

std::optional<EventPipeClient> EventPipeClient::Connect(const std::wstring& name,
                                                        std::optional<DWORD> service,
                                                        ConnectFailure& failure) {
    using Reason = ConnectFailure::Reason;
    const auto end = Clock::now() + kBusyWait;
    tools::UniqueHandle pipe;
    for (;;) {
        // Identification only: the server may learn who reads, never act as them.
        pipe.reset(CreateFileW(
            name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        if (pipe) break;
        const DWORD error = GetLastError();
        if (error != ERROR_PIPE_BUSY) {
            failure = {error == ERROR_FILE_NOT_FOUND ? Reason::NotServed : Reason::Failed, error};
            return std::nullopt;
        }
        const DWORD left = MillisecondsLeft(end);
        if (left == 0 ||
            (!WaitNamedPipeW(name.c_str(), left) && GetLastError() == ERROR_SEM_TIMEOUT)) {
            failure = {Reason::Busy, error};
            return std::nullopt;
        }
    }
    ULONG server = 0;
    if (!GetNamedPipeServerProcessId(pipe.get(), &server)) {
        failure = {Reason::ServerUnknown, GetLastError()};
        return std::nullopt;
    }
    if (!service || server != *service) {
        failure = {Reason::OtherServer, ERROR_SUCCESS, server};
        return std::nullopt;
    }
    tools::UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) {
        failure = {Reason::Failed, GetLastError()};
        return std::nullopt;
    }
    return EventPipeClient(std::move(pipe), std::move(event));
}

EventPipeClient::Read EventPipeClient::ReadLine(std::string& line,
                                                std::optional<std::chrono::milliseconds> timeout,
                                                DWORD& error) {
    const auto end = Clock::now() + timeout.value_or(std::chrono::milliseconds::zero());
    for (;;) {
        const size_t lineEnd = pending_.find('\n');
        if (lineEnd != std::string::npos) {
            line = pending_.substr(0, lineEnd);
            pending_.erase(0, lineEnd + 1);
            return Read::Line;
        }
        if (pending_.size() > kLongestEventLine) return Read::TooLong;
        // Never more than the longest line and its end.
        char chunk[4096];
        const DWORD wanted =
            static_cast<DWORD>(std::min(sizeof chunk, kLongestEventLine + 1 - pending_.size()));
        OVERLAPPED overlapped{};
        overlapped.hEvent = readDone_.get();
        DWORD got = 0;
        bool done = ReadFile(pipe_.get(), chunk, wanted, &got, &overlapped);
        error = done ? ERROR_SUCCESS : GetLastError();
        if (error == ERROR_IO_PENDING) {
            const DWORD wait = timeout ? MillisecondsLeft(end) : INFINITE;
            if (WaitForSingleObject(readDone_.get(), wait) != WAIT_OBJECT_0) {
                CancelIoEx(pipe_.get(), &overlapped);
            }
            // Waits for the read to be finished or cancelled: `chunk` is in use until then.
            done = GetOverlappedResult(pipe_.get(), &overlapped, &got, TRUE);
            error = done ? ERROR_SUCCESS : GetLastError();
        }
        // A message longer than the chunk comes in several reads.
        if (done || error == ERROR_MORE_DATA) {
            pending_.append(chunk, got);
            continue;
        }
        if (error == ERROR_OPERATION_ABORTED) return Read::TimedOut;
        if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) return Read::Closed;
        return Read::Failed;
    }
}

}  // namespace qvignition::cli
