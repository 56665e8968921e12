// The library's process-wide state: written only by InitializeLibrary, read by
// the port queries once InitializeLibrary has returned 1.
#pragma once

#include <atomic>
#include <cstdint>

#include "profile/ignition_port.h"

namespace qvignition {

struct LibraryState {
    // Set last, with release order, once `portCount` and `ports` are final.
    std::atomic<int32_t> initialized{0};
    int32_t portCount = 0;
    // The published table; it lives until the process ends.
    const IgnitionPort* ports = nullptr;
};

extern LibraryState libraryState;

}  // namespace qvignition
