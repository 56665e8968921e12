// The exported queries on the fake platform: the guard, the index test, the
// method test and the read of the chosen port.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/native/native_host.h"
#include "platform/fake/fake_platform.h"
#include "qvignition.h"

namespace qvignition {
namespace {

// Drives the exported queries through Run and compares two things at once: the returned number and
// the exact text printed to stdout. SetUp resets the host and caches an identity, a test then
// places a profile text for board ABC, and the first query loads it. The expected results fix an
// order: a failed initialisation answers -1 before the index is judged, a wrong index answers -2
// before the method matters, and the port is read last. The calls recorded by the fake port access
// show whether the hardware was reached.
const std::string kMissingLine =
    "Error opening C:\\Apps\\QvignitionProfile\\QvignitionProfile[ABC].json!\n";
const std::string kInitFail = "Library initializes fail!\n";
const std::string kOutOfIndex = "Relay port out of index!\n";

// Ports 0..2 at 0x300 bit 0, 0x301 bit 7 and 0x12345 (port 0x2345) bit 3.
const std::string kThreePorts = harness::BoardProfile("ABC", R"({"NUM_OF_IGNITION_PORTS": 3,
    "IGNITIONADDRESS": [768, 769, 74565], "IGNITIONBITS": [0, 7, 3],
    "METHOD": ["gpio", "gpio", "gpio"]})");

class PortQueriesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        harness::ResetHost();
        harness::SetCachedIdentity(u"ABC", u"1");
    }
    // The query runs between the start and the end of the capture, and its result is stored first
    // so that the captured text is complete when the pair is built.
    template <typename Query>
    std::pair<int32_t, std::string> Run(Query query) {
        testing::internal::CaptureStdout();
        const int32_t result = query();
        return {result, testing::internal::GetCapturedStdout()};
    }
    fake::GeneralIo& io() { return fake::Get().io; }
};

TEST_F(PortQueriesTest, GuardComesBeforeTheIndexTest) {
    const auto failed = std::make_pair(-1, kMissingLine + kInitFail);
    // Index -5 here and 99 below would give -2 with a profile in place; -1 shows that the missing
    // profile is reported first.
    EXPECT_EQ(Run([] { return GetIgnitionData(-5); }), failed);
    EXPECT_EQ(Run([] { return qvignition_get_output_signal(0, 99); }), failed);
    EXPECT_EQ(Run([] { return GetIgnitionCount(); }), failed);
    EXPECT_TRUE(io().calls.empty());
}

TEST_F(PortQueriesTest, FailedInitialisationRetriesUntilTheProfileAppears) {
    const struct {
        std::string profile;
        std::string output;
    } faults[] = {
        {"", kInitFail},                                  // syntax error
        {"-1", kInitFail},                                // the number -1
        {harness::BoardProfile("ABC", "{}"), kInitFail},  // count missing
        {harness::BoardProfile("ABC", R"({"NUM_OF_IGNITION_PORTS": []})"), kInitFail},
    };
    // The line about the missing file is printed only while there is no file; once a faulty
    // profile is placed, the general failure line stands alone.
    EXPECT_EQ(Run([] { return GetIgnitionCount(); }), std::make_pair(-1, kMissingLine + kInitFail));
    for (const auto& fault : faults) {
        harness::PlaceProfile(u"ABC", fault.profile);
        EXPECT_EQ(Run([] { return GetIgnitionCount(); }), std::make_pair(-1, fault.output));
    }
    harness::PlaceProfile(u"ABC", kThreePorts);
    // Five failed attempts have gone before, so this passes only if a failure is not remembered.
    EXPECT_EQ(Run([] { return GetIgnitionCount(); }), std::make_pair(3, std::string()));
    // An empty profile failed in the table above. The count stays 3 here because a successful
    // initialisation is kept and the file is not read again.
    harness::PlaceProfile(u"ABC", "");
    EXPECT_EQ(Run([] { return GetIgnitionCount(); }), std::make_pair(3, std::string()));
}

