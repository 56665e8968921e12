// The C example of the SDK under Wine, in an application folder as on a vehicle
// PC: its output and exit code for inputs on and off, a failed read and a
// missing profile.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/windows/cli_fixture.h"
#include "tests/windows/host_fixture.h"
#include "tests/windows/sim_fixture.h"

namespace qvignition::test {
namespace {

// Each case sets the board identity for its own duration.
class ReadInputsExample : public ::testing::Test {
  protected:
    AppFolder app_{L"read_inputs.exe"};
    Simulator simulator_;
};

TEST_F(ReadInputsExample, PrintsEveryInputAsTheStateFileSetsIt) {
    const SampleBoard board(app_, L"1");
    // SERIAL1: bits 0 and 1 of 0x2E0, bit 4 of 0x2E1. Other bits must not count.
    const struct {
        std::vector<std::pair<uint16_t, uint32_t>> ports;
        std::string states;
    } cases[] = {
        {{}, "input 0: off\ninput 1: off\ninput 2: off\n"},
        {{{0x2E0, 0x03}, {0x2E1, 0x10}}, "input 0: on\ninput 1: on\ninput 2: on\n"},
        {{{0x2E0, 0xFD}, {0x2E1, 0xEF}}, "input 0: on\ninput 1: off\ninput 2: off\n"},
        {{{0x2E0, 0x02}, {0x2E1, 0x10}}, "input 0: off\ninput 1: on\ninput 2: on\n"},
    };
    for (const auto& [ports, states] : cases) {
        simulator_.SetPorts(ports);
        const ProgramResult result = app_.Run({});
        EXPECT_EQ(result.output, "3 ignition inputs\n" + states);
        EXPECT_EQ(result.errors, "");
        EXPECT_EQ(result.exitCode, 0u);
    }
}

TEST_F(ReadInputsExample, AFailedReadIsShownAndEndsWithTwo) {
    const SampleBoard board(app_, L"0");
    simulator_.SetReadFails(true);
    const ProgramResult result = app_.Run({});
    EXPECT_EQ(result.output,
              "2 ignition inputs\ninput 0: read failed (-1)\ninput 1: read failed (-1)\n");
    EXPECT_EQ(result.exitCode, 2u);
}

TEST_F(ReadInputsExample, WithoutAProfileTheLibrarysLineAndExitOne) {
    const CachedIdentity identity(L"KESTREL700", L"0");
    const ProgramResult result = app_.Run({});
    EXPECT_EQ(result.output,
              "Error opening " + app_.ProfilePath("KESTREL700") + "!\nLibrary initializes fail!\n");
    EXPECT_NE(result.errors.find("cannot be initialised"), std::string::npos) << result.errors;
    EXPECT_EQ(result.exitCode, 1u);
}

TEST_F(ReadInputsExample, ABoardWithoutInputsReadsNone) {
    const CachedIdentity identity(L"BARE-1", L"0");
    app_.WriteProfile("BARE-1", R"({"BARE-1": {"SERIAL0": {"NUM_OF_IGNITION_PORTS": 0,
        "IGNITIONADDRESS": [], "IGNITIONBITS": [], "METHOD": []}}})");
    const ProgramResult result = app_.Run({});
    EXPECT_EQ(result.output, "0 ignition inputs\n");
    EXPECT_EQ(result.exitCode, 0u);
}

}  // namespace
}  // namespace qvignition::test
