// The service's event pipe as a client reads it: one JSON line at a time, and
// only from the service. Whoever serves the pipe is checked before a line is
// trusted: any program may create the name while the service is away. The
// server may identify the client, never act as it.
#pragma once

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>

#include "tools/common/windows/unique_handle.h"

namespace qvignition::cli {

// The longest line a client takes, without its end: the service's lines are far
// shorter, and a server that sends more is refused rather than buffered.
constexpr size_t kLongestEventLine = 64 * 1024;

// Why Connect gave no client.
struct ConnectFailure {
    enum class Reason {
        NotServed,      // nothing serves the pipe
        Busy,           // every instance is taken, also after a short wait
        OtherServer,    // the process `server` serves it, not the service
        ServerUnknown,  // who serves it cannot be told: `error`
        Failed,         // the pipe cannot be opened: `error`
    };
    Reason reason = Reason::Failed;
    DWORD error = ERROR_SUCCESS;
    DWORD server = 0;
};

class EventPipeClient {
  public:
    // Connects to the pipe `name`, waiting a moment while every instance is
    // busy, and keeps the connection only when the process `service` serves
    // it; with no `service` (it does not run) no server is trusted.
    static std::optional<EventPipeClient> Connect(const std::wstring& name,
                                                  std::optional<DWORD> service,
                                                  ConnectFailure& failure);

    enum class Read { Line, Closed, TimedOut, TooLong, Failed };
    // The next line without its end. Closed once the service has closed the
    // pipe; TooLong for a line of more than kLongestEventLine bytes, of which
    // no more than that is read.
    Read ReadLine(std::string& line, std::optional<std::chrono::milliseconds> timeout,
                  DWORD& error);

  private:
    EventPipeClient(tools::UniqueHandle pipe, tools::UniqueHandle event)
        : pipe_(std::move(pipe)), readDone_(std::move(event)) {}

    tools::UniqueHandle pipe_;
    tools::UniqueHandle readDone_;
    std::string pending_;  // bytes read after the last whole line
};

}  // namespace qvignition::cli
