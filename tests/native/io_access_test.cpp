#include "api/io_access.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake/fake_platform.h"
#include "tests/common/io_read_cases.h"

namespace qvignition {
namespace {

using Calls = std::vector<std::string>;

class IoAccessTest : public ::testing::Test {
  protected:
    void SetUp() override { fake::Reset(); }
    fake::GeneralIo& io() { return fake::Get().io; }
};

TEST_F(IoAccessTest, ReadTestsOnlyTheLowByteAndBitsZeroToSeven) {
    for (const auto& c : test::kReadCases) {
        io().ports[0x2E0] = c.value;
        EXPECT_EQ(ReadIgnitionInput(0x2E0, c.bit), c.expected)
            << "value 0x" << std::hex << c.value << std::dec << " bit " << c.bit;
    }
}

TEST_F(IoAccessTest, ReadOpensReadsAndCloses) {
    io().strict = true;
    io().ports[0xFFFF] = 0x01;
    EXPECT_EQ(ReadIgnitionInput(0xFFFF, 0), 1);
    EXPECT_EQ(io().calls, (Calls{"open", "read 1 0xffff 1", "close"}));
}

TEST_F(IoAccessTest, FailedReadClosesOnlyWhatItOpened) {
    struct Case {
        bool openSucceeds, readSucceeds;
        int32_t expected;
        Calls calls;
        std::string output;
    } cases[] = {
        {true, false, -1, {"open", "read 1 0x10 1", "close"}, ""},
        {false, false, -1, {"open", "read 1 0x10 1"}, "InitializeWinIo fail\n"},
        {false, true, 1, {"open", "read 1 0x10 1"}, "InitializeWinIo fail\n"},
    };
    for (const auto& c : cases) {
        fake::Reset();
        io().openSucceeds = c.openSucceeds;
        io().readSucceeds = c.readSucceeds;
        io().ports[0x10] = 0xFF;
        testing::internal::CaptureStdout();
        EXPECT_EQ(ReadIgnitionInput(0x10, 4), c.expected);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
        EXPECT_EQ(io().calls, c.calls);
    }
}

TEST_F(IoAccessTest, CloseSkipsOnlyTheFailedHandle) {
    CloseIoAccess(kIoAccessFailed);
    EXPECT_TRUE(io().calls.empty());
    CloseIoAccess(0);
    CloseIoAccess(5);
    CloseIoAccess(0);
    EXPECT_EQ(io().calls, (Calls{"close", "close", "close"}));
}

}  // namespace
}  // namespace qvignition
