#include "api/port_queries.h"

#include <cstring>

#include "api/io_access.h"
#include "console/console_lines.h"
#include "profile/ignition_port.h"
#include "profile/initialize.h"
#include "profile/library_state.h"

namespace qvignition {

namespace {

constexpr int32_t kQueryFailed = -1;
constexpr int32_t kIndexOutOfRange = -2;

// The first step of every query: initialise, or report why nothing can be answered.
bool InitializationGuard() noexcept {
    int32_t result = -1;
    try {
        result = InitializeLibrary();
    } catch (...) {
        // A fault in the profile or exhausted memory: the attempt failed.
    }
    if (result == 1) return true;
    console::PrintLine(console::kInitializationFailed);
    return false;
}

bool IsGpio(const std::string& method) {
    return method == kGpio;
}

}  // namespace

int32_t QueryIgnitionCount() noexcept {
    if (!InitializationGuard()) return kQueryFailed;
    return libraryState.portCount;
}

int32_t QueryIgnitionData(int32_t index) noexcept {
    if (!InitializationGuard()) return kQueryFailed;
    if (index < 0 || index >= libraryState.portCount) {
        console::PrintLine(console::kIndexOutOfRange);
        return kIndexOutOfRange;
    }
    const IgnitionPort& port = libraryState.ports[index];
    if (!IsGpio(port.method)) return 0;
    return ReadIgnitionInput(static_cast<uint16_t>(port.address & 0xFFFF), port.bit);
}

}  // namespace qvignition
