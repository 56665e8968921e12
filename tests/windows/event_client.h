// A client of the service's event pipe for the tests: connects, reads lines
// with bounded waits, and keeps every line it has read.
#pragma once

#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

namespace qvignition::test {

class EventClient {
  public:
    // Connects to `name`, waiting up to `timeout` for the pipe to exist and have
    // a free instance; connected() tells whether it did.
    explicit EventClient(const std::wstring& name = L"\\\\.\\pipe\\qvignition",
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));
    ~EventClient();
    EventClient(const EventClient&) = delete;
    EventClient& operator=(const EventClient&) = delete;

    bool connected() const { return pipe_ != INVALID_HANDLE_VALUE; }
    // The Windows error of the last read that failed (ERROR_PIPE_NOT_CONNECTED
    // after the server disconnected this client, ERROR_BROKEN_PIPE at its end).
    DWORD readError() const { return readError_; }
    HANDLE handle() const { return pipe_; }

    // The next line without its "\n"; false when none came within `timeout` or
    // the pipe ended.
    bool ReadLine(std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Reads lines until one contains `part`, and returns it; "" when none came in time.
    std::string WaitFor(const std::string& part,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Every line read so far.
    const std::vector<std::string>& lines() const { return lines_; }

  private:
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    HANDLE event_ = nullptr;
    std::string pending_;
    std::vector<std::string> lines_;
    DWORD readError_ = ERROR_SUCCESS;
};

}  // namespace qvignition::test
