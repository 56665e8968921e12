// Threads against the library on the fake platform, meant for ThreadSanitizer:
// first queries that overlap in fresh processes, reads while the application
// opens and closes access, and a profile replaced while queries retry.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "harness/native/native_host.h"
#include "platform/fake/fake_platform.h"
#include "profile/library_state.h"
#include "qvignition.h"
#include "tests/common/stress_runs.h"

namespace qvignition {
namespace {

// Ports 0..3: 0x300 bit 0 set, 0x301 bit 7 clear, 0x302 bit 3 set, and a port
// whose method is not read.
const std::string kProfile = harness::BoardProfile("ABC", R"({"NUM_OF_IGNITION_PORTS": 4,
    "IGNITIONADDRESS": [768, 769, 770, 771], "IGNITIONBITS": [0, 7, 3, 0],
    "METHOD": ["gpio", "gpio", "gpio", "none"]})");
constexpr int32_t kPortCount = 4;
constexpr int32_t kExpected[kPortCount] = {1, 0, 1, 0};
const std::string kInitFail = "Library initializes fail!\n";

class StressTest : public ::testing::Test {
  protected:
    void SetUp() override {
        harness::ResetHost();
        harness::SetCachedIdentity(u"ABC", u"1");
        auto& io = fake::Get().io;
        io.ports = {{0x300, 0x01}, {0x301, 0x7F}, {0x302, 0x08}, {0x303, 0xFF}};
        io.strict = true;  // a read fails unless access is open at that moment
        io.logCalls = false;
    }
};

// Thread t's first query: the count, a read or a read by handle, by turns.
bool FirstQueryIsRight(int t) {
    const int32_t index = t % kPortCount;
    switch (t % 3) {
        case 0:
            return GetIgnitionCount() == kPortCount;
        case 1:
            return GetIgnitionData(index) == kExpected[index];
        default:
            return qvignition_get_output_signal(t, index) == kExpected[index];
    }
}

// Runs `round` in a child process, which starts with the library as just
// loaded; the child's exit code is the number of wrong answers (a sanitizer
// report makes it nonzero as well).
template <typename Round>
int InFreshProcess(Round round) {
    const pid_t child = fork();
    if (child == 0) _exit(round());
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(StressTest, ThirtyTwoOverlappingFirstQueriesInFreshProcesses) {
    harness::PlaceProfile(u"ABC", kProfile);
    for (int round = 0; round < 40; ++round) {
        const int wrong = InFreshProcess([] {
            std::atomic<int> wrongAnswers{0};
            test::StartTogether(32, [&](int t) {
                if (!FirstQueryIsRight(t)) ++wrongAnswers;
                // Every thread reads every port once the table is there.
                for (int32_t index = 0; index < kPortCount; ++index) {
                    if (GetIgnitionData(index) != kExpected[index]) ++wrongAnswers;
                }
            });
            // One attempt built the table; the others waited for it.
            if (fake::Get().files.opened.size() != 1) ++wrongAnswers;
            return wrongAnswers.load();
        });
        ASSERT_EQ(wrong, 0) << "round " << round;
    }
}

// In strict mode a read fails when another thread's close falls between its
// open and its read: the application's qvignition_close must wait for reads.
TEST_F(StressTest, ReadsNeverSeeTheApplicationsOpenAndClose) {
    harness::PlaceProfile(u"ABC", kProfile);
    ASSERT_EQ(GetIgnitionCount(), kPortCount);
    const auto counts = test::Churn(
        16, 4, std::chrono::seconds(2),
        [](int t, long n) {
            const int32_t index = static_cast<int32_t>((t + n) % kPortCount);
            return GetIgnitionData(index) == kExpected[index];
        },
        [] { qvignition_close(qvignition_open()); });
    EXPECT_EQ(counts.wrongReads, 0) << "of " << counts.reads << " reads";
    EXPECT_GT(counts.reads, 0);
    EXPECT_GT(counts.openClosePairs, 0);
}

// A profile being written while queries retry: every attempt on a partial
// file fails with its line, and the first whole file initialises for good.
TEST_F(StressTest, ProfileWrittenWhileQueriesRetry) {
    const std::string kPath = fake::Utf8(harness::kProfileFolder) + "QvignitionProfile[ABC].json";
    // Alone: each part of the file fails, the whole file succeeds and sticks.
    for (size_t cut : {size_t{1}, kProfile.size() / 3, kProfile.size() - 1}) {
        harness::PlaceProfile(u"ABC", kProfile.substr(0, cut));
        testing::internal::CaptureStdout();
        EXPECT_EQ(GetIgnitionCount(), -1) << cut;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), kInitFail) << cut;
    }
    harness::PlaceProfile(u"ABC", kProfile);
    EXPECT_EQ(GetIgnitionCount(), kPortCount);
    EXPECT_EQ(fake::Get().files.opened.size(), 4u);

    // Eight threads retry while a writer grows the file, in many rounds.
    for (int round = 0; round < 20; ++round) {
        SetUp();
        std::atomic<int> failures{0}, wrong{0};
        testing::internal::CaptureStdout();
        test::StartTogether(9, [&](int t) {
            if (t == 8) {
                for (size_t size = 0; size <= kProfile.size(); size += 3) {
                    auto lock = fake::Lock();
                    harness::PlaceProfile(u"ABC", kProfile.substr(0, size));
                }
                auto lock = fake::Lock();
                harness::PlaceProfile(u"ABC", kProfile);
                return;
            }
            for (;;) {
                const int32_t count = GetIgnitionCount();
                if (count == -1) {
                    ++failures;
                    continue;
                }
                if (count != kPortCount) ++wrong;
                // Success sticks, and the table is the whole file's.
                for (int32_t index = 0; index < kPortCount; ++index) {
                    if (GetIgnitionData(index) != kExpected[index]) ++wrong;
                }
                if (GetIgnitionCount() != kPortCount) ++wrong;
                return;
            }
        });
        // One line per failed attempt (after the missing file's own line).
        std::string output = testing::internal::GetCapturedStdout();
        const std::string missingLine = "Error opening " + kPath + "!\n";
        for (size_t at; (at = output.find(missingLine)) != std::string::npos;) {
            output.erase(at, missingLine.size());
        }
        std::string expectedOutput;
        for (int i = 0; i < failures; ++i) expectedOutput += kInitFail;
        ASSERT_EQ(wrong, 0) << "round " << round;
        ASSERT_EQ(output, expectedOutput) << "round " << round;
        // Each failed attempt and the one success opened the file once.
        auto lock = fake::Lock();
        ASSERT_EQ(fake::Get().files.opened.size(), static_cast<size_t>(failures) + 1);
    }
}

}  // namespace
}  // namespace qvignition
