#pragma once

#include <cstdint>

namespace qvignition {

// Makes sure the port table is built. Returns 1 when the library is initialised,
// now or by an earlier call; -1 when the profile cannot be opened or is the
// number -1, or when the board name is unfit for a file name. A fault in the
// profile ends the attempt with an exception (the JSON library's, or
// ProfileError). A failed attempt leaves nothing behind and is repeated by the
// next call. Concurrent first calls are serialised.
int32_t InitializeLibrary();

}  // namespace qvignition
