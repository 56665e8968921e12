// End to end on the real DLL: a host in its own folder, the profile beside it,
// the identity in the prefix's registry and the simulator behind the reads.
#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <string>

#include "tests/common/sim_fixture.h"
#include "tests/windows/host_fixture.h"
#include "tests/windows/test_folder.h"

namespace qvignition {
namespace {

using test::CachedIdentity;
using test::HostFolder;

const char kInitFail[] = "Library initializes fail!\n";
const char kOutOfIndex[] = "Relay port out of index!\n";

// Ports 0..3: 0x300 bit 0, 0x301 bit 7, 0x12345 (port 0x2345) bit 3, and one
// whose method is not read.
const char kProfile[] = R"({"BOARD-A1": {"SERIAL0": {"NUM_OF_IGNITION_PORTS": 4,
    "IGNITIONADDRESS": [768, 769, 74565, 770], "IGNITIONBITS": [0, 7, 3, 0],
    "METHOD": ["gpio", "gpio", "gpio", "GPIO"]}}})";

// Wine makes Unix file names in the character set of the Unix locale: outside
// UTF-8, a name beyond ASCII cannot be made, and its path is not found (error 3).
std::string LikelyCause(DWORD error) {
    if (error != ERROR_PATH_NOT_FOUND) return "";
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        char value[256] = "";
        if (GetEnvironmentVariableA(name, value, sizeof value) == 0) continue;
        std::string charset = value;
        for (char& c : charset) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (charset.find("utf-8") != std::string::npos ||
            charset.find("utf8") != std::string::npos) {
            return "";
        }
        return std::string(": likely the locale, ") + name + "=" + value +
               " is not UTF-8 (the scripts run Wine with LC_ALL=C.UTF-8)";
    }
    return ": likely the locale, none is set (the scripts run Wine with LC_ALL=C.UTF-8)";
}

class QueriesTest : public ::testing::Test {
  protected:
    test::Simulator sim;
    CachedIdentity identity{L"BOARD-A1", L"5"};
};

TEST_F(QueriesTest, MissingProfileIsReportedUntilItAppearsThenSuccessSticks) {
    HostFolder host;
    const std::string missing = "Error opening " + host.NarrowFolder() +
                                "\\QvignitionProfile\\QvignitionProfile[BOARD-A1].json!\n";
    EXPECT_EQ(host.Run("count data:0 data:-5"), missing + kInitFail + "count = -1\n" + missing +
                                                    kInitFail + "data:0 = -1\n" + missing +
                                                    kInitFail + "data:-5 = -1\n");

    // The same process first fails, then finds the profile, then keeps its table.
    host.WriteFile(L"QvignitionProfile\\later.json", kProfile);
    EXPECT_EQ(host.Run("count"), missing + kInitFail + "count = -1\n");
    host.WriteProfile(L"BOARD-A1", kProfile);
    EXPECT_EQ(host.Run("count data:9 count"),
              std::string("count = 4\n") + kOutOfIndex + "data:9 = -2\ncount = 4\n");
}

TEST_F(QueriesTest, ProfileWhoseWholeTextIsMinusOneFailsWithoutALine) {
    HostFolder host;
    host.WriteProfile(L"BOARD-A1", "-1");
    EXPECT_EQ(host.Run("count data:0"),
              std::string(kInitFail) + "count = -1\n" + kInitFail + "data:0 = -1\n");
}

