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

// Bit numbers 0 to 31 select a bit of the 32-bit value read, of which only the
// low byte counts, so 8 to 31 read 0; any other number selects nothing (a
// shift by it would be undefined).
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
