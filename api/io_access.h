// General-I/O access and the read of one ignition input.
#pragma once

#include <cstdint>

namespace qvignition {

// 0 when access was opened, -1 when opening failed.
using IoHandle = int64_t;
constexpr IoHandle kIoAccessOpened = 0;
constexpr IoHandle kIoAccessFailed = -1;

// Opens general-I/O access. Returns 0, or -1 after printing "InitializeWinIo fail".
IoHandle OpenIoAccess();
// Closes access unless the handle is -1.
void CloseIoAccess(IoHandle handle);
// Opens access, reads the byte at `address` and closes again. Returns 1 when `bit`
// (0 to 7) is set, 0 when it is clear or the bit number selects nothing, -1 when
// the read failed. Reads of several threads never overlap.
int32_t ReadIgnitionInput(uint16_t address, int32_t bit);

}  // namespace qvignition
