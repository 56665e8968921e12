#include "api/io_access.h"

#include <mutex>

#include "console/console_lines.h"
#include "platform/platform.h"

namespace qvignition {

namespace {

// The general-I/O library keeps one access state for the whole process, so one
// thread's close must never fall between another thread's open and read.
std::mutex ioAccessMutex;

IoHandle OpenLocked() {
    if (platform::GeneralIoOpen() != 0) return kIoAccessOpened;
    console::PrintLine(console::kIoOpenFailed);
    return kIoAccessFailed;
}

void CloseLocked(IoHandle handle) {
    if (handle != kIoAccessFailed) platform::GeneralIoClose();
}

// Only bits 0 to 7 of the byte exist; other bit numbers select nothing.
uint32_t BitMask(int32_t bit) {
    return bit >= 0 && bit < 32 ? (1u << bit) : 0u;
}

}  // namespace

IoHandle OpenIoAccess() {
    std::lock_guard lock(ioAccessMutex);
    return OpenLocked();
}

void CloseIoAccess(IoHandle handle) {
    std::lock_guard lock(ioAccessMutex);
    CloseLocked(handle);
}

int32_t ReadIgnitionInput(uint16_t address, int32_t bit) {
    std::lock_guard lock(ioAccessMutex);
    const IoHandle handle = OpenLocked();
    uint32_t value = 0;
    if (platform::GeneralIoRead(address, &value) == 0) {
        CloseLocked(handle);
        return -1;
    }
    const int32_t state = (value & BitMask(bit) & 0xFFu) != 0 ? 1 : 0;
    CloseLocked(handle);
    return state;
}

}  // namespace qvignition
