// The service's event pipe as a client reads it: one JSON line at a time.
#pragma once

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>

#include "tools/cli/windows/kernel_handle.h"

namespace qvignition::cli {

class EventPipe {
  public:
    // Connects to the pipe, waiting a bounded time while every instance is busy.
    // Empty with `error` set when it cannot: ERROR_FILE_NOT_FOUND when no
    // service serves it.
    static std::optional<EventPipe> Connect(DWORD& error);

    enum class Read { Line, Closed, TimedOut, Failed };
    // The next line without its end. Closed once the service has closed the pipe.
    Read ReadLine(std::string& line, std::optional<std::chrono::milliseconds> timeout,
                  DWORD& error);

  private:
    EventPipe(KernelHandle pipe, KernelHandle event)
        : pipe_(std::move(pipe)), readDone_(std::move(event)) {}

    KernelHandle pipe_;
    KernelHandle readDone_;
    std::string pending_;  // bytes read after the last whole line
};

}  // namespace qvignition::cli
