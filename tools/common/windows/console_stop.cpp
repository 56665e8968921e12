/*
 * Turns Ctrl+C, Ctrl+Break and the closing of the console into a manual-reset event, which stays
 * set once signalled.
 */
#include "tools/common/windows/console_stop.h"

namespace qvignition::tools {

ConsoleStopSignal::ConsoleStopSignal() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    // Set before the handler is registered, because Windows may call that on another thread at
    // once.
    current_ = event_.get();
    SetConsoleCtrlHandler(&ConsoleStopSignal::OnControl, TRUE);
}

ConsoleStopSignal::~ConsoleStopSignal() {
    SetConsoleCtrlHandler(&ConsoleStopSignal::OnControl, FALSE);
    current_ = nullptr;
}

BOOL WINAPI ConsoleStopSignal::OnControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    if (const HANDLE event = current_) SetEvent(event);
    return TRUE;
}

}  // namespace qvignition::tools
