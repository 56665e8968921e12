// General-I/O access through the Linux backend and the desk simulator as its
// provider: the shared suite of tests/common/io_access_cases.h, and reads from
// several threads at once.
#include "api/io_access.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/common/io_access_cases.h"
#include "tests/linux/sim_fixture.h"

namespace qvignition::test {
namespace {

INSTANTIATE_TYPED_TEST_SUITE_P(Simulator, GeneralIoAccess, Simulator);

// In strict mode a read fails whenever another thread's close fell between its
// open and its read; serialised reads never fail.
TEST(IgnitionRead, ConcurrentReadsNeverSeeAnotherThreadsClose) {
    Simulator sim;
    sim.SetStrict(true);
    sim.SetPortValue(0x40, 0x04);
    unsetenv("QVSIM_LOG");  // keep the threads off the disk log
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
