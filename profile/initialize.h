#pragma once

#include <cstdint>

namespace qvignition {

// Makes sure the port table is built. Returns 1 when the library is initialised,
// now or by an earlier call; -1 when the board name is unfit for a file name,
// when the executable's path cannot be had, or when the profile cannot be opened
// or is the number -1. A fault in the profile ends the attempt with a
// ProfileFault; exhausted memory, or a COM call of the board query that failed
// (ComError), with theirs. A failed attempt leaves nothing behind and is
// repeated by the next call. Concurrent first calls are serialised.
int32_t InitializeLibrary();

}  // namespace qvignition
