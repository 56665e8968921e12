// End to end through the library's exports, one table for every platform: a
// host (tests/common/query_host.cpp) in a folder of its own with the
// simulator behind its reads, the identity cached, its profiles beside it, and
// what it prints for its queries. The Windows tests run it under Wine, the
// Linux tests on libqvignition.so.1.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qvignition::test {

struct QueryCase {
    const char* what;
    std::string cachedName;  // the serial cached is "5"
    std::vector<std::pair<std::string, std::string>>
        files;  // below the host's folder, / between parts
    std::vector<std::pair<uint16_t, uint32_t>> ports;
    bool openFails, readFails;
    std::string queries;
    // What the host prints; "<profiles>" stands for the profile folder's path
    // as the library prints it, its separator after it.
    std::string expected;
    uint16_t neverRead;  // a port that is never read; 0 for none
};

inline constexpr char kInitFail[] = "Library initializes fail!\n";
inline constexpr char kOutOfIndex[] = "Relay port out of index!\n";

// Ports 0..3: 0x300 bit 0, 0x301 bit 7, 0x12345 (port 0x2345) bit 3, and one
// whose method is not read.
inline constexpr char kQueryProfile[] = R"({"BOARD-A1": {"SERIAL0": {"NUM_OF_IGNITION_PORTS": 4,
    "IGNITIONADDRESS": [768, 769, 74565, 770], "IGNITIONBITS": [0, 7, 3, 0],
    "METHOD": ["gpio", "gpio", "gpio", "GPIO"]}}})";
inline constexpr char kQueryProfileFile[] = "QvignitionProfile/QvignitionProfile[BOARD-A1].json";

// The profile with members the library ignores nested 100000 deep.
inline std::string DeeplyNestedProfile() {
    const int depth = 100000;
    std::string deepObject;
    for (int i = 0; i < depth; ++i) deepObject += "{\"a\":";
    deepObject += "0" + std::string(depth, '}');
    std::string profile = kQueryProfile;
    profile.insert(1, "\"DEEP\": " + std::string(depth, '[') + std::string(depth, ']') +
                          ", \"OTHER\": " + deepObject + ", ");
    return profile;
}

inline const std::vector<QueryCase>& QueryCases() {
    static const std::vector<QueryCase> cases = {
        {"a missing profile fails every query",
         "BOARD-A1",
         {{"QvignitionProfile/later.json", kQueryProfile}},
         {},
         false,
         false,
         "count data:0 data:-5",
         "Error opening <profiles>QvignitionProfile[BOARD-A1].json!\n" + std::string(kInitFail) +
             "count = -1\nError opening <profiles>QvignitionProfile[BOARD-A1].json!\n" + kInitFail +
             "data:0 = -1\nError opening <profiles>QvignitionProfile[BOARD-A1].json!\n" +
             kInitFail + "data:-5 = -1\n",
         0},
        {"once found, the table stays",
         "BOARD-A1",
         {{kQueryProfileFile, kQueryProfile}},
         {},
         false,
         false,
         "count data:9 count",
         std::string("count = 4\n") + kOutOfIndex + "data:9 = -2\ncount = 4\n",
         0},
        {"a profile whose whole text is -1 fails without a line",
         "BOARD-A1",
         {{kQueryProfileFile, "-1"}},
         {},
         false,
         false,
         "count data:0",
         std::string(kInitFail) + "count = -1\n" + kInitFail + "data:0 = -1\n",
         0},
        {"indexes and methods",
         "BOARD-A1",
         {{kQueryProfileFile, kQueryProfile}},
         {{0x300, 0x01}, {0x301, 0x7F}, {0x2345, 0xFFFFFF08}, {770, 0xFF}},
         false,
         false,
         "data:0 data:1 data:2 data:3 data:4 data:-1 signal:-1:0 signal:0:1 signal:77:2 "
         "signal:0:4",
         std::string("data:0 = 1\ndata:1 = 0\ndata:2 = 1\ndata:3 = 0\n") + kOutOfIndex +
             "data:4 = -2\n" + kOutOfIndex +
             "data:-1 = -2\nsignal:-1:0 = 1\nsignal:0:1 = 0\nsignal:77:2 = 1\n" + kOutOfIndex +
             "signal:0:4 = -2\n",
         // Port 770 has the method "GPIO": it is never read.
         770},
        {"a failed read gives -1",
         "BOARD-A1",
         {{kQueryProfileFile, kQueryProfile}},
         {},
         false,
         true,
         "data:0",
         "data:0 = -1\n",
         0},
        {"a failed open prints its line and reads on",
         "BOARD-A1",
         {{kQueryProfileFile, kQueryProfile}},
         {},
         true,
         true,
         "signal:0:0",
         "InitializeWinIo fail\nsignal:0:0 = -1\n",
         0},
        {"threads whose first queries overlap all get the right answer",
         "BOARD-A1",
         {{kQueryProfileFile, kQueryProfile}},
         {{0x300, 0x01}},
         false,
         false,
         "threads:16:0 threads:16:1",
         "threads:16:0 = 1\nthreads:16:1 = 0\n",
         0},
        {"deeply nested members the library ignores do not overflow the host's stack",
         "BOARD-A1",
         {{kQueryProfileFile, DeeplyNestedProfile()}},
         {},
         false,
         false,
         "count",
         "count = 4\n",
         0},
        // Where the unchecked name would lead: a profile that must not be used.
        {"a board name cannot steer the path out of the profile folder",
         "..\\..\\evil",
         {{"QvignitionProfile/evil].json",
           R"({"..\\..\\evil": {"SERIAL0": {"NUM_OF_IGNITION_PORTS": 0}}})"}},
         {},
         false,
         false,
         "count",
         "System configuration name \"..\\..\\evil\" cannot name a profile file\n" +
             std::string(kInitFail) + "count = -1\n",
         0},
    };
    return cases;
}

// `expected` with the profile folder's path.
inline std::string WithProfileFolder(std::string expected, const std::string& profiles) {
    const std::string placeholder = "<profiles>";
    for (size_t at; (at = expected.find(placeholder)) != std::string::npos;) {
        expected.replace(at, placeholder.size(), profiles);
    }
    return expected;
}

}  // namespace qvignition::test
