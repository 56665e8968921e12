#include "profile/initialize.h"

#include "profile/library_state.h"

namespace qvignition {

LibraryState libraryState;

int32_t InitializeLibrary() { return libraryState.initialized ? 1 : -1; }

}  // namespace qvignition
