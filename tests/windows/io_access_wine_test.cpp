// General-I/O access against the simulator: the exported open/close pair of the
// real DLL, and the read of one input.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>
#include <vector>

#include "api/io_access.h"
#include "qvignition.h"
#include "tests/common/io_read_cases.h"
#include "tests/windows/sim_fixture.h"

namespace qvignition {
namespace {

using Calls = std::vector<std::string>;

TEST(ExportedAccess, OpenReportsSuccessSilentlyAndFailureWithOneLine) {
    test::Simulator sim;
    qvignition_handle handle = 7;
    EXPECT_EQ(test::CaptureStdout([&] { handle = qvignition_open(); }), "");
    EXPECT_EQ(handle, 0);

    sim.SetOpenFails(true);
    EXPECT_EQ(test::CaptureStdout([&] { handle = qvignition_open(); }), "InitializeWinIo fail\n");
    EXPECT_EQ(handle, -1);
    EXPECT_EQ(sim.Calls(), (Calls{"open -> 1", "open -> 0"}));
}

TEST(ExportedAccess, CloseCallsTheLibraryForEveryHandleButMinusOne) {
    test::Simulator sim;
    qvignition_close(-1);
    EXPECT_TRUE(sim.Calls().empty());
    qvignition_close(0);
    qvignition_close(5);
    qvignition_close(0);
    EXPECT_EQ(sim.Calls(), (Calls{"close", "close", "close"}));
}

TEST(IgnitionRead, PassesItsArgumentsInOrderBetweenOpenAndClose) {
    test::Simulator sim;
    sim.SetStrict(true);
    sim.SetPortValue(0x2E0, 0x01);
    EXPECT_EQ(ReadIgnitionInput(0x2E0, 0), 1);
    EXPECT_EQ(sim.Calls(), (Calls{"open -> 1", "read 1 0x02e0 value 1 -> 1", "close"}));
}

TEST(IgnitionRead, TestsOnlyTheLowByteOfTheValue) {
    test::Simulator sim;
    for (const auto& c : test::kReadCases) {
        sim.SetPortValue(0x300, c.value);
        EXPECT_EQ(ReadIgnitionInput(0x300, c.bit), c.expected)
            << "value 0x" << std::hex << c.value << std::dec << " bit " << c.bit;
    }
}

TEST(IgnitionRead, FailuresCloseOnlyWhatTheReadOpened) {
    struct Case {
        bool openFails, readFails;
        int32_t expected;
        Calls calls;
        std::string output;
    } cases[] = {
        {false, true, -1, {"open -> 1", "read 1 0x0010 value 1 -> 0", "close"}, ""},
        {true, true, -1, {"open -> 0", "read 1 0x0010 value 1 -> 0"}, "InitializeWinIo fail\n"},
        {true, false, 1, {"open -> 0", "read 1 0x0010 value 1 -> 1"}, "InitializeWinIo fail\n"},
    };
    for (const auto& c : cases) {
        test::Simulator sim;
        sim.SetPortValue(0x10, 0x10);
        sim.SetOpenFails(c.openFails);
        sim.SetReadFails(c.readFails);
        int32_t result = 0;
        EXPECT_EQ(test::CaptureStdout([&] { result = ReadIgnitionInput(0x10, 4); }), c.output);
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(sim.Calls(), c.calls);
    }
}

// In strict mode a read fails whenever another thread's close fell between its
// open and its read; serialised reads never fail.
TEST(IgnitionRead, ConcurrentReadsNeverSeeAnotherThreadsClose) {
    test::Simulator sim;
    sim.SetStrict(true);
    sim.SetPortValue(0x40, 0x04);
    SetEnvironmentVariableA("QVSIM_LOG", nullptr);  // keep the threads off the disk log
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                if (ReadIgnitionInput(0x40, 2) != 1) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace qvignition
