// General-I/O access against the simulator: the shared suite of
// tests/common/io_access_cases.h on the real DLL's exports and read, and reads
// from several threads at once.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>
#include <vector>

#include "api/io_access.h"
#include "tests/common/io_access_cases.h"
#include "tests/windows/sim_fixture.h"

namespace qvignition::test {
namespace {

INSTANTIATE_TYPED_TEST_SUITE_P(Simulator, GeneralIoAccess, Simulator);

// In strict mode a read fails whenever another thread's close fell between its
// open and its read; serialised reads never fail.
TEST(IgnitionRead, ConcurrentReadsNeverSeeAnotherThreadsClose) {
    Simulator sim;
    sim.SetStrict(true);
    sim.SetPortValue(0x40, 0x04);
    sim.StopLog();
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
}  // namespace qvignition::test
