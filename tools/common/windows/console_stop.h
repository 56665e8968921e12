// Ctrl+C, Ctrl+Break and closing the console ask a console run to stop: they
// set one event that the run waits on. One at a time per process.
#pragma once

#include <windows.h>

#include <atomic>

#include "tools/common/windows/unique_handle.h"

namespace qvignition::tools {

class ConsoleStopSignal {
  public:
    ConsoleStopSignal();
    ~ConsoleStopSignal();
    ConsoleStopSignal(const ConsoleStopSignal&) = delete;
    ConsoleStopSignal& operator=(const ConsoleStopSignal&) = delete;

    // False when the event could not be made.
    bool ready() const { return static_cast<bool>(event_); }
    // Signalled, and left so, once a stop was asked for.
    HANDLE event() const { return event_.get(); }
    // Waits up to `milliseconds`; true when a stop was asked for.
    bool WaitFor(DWORD milliseconds) const {
        return WaitForSingleObject(event_.get(), milliseconds) == WAIT_OBJECT_0;
    }

  private:
    static BOOL WINAPI OnControl(DWORD type);

    UniqueHandle event_;
    // The handler runs on a thread of its own and finds the event here.
    static inline std::atomic<HANDLE> current_{nullptr};
};

}  // namespace qvignition::tools
