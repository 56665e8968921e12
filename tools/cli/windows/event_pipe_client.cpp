#include "tools/cli/windows/event_pipe_client.h"

#include <algorithm>

#include "tools/service/windows/event_pipe.h"

namespace qvignition::cli {

namespace {
// How long a connection waits for a free instance of the pipe.
constexpr DWORD kBusyWaitMilliseconds = 5000;
}  // namespace

std::optional<EventPipeClient> EventPipeClient::Connect(DWORD& error) {
    for (;;) {
        tools::UniqueHandle pipe(CreateFileW(service::kEventPipeName, GENERIC_READ, 0, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
        if (pipe) {
            tools::UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            if (!event) {
                error = GetLastError();
                return std::nullopt;
            }
            return EventPipeClient(std::move(pipe), std::move(event));
        }
        error = GetLastError();
        if (error != ERROR_PIPE_BUSY) return std::nullopt;
        if (!WaitNamedPipeW(service::kEventPipeName, kBusyWaitMilliseconds)) {
            error = GetLastError();
            return std::nullopt;
        }
    }
}

EventPipeClient::Read EventPipeClient::ReadLine(std::string& line,
                                                std::optional<std::chrono::milliseconds> timeout,
                                                DWORD& error) {
    const auto end =
        std::chrono::steady_clock::now() + timeout.value_or(std::chrono::milliseconds::zero());
    for (;;) {
        const size_t lineEnd = pending_.find('\n');
        if (lineEnd != std::string::npos) {
            line = pending_.substr(0, lineEnd);
            pending_.erase(0, lineEnd + 1);
            return Read::Line;
        }
        char chunk[4096];
        OVERLAPPED overlapped{};
        overlapped.hEvent = readDone_.get();
        DWORD got = 0;
        bool done = ReadFile(pipe_.get(), chunk, sizeof chunk, &got, &overlapped);
        error = done ? ERROR_SUCCESS : GetLastError();
        if (error == ERROR_IO_PENDING) {
            DWORD wait = INFINITE;
            if (timeout) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                    end - std::chrono::steady_clock::now());
                wait = static_cast<DWORD>(std::max<long long>(left.count(), 0));
            }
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
