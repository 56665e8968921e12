// The service's pipes for the tests: a client that connects, reads lines with
// bounded waits and keeps every line it has read, and writes; and another
// program's server of the event pipe's name, as a squatter runs it.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvignition::test {

class EventClient {
  public:
    // Connects to `name` with `access`, waiting up to `timeout` for the pipe to
    // exist and have a free instance; connected() tells whether it did.
    explicit EventClient(const std::wstring& name = L"\\\\.\\pipe\\qvignition",
                         std::chrono::milliseconds timeout = std::chrono::seconds(30),
                         DWORD access = GENERIC_READ);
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
    // Writes all of `text`; false when the pipe refused it or took longer than `timeout`.
    bool Write(const std::string& text,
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

// What a squatter sends: a hello that no service sent.
constexpr char kSquatterLines[] =
    "{\"event\":\"hello\",\"vehicle\":\"off\",\"inputs\":[\"off\"],"
    "\"shutdown_at\":\"2000-01-01T00:00:00.000Z\",\"version\":\"squatter\"}\n";

// Serves `name` from this process before anyone else: each client gets
// `lines` at once, and keeps its connection until the squatter ends. Its
// instances serve both directions: Wine ignores FILE_FLAG_FIRST_PIPE_INSTANCE
// and refuses another instance only when its direction differs, with the
// error Windows gives for a name taken first (ERROR_ACCESS_DENIED).
class PipeSquatter {
  public:
    explicit PipeSquatter(const std::wstring& name = L"\\\\.\\pipe\\qvignition",
                          std::string lines = kSquatterLines);
    ~PipeSquatter();
    PipeSquatter(const PipeSquatter&) = delete;
    PipeSquatter& operator=(const PipeSquatter&) = delete;

    // Whether it holds the name.
    bool serving() const { return serving_; }
    // Waits until `count` clients have connected in all; their process ids.
    std::vector<DWORD> WaitForClients(
        size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

  private:
    HANDLE MakeInstance() const;
    void Serve(HANDLE first);
    // Waits for `overlapped` of `pipe` or the stop; false at the stop.
    bool Finish(HANDLE pipe, OVERLAPPED& overlapped);

    const std::wstring name_;
    const std::string lines_;
    HANDLE stop_;
    bool serving_ = false;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<DWORD> clients_;
    std::thread thread_;
};

}  // namespace qvignition::test
