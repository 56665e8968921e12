// Threads and a changing profile folder against the real DLL, each run in host
// processes of their own: overlapping first queries in many fresh processes,
// reads while the application opens and closes access, and a profile that is
// being written while the host's queries fail and retry.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "tests/common/sim_fixture.h"
#include "tests/windows/host_fixture.h"

namespace qvignition {
namespace {

using test::CachedIdentity;
using test::HostFolder;

// Ports 0..2: 0x300 bit 0 set, 0x301 bit 7 clear, 0x302 bit 3 set.
const char kProfile[] = R"({"BOARD-A1": {"SERIAL0": {"NUM_OF_IGNITION_PORTS": 3,
    "IGNITIONADDRESS": [768, 769, 770], "IGNITIONBITS": [0, 7, 3],
    "METHOD": ["gpio", "gpio", "gpio"]}}})";
const char* const kExpected[] = {"1", "0", "1"};

class StressWineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sim.SetPortValue(0x300, 0x01);
        sim.SetPortValue(0x301, 0x7F);
        sim.SetPortValue(0x302, 0x08);
        host.WriteProfile(L"BOARD-A1", kProfile);
    }
    test::Simulator sim;
    CachedIdentity identity{L"BOARD-A1", L"5"};
    HostFolder host;
};

TEST_F(StressWineTest, ThirtyTwoOverlappingFirstQueriesInFreshProcesses) {
    sim.StopLogging();
    for (int round = 0; round < 30; ++round) {
        const int index = round % 3;
        const std::string query = "threads:32:" + std::to_string(index);
        ASSERT_EQ(host.Run(query + " count"), query + " = " + kExpected[index] + "\ncount = 3\n")
            << "round " << round;
    }
}

// The simulator's strict mode fails a read whenever a close fell between its
// open and its read: the application's qvignition_close must wait for reads.
TEST_F(StressWineTest, ReadsNeverSeeTheApplicationsOpenAndClose) {
    // Ports in memory: the threads touch neither a file nor the log.
    SetEnvironmentVariableA("QVSIM_PORTS", "0x300=0x01,0x301=0x7F,0x302=0x08");
    sim.SetStrict(true);
    EXPECT_EQ(host.Run("churn:16:4:3000"), "churn:16:4:3000 = 1,0,1; 0 wrong\n");
    SetEnvironmentVariableA("QVSIM_PORTS", nullptr);
}

// Reads the host's lines up to the end of an attempt that found the file
// there and still failed; false when the host ended first.
bool AwaitFailureOnPartialFile(test::RunningProgram& running) {
    bool missing = false;
    for (std::string line; running.ReadLine(line);) {
        if (line.rfind("Error opening ", 0) == 0) {
            missing = true;
        } else if (line == "attempt = -1") {
            if (!missing) return true;
            missing = false;
        } else {
            EXPECT_EQ(line, "Library initializes fail!");
        }
    }
    return false;
}

TEST_F(StressWineTest, ProfileWrittenWhileQueriesRetry) {
    const std::wstring path =
        host.folder() + L"\\QvignitionProfile\\QvignitionProfile[BOARD-A1].json";
    ASSERT_TRUE(DeleteFileW(path.c_str()));
    const auto running = host.Start("retry:60000 data:0 data:1 data:2");
    ASSERT_TRUE(running);

    // The host's first attempt finds no file.
    std::string line;
    for (const std::string& expected :
         {"Error opening " + host.NarrowFolder() +
              "\\QvignitionProfile\\QvignitionProfile[BOARD-A1].json!",
          std::string("Library initializes fail!"), std::string("attempt = -1")}) {
        ASSERT_TRUE(running->ReadLine(line));
        EXPECT_EQ(line, expected);
    }

    // The first half of the file appears at once, as a copy under way that
    // is then completed in place.
    const std::string text = kProfile;
    const size_t half = text.size() / 2;
    host.WriteFile(L"QvignitionProfile\\partial.tmp", text.substr(0, half));
    ASSERT_TRUE(
        MoveFileW((host.folder() + L"\\QvignitionProfile\\partial.tmp").c_str(), path.c_str()));
    ASSERT_TRUE(AwaitFailureOnPartialFile(*running));
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, text.data() + half, static_cast<DWORD>(text.size() - half),
                          &written, nullptr));
    CloseHandle(file);

    // Attempts on the partial file fail with their line; the whole file
    // initialises once and for good.
    std::string rest = running->Finish();
    const std::string partialAttempt = "Library initializes fail!\nattempt = -1\n";
    while (rest.rfind(partialAttempt, 0) == 0) rest.erase(0, partialAttempt.size());
    EXPECT_EQ(rest, "attempt = 3\nretry:60000 = 3\ndata:0 = 1\ndata:1 = 0\ndata:2 = 1\n");
}

}  // namespace
}  // namespace qvignition