TEST_F(PortQueriesTest, IndexRangeAndReads) {
    harness::PlaceProfile(u"ABC", kThreePorts);
    // Each value sets just the configured bit: bit 0 is 0x01, bit 7 is 0x80, bit 3 is 0x08.
    // Address 74565 is 0x12345, and its low 16 bits select port 0x2345.
    io().ports = {{0x300, 0x01}, {0x301, 0x80}, {0x2345, 0x08}};
    const struct {
        int32_t index;
        int32_t expected;
        std::string output;
    } cases[] = {{0, 1, ""},
                 {1, 1, ""},
                 {2, 1, ""},
                 {3, -2, kOutOfIndex},
                 {-1, -2, kOutOfIndex},
                 {INT32_MIN, -2, kOutOfIndex},
                 {INT32_MAX, -2, kOutOfIndex}};
    for (const auto& c : cases) {
        EXPECT_EQ(Run([&] { return GetIgnitionData(c.index); }),
                  std::make_pair(c.expected, c.output))
            << c.index;
        // The handle has no influence on the answer: zero, a negative and an arbitrary one give
        // what GetIgnitionData gives.
        for (qvignition_handle handle : {0LL, -1LL, 12345LL}) {
            EXPECT_EQ(Run([&] { return qvignition_get_output_signal(handle, c.index); }),
                      std::make_pair(c.expected, c.output));
        }
    }
    // Drops the calls of the loop above, so that the list below holds three reads alone.
    io().calls.clear();
    // The complements of the first values: every bit except the configured one is set, so testing
    // a wrong bit or the whole byte would give 1.
    io().ports = {{0x300, 0xFE}, {0x301, 0x7F}, {0x2345, 0xF7}};
    for (int32_t index = 0; index < 3; ++index) EXPECT_EQ(GetIgnitionData(index), 0);
    EXPECT_EQ(io().calls, (std::vector<std::string>{
                              "open -> 1", "read 1 0x0300 value 1 -> 1 *value=0xfe", "close",
                              "open -> 1", "read 1 0x0301 value 1 -> 1 *value=0x7f", "close",
                              "open -> 1", "read 1 0x2345 value 1 -> 1 *value=0xf7", "close"}));
}

TEST_F(PortQueriesTest, ReadFailureGivesMinusOne) {
    harness::PlaceProfile(u"ABC", kThreePorts);
    io().readSucceeds = false;
    EXPECT_EQ(Run([] { return GetIgnitionData(0); }), std::make_pair(-1, std::string()));
    // The open comes before the read, so its failure decides now, and unlike a failed read it
    // prints a line.
    io().openSucceeds = false;
    EXPECT_EQ(Run([] { return GetIgnitionData(0); }),
              std::make_pair(-1, std::string("InitializeWinIo fail\n")));
}

TEST_F(PortQueriesTest, OnlyTheExactMethodGpioIsRead) {
    // The last method is "gpio" followed by a NUL character, which a comparison of C strings would
    // take for a match.
    harness::PlaceProfile(u"ABC", harness::BoardProfile("ABC", R"({"NUM_OF_IGNITION_PORTS": 6,
        "IGNITIONADDRESS": [1, 1, 1, 1, 1, 1], "IGNITIONBITS": [0, 0, 0, 0, 0, 0],
        "METHOD": ["GPIO", "gpio ", "gpi", "", "Gpio", "gpio\u0000"]})"));
    // With all bits set a read would give 1, so the zeros below come from the method test.
    io().ports[1] = 0xFF;
    for (int32_t index = 0; index < 6; ++index) {
        EXPECT_EQ(Run([&] { return GetIgnitionData(index); }), std::make_pair(0, std::string()))
            << index;
    }
    EXPECT_TRUE(io().calls.empty());
}

TEST_F(PortQueriesTest, ExhaustedMemoryInTheBoardQueryIsAFailedInitialisation) {
    // Without the cached key the board itself has to be asked, which is where the memory runs out.
    fake::Get().identity.key.reset();
    fake::Get().board.outOfMemory = true;
    EXPECT_EQ(Run([] { return GetIgnitionData(0); }), std::make_pair(-1, kInitFail));
    EXPECT_EQ(fake::Get().board.calls, 1);
    // The failure ends the initialisation before a profile is looked for.
    EXPECT_TRUE(fake::Get().files.opened.empty());
}

TEST_F(PortQueriesTest, ProfileWithoutPorts) {
    harness::PlaceProfile(u"ABC", harness::BoardProfile("ABC", R"({"NUM_OF_IGNITION_PORTS": 0})"));
    // Zero ports is a valid profile, not a failed initialisation; index 0 is then already out of
    // range.
    EXPECT_EQ(GetIgnitionCount(), 0);
    EXPECT_EQ(Run([] { return GetIgnitionData(0); }), std::make_pair(-2, kOutOfIndex));
}

}  // namespace
}  // namespace qvignition
