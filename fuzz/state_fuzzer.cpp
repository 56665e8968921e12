// Arbitrary bytes as the service's state file. A refused text gives one
// reason and an empty state; an accepted one, written out and read again,
// reads back as it was written.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_checks.h"
#include "tools/contract/service_state.h"

namespace {

using namespace qvignition;
using fuzz::Require;

// The JSON values of a text of at most kStateSizeLimit bytes and the state
// read from them.
constexpr size_t kMemoryFactor = 200;
constexpr size_t kMemorySlack = 64 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    service::StateReading reading;
    {
        const fuzz::AllocationMeter meter;
        reading = service::ParseServiceState(text);
        fuzz::RequireMemoryWithin(meter, size, kMemoryFactor, kMemorySlack);
    }
    if (!reading.fault.empty()) {
        Require(service::SerializeServiceState(reading.state) ==
                    service::SerializeServiceState(service::ServiceState{}),
                "a refused state that is not empty");
        return 0;
    }
    // The moments and texts as the writer keeps them; from then on nothing changes.
    const std::string written = service::SerializeServiceState(reading.state);
    const service::StateReading reread = service::ParseServiceState(written);
    Require(reread.fault.empty(), "a state, written out, is refused");
    Require(service::SerializeServiceState(reread.state) == written,
            "a state reads back otherwise than it was written");
    return 0;
}
