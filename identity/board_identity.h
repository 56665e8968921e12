// The board identity: the system-configuration name and the serial character,
// cached under HKEY_LOCAL_MACHINE\SOFTWARE\VELK or derived from the board strings.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvignition {

constexpr size_t kBoardNameBufferSize = 100;
constexpr size_t kBoardSerialBufferSize = 10;

// Fills the caller's zero-filled buffers (100 and 10 bytes) with NUL-terminated
// text. Both stay empty when no identity can be had. Reads the registry cache
// and, when the name cannot be read from it, derives the identity from the board
// query and writes it to the cache. Exhausted memory in the board query passes
// through as an exception.
void ReadBoardIdentity(char* name, char* serial);

// Writes one REG_SZ value of `byteCount` bytes under the identity key, which must
// exist already. Returns true when the value was written.
bool StoreIdentityValue(const char16_t* valueName, const void* data, uint32_t byteCount);

}  // namespace qvignition
