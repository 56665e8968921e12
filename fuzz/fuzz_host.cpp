/*
 * Puts the exported queries through a fixed sequence and compares their answers with the library's
 * own state and port table. The fake I/O ports are filled just before each read, so the expected
 * result follows from the port's method and bit alone. Standard output is silenced once at
 * startup.
 */
#include "fuzz/fuzz_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "platform/fake/fake_platform.h"
#include "profile/library_state.h"
#include "qvignition.h"

namespace qvignition::fuzz {

namespace {

// Every port the checks read holds all eight bits.
constexpr uint32_t kAllBitsSet = 0xFF;
// Reads beyond these ports only repeat the same check.
constexpr int32_t kPortsChecked = 16;

// With all eight bits set, a "gpio" port reads 1 for bits 0 to 7 and 0 for others such as 9 or -1.
// The comparison is case-sensitive, so "GPIO" expects 0.
int32_t ExpectedRead(const IgnitionPort& port) {
    if (port.method != "gpio") return 0;
    return port.bit >= 0 && port.bit < 8 ? 1 : 0;
}

}  // namespace

void CheckQueries() {
    const int32_t count = GetIgnitionCount();
    if (count == -1) {
        Require(libraryState.initialized == 0, "a failed initialisation left the flag set");
        // The answer is -1 and not -2 even for a bad index: a failed initialisation takes
        // precedence over the range check.
        Require(GetIgnitionData(-5) == -1, "a failed initialisation was not tried again");
        Require(GetIgnitionCount() == -1, "the same profile failed once and then succeeded");
        return;
    }
    Require(count >= 0, "a count below -1");
    Require(libraryState.initialized != 0, "a count without an initialised library");
    Require(GetIgnitionCount() == count, "the count changed after success");
    Require(GetIgnitionData(-1) == -2, "index -1 was not out of range");
    // With a count of 0 this makes index 0 out of range.
    Require(GetIgnitionData(count) == -2, "index count was not out of range");
    Require(qvignition_get_output_signal(-1, count) == -2, "signal at index count not -2");
    for (int32_t index = 0; index < std::min(count, kPortsChecked); ++index) {
        const IgnitionPort& port = libraryState.ports[index];
        // Port numbers are 16 bits wide, so an address of 74565 (0x12345) is filled at 0x2345.
        fake::Get().io.ports[static_cast<uint16_t>(port.address & 0xFFFF)] = kAllBitsSet;
        Require(GetIgnitionData(index) == ExpectedRead(port), "a read against its port");
        Require(qvignition_get_output_signal(index, index) == ExpectedRead(port),
                "signal differs from data");
    }
}

}  // namespace qvignition::fuzz

// The library prints a line for every failed attempt; the fuzzer reports on
// standard error.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    return 0;
}
