// General-I/O access through the library, one suite run natively against the fake
// platform and under Wine against the desk simulator; both log their calls in
// the form of platform/general_io_log.h. Each side instantiates the suite with
// its test double, which offers SetPortValue, SetOpenFails, SetReadFails,
// SetStrict, StopLogging and Calls(); every case starts with a fresh one. Include this file in
// one source of a test program.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "api/io_access.h"
#include "qvignition.h"
#include "tests/common/capture_stdout.h"

namespace qvignition::test {

using Calls = std::vector<std::string>;

// The byte/bit table of one ignition read.
struct BitCase {
    uint32_t value;  // the full 32-bit value the general-I/O library writes
    int32_t bit;
    int32_t expected;
};

inline constexpr BitCase kBitCases[] = {
    {0x01, 0, 1},         {0x80, 7, 1},        {0x7F, 7, 0},        {0x100, 0, 0},
    {0xFFFFFFFF, 8, 0},   {0xFFFFFFFF, 31, 0}, {0x02, 1, 1},        {0xFD, 1, 0},
    {0xFFFFFF00, 3, 0},   {0x01, 32, 0},       {0xFF, -1, 0},       {0xFF, INT32_MIN, 0},
    {0xFF, INT32_MAX, 0}, {0x01, 33, 0},       {0x80000000, 31, 0},
};

// One read with the double set up as the case says.
struct ReadCase {
    const char* what;
    bool openFails, readFails;
    bool strict;  // a read fails unless access is open
    uint16_t address;
    uint32_t value;
    int32_t bit;
    int32_t expected;
    Calls calls;
    std::string output;
};

inline const ReadCase kReadCases[] = {
    {"arguments in order between open and close",
     false,
     false,
     true,
     0x2E0,
     0x01,
     0,
     1,
     {"open -> 1", "read 1 0x02e0 value 1 -> 1 *value=0x01", "close"},
     ""},
    {"the highest port",
     false,
     false,
     true,
     0xFFFF,
     0x01,
     0,
     1,
     {"open -> 1", "read 1 0xffff value 1 -> 1 *value=0x01", "close"},
     ""},
    {"the log shows the full 32-bit value read",
     false,
     false,
     false,
     0x2E1,
     0x80000100,
     0,
     0,
     {"open -> 1", "read 1 0x02e1 value 1 -> 1 *value=0x80000100", "close"},
     ""},
    {"a failed read closes what it opened",
     false,
     true,
     false,
     0x10,
     0x10,
     4,
     -1,
     {"open -> 1", "read 1 0x0010 value 1 -> 0", "close"},
     ""},
    {"a failed open and read close nothing",
     true,
     true,
     false,
     0x10,
     0x10,
     4,
     -1,
     {"open -> 0", "read 1 0x0010 value 1 -> 0"},
     "InitializeWinIo fail\n"},
    {"a failed open still reads, and closes nothing",
     true,
     false,
     false,
     0x10,
     0x10,
     4,
     1,
     {"open -> 0", "read 1 0x0010 value 1 -> 1 *value=0x10"},
     "InitializeWinIo fail\n"},
};

template <typename GeneralIoDouble>
class GeneralIoAccess : public ::testing::Test {};
TYPED_TEST_SUITE_P(GeneralIoAccess);

TYPED_TEST_P(GeneralIoAccess, OpenReportsSuccessSilentlyAndFailureWithOneLine) {
    TypeParam io;
    qvignition_handle handle = 7;
    EXPECT_EQ(CaptureStdout([&] { handle = qvignition_open(); }), "");
    EXPECT_EQ(handle, 0);

    io.SetOpenFails(true);
    EXPECT_EQ(CaptureStdout([&] { handle = qvignition_open(); }), "InitializeWinIo fail\n");
    EXPECT_EQ(handle, -1);
    EXPECT_EQ(io.Calls(), (Calls{"open -> 1", "open -> 0"}));
}

TYPED_TEST_P(GeneralIoAccess, CloseCallsTheLibraryForEveryHandleButMinusOne) {
    TypeParam io;
    qvignition_close(-1);
    EXPECT_TRUE(io.Calls().empty());
    qvignition_close(0);
    qvignition_close(5);
    qvignition_close(0);
    EXPECT_EQ(io.Calls(), (Calls{"close", "close", "close"}));
}

TYPED_TEST_P(GeneralIoAccess, ReadTestsOnlyTheLowByteAndBitsZeroToSeven) {
    TypeParam io;
    for (const auto& c : kBitCases) {
        io.SetPortValue(0x300, c.value);
        EXPECT_EQ(ReadIgnitionInput(0x300, c.bit), c.expected)
            << "value 0x" << std::hex << c.value << std::dec << " bit " << c.bit;
    }
}

TYPED_TEST_P(GeneralIoAccess, ReadOpensReadsAndClosesOnlyWhatItOpened) {
    for (const auto& c : kReadCases) {
        SCOPED_TRACE(c.what);
        TypeParam io;
        io.SetPortValue(c.address, c.value);
        io.SetOpenFails(c.openFails);
        io.SetReadFails(c.readFails);
        io.SetStrict(c.strict);
        int32_t result = 0;
        EXPECT_EQ(CaptureStdout([&] { result = ReadIgnitionInput(c.address, c.bit); }), c.output);
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(io.Calls(), c.calls);
    }
}

// In strict mode a read fails whenever another thread's close fell between its
// open and its read; serialised reads never fail.
TYPED_TEST_P(GeneralIoAccess, ConcurrentReadsNeverSeeAnotherThreadsClose) {
    TypeParam io;
    io.SetStrict(true);
    io.SetPortValue(0x40, 0x04);
    io.StopLogging();  // keep the threads off the log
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

REGISTER_TYPED_TEST_SUITE_P(GeneralIoAccess, OpenReportsSuccessSilentlyAndFailureWithOneLine,
                            CloseCallsTheLibraryForEveryHandleButMinusOne,
                            ReadTestsOnlyTheLowByteAndBitsZeroToSeven,
                            ReadOpensReadsAndClosesOnlyWhatItOpened,
                            ConcurrentReadsNeverSeeAnotherThreadsClose);

}  // namespace qvignition::test