TEST_F(QueriesTest, ReadsIndexesAndMethods) {
    HostFolder host;
    host.WriteProfile(L"BOARD-A1", kProfile);
    sim.SetPortValue(0x300, 0x01);
    sim.SetPortValue(0x301, 0x7F);
    sim.SetPortValue(0x2345, 0xFFFFFF08);
    sim.SetPortValue(770, 0xFF);
    EXPECT_EQ(host.Run("data:0 data:1 data:2 data:3 data:4 data:-1 signal:-1:0 signal:0:1 "
                       "signal:77:2 signal:0:4"),
              std::string("data:0 = 1\ndata:1 = 0\ndata:2 = 1\ndata:3 = 0\n") + kOutOfIndex +
                  "data:4 = -2\n" + kOutOfIndex +
                  "data:-1 = -2\nsignal:-1:0 = 1\nsignal:0:1 = 0\nsignal:77:2 = 1\n" + kOutOfIndex +
                  "signal:0:4 = -2\n");
    // Port 770 has the method "GPIO": it is never read.
    for (const auto& call : sim.Calls()) EXPECT_EQ(call.find("0x0302"), std::string::npos);
    EXPECT_NE(sim.Calls().size(), 0u);
}

TEST_F(QueriesTest, ReadFailuresGiveMinusOne) {
    HostFolder host;
    host.WriteProfile(L"BOARD-A1", kProfile);
    sim.SetReadFails(true);
    EXPECT_EQ(host.Run("data:0"), "data:0 = -1\n");
    sim.SetOpenFails(true);
    EXPECT_EQ(host.Run("signal:0:0"), "InitializeWinIo fail\nsignal:0:0 = -1\n");
}

// (A host whose path is longer than 260 units is tested by long_path_host.sh:
// Wine starts such a program only from a Unix path.)
TEST_F(QueriesTest, HostsInFoldersWithAnyCharactersFindTheirProfile) {
    for (const wchar_t* leaf : {L"\u041F\u0440\u043E\u0433\u0440\u0430\u043C\u043C\u0430",
                                L"\u8F66\u8F7D\u7A0B\u5E8F", L"\u00C4pp \u00DF"}) {
        HostFolder host(leaf);
        if (GetFileAttributesW(test::Extended(host.folder() + L"\\host.exe").c_str()) ==
            INVALID_FILE_ATTRIBUTES) {
            const DWORD error = GetLastError();
            FAIL() << "no host in the test folder, error " << error << LikelyCause(error);
        }
        host.WriteProfile(L"BOARD-A1", kProfile);
        EXPECT_EQ(host.Run("count"), "count = 4\n");
    }
}

TEST_F(QueriesTest, ThreadsWhoseFirstQueriesOverlapAllGetTheRightAnswer) {
    HostFolder host;
    host.WriteProfile(L"BOARD-A1", kProfile);
    sim.SetPortValue(0x300, 0x01);
    EXPECT_EQ(host.Run("threads:16:0 threads:16:1"), "threads:16:0 = 1\nthreads:16:1 = 0\n");
}

TEST_F(QueriesTest, DeeplyNestedMembersTheLibraryIgnoresDoNotOverflowTheHostsStack) {
    const int depth = 100000;
    std::string deepObject;
    for (int i = 0; i < depth; ++i) deepObject += "{\"a\":";
    deepObject += "0" + std::string(depth, '}');
    std::string profile = kProfile;
    profile.insert(1, "\"DEEP\": " + std::string(depth, '[') + std::string(depth, ']') +
                          ", \"OTHER\": " + deepObject + ", ");
    HostFolder host;
    host.WriteProfile(L"BOARD-A1", profile);
    EXPECT_EQ(host.Run("count"), "count = 4\n");
}

TEST(QueriesTraversal, BoardNameCannotSteerThePathOutOfTheProfileFolder) {
    test::Simulator sim;
    CachedIdentity identity{L"..\\..\\evil", L""};
    HostFolder host;
    // Where the unchecked name would lead: a profile that must not be used.
    host.WriteFile(L"QvignitionProfile\\evil].json",
                   R"({"..\\..\\evil": {"SERIAL0": {"NUM_OF_IGNITION_PORTS": 0}}})");
    EXPECT_EQ(host.Run("count"),
              "System configuration name \"..\\..\\evil\" cannot name a profile file\n" +
                  std::string(kInitFail) + "count = -1\n");
}

}  // namespace
}  // namespace qvignition
