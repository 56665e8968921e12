// The service's event pipe as a client reads it: one JSON line at a time.
#pragma once

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>

#include "tools/common/windows/unique_handle.h"

namespace qvignition::cli {

class EventPipeClient {
  public:
    // Connects to the pipe, waiting a bounded time while every instance is busy.
    // Empty with `error` set when it cannot: ERROR_FILE_NOT_FOUND when no
    // service serves it.
    static std::optional<EventPipeClient> Connect(DWORD& error);

    enum class Read { Line, Closed, TimedOut, Failed };
    // The next line without its end. Closed once the service has closed the pipe.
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
