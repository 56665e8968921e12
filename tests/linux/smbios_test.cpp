// The board strings from SMBIOS type 12 entries: the parser alone, then the
// query on entries laid out as the kernel gives them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "harness/linux/system_tree.h"
#include "platform/linux/smbios_strings.h"
#include "platform/platform.h"
#include "tests/linux/as_nobody.h"

namespace qvignition {
namespace {

using Strings = std::vector<std::string>;
using harness::SmbiosOptionsEntry;

TEST(SmbiosParser, ReadsEveryStringOfAnEntry) {
    struct Case {
        const char* what;
        std::string raw;
        std::optional<Strings> strings;
    };
    const std::string longest(255, 'L');
    const std::string longer(1000, 'M');
    const std::vector<Case> cases = {
        {"zero strings", SmbiosOptionsEntry({}), Strings{}},
        {"one string of one character", SmbiosOptionsEntry({"A"}), Strings{"A"}},
        {"strings of two to eleven characters",
         SmbiosOptionsEntry({"AB", "B-1 source", "ABCDEFGHIJK"}),
         Strings{"AB", "B-1 source", "ABCDEFGHIJK"}},
        {"long strings", SmbiosOptionsEntry({longest, longer}), Strings{longest, longer}},
        {"bytes beyond ASCII kept as they are", SmbiosOptionsEntry({"K\xE9STREL"}),
         Strings{"K\xE9STREL"}},
        {"a longer formatted area: strings after it",
         std::string{'\x0C', '\x07', '\x00', '\x0C', '\x01', '\x55', '\x66'} + "X" + '\0' + '\0',
         Strings{"X"}},
        {"count below the strings present: only as many",
         std::string{'\x0C', '\x05', 0, 0, 1} + "A" + '\0' + "B" + '\0' + '\0', Strings{"A"}},
        {"count above the strings present",
         std::string{'\x0C', '\x05', 0, 0, 2} + "A" + '\0' + '\0', std::nullopt},
        {"last string unterminated", std::string{'\x0C', '\x05', 0, 0, 1} + "A", std::nullopt},
        {"another type", std::string{'\x0B', '\x05', 0, 0, 1} + "A" + '\0' + '\0', std::nullopt},
        {"formatted area shorter than the count's place", std::string{'\x0C', '\x04', 0, 0, 1},
         std::nullopt},
        {"length beyond the data", std::string{'\x0C', '\x09', 0, 0, 0}, std::nullopt},
        {"shorter than a header", std::string{'\x0C', '\x05'}, std::nullopt},
        {"empty", std::string(), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::ParseSmbiosOptions(c.raw), c.strings) << c.what;
    }
}

TEST(SmbiosParser, TakesTypeTwelveFoldersByNumericInstance) {
    struct Case {
        const char* name;
        std::optional<unsigned long> instance;
    };
    for (const Case& c : std::vector<Case>{{"12-0", 0},
                                           {"12-10", 10},
                                           {"12-9", 9},
                                           {"12-", std::nullopt},
                                           {"1-0", std::nullopt},
                                           {"120-0", std::nullopt},
                                           {"12-1a", std::nullopt},
                                           {"12-99999999999", std::nullopt},
                                           {".", std::nullopt}}) {
        EXPECT_EQ(platform::SmbiosOptionsInstance(c.name), c.instance) << c.name;
    }
}

// Keeps the query's console lines.
struct KeptLines : console::LineSink {
    std::vector<std::string> lines;
    void Take(std::string_view line) override { lines.emplace_back(line); }
    void Take(std::wstring_view line) override { lines.emplace_back(line.begin(), line.end()); }
};

struct Query {
    Strings strings;
    std::vector<std::string> lines;
};

Query RunQuery() {
    Query query;
    KeptLines kept;
    platform::QueryConfigOptions(query.strings, kept);
    query.lines = kept.lines;
    return query;
}

const std::string kEntries = "/sys/firmware/dmi/entries";

class SmbiosQuery : public ::testing::Test {
  protected:
    void SetUp() override { harness::ClearSystemTree(); }
};

TEST_F(SmbiosQuery, TakesEveryEntryInInstanceOrder) {
    harness::PlaceSmbiosEntry(10, SmbiosOptionsEntry({"third"}));
    harness::PlaceSmbiosEntry(9, SmbiosOptionsEntry({"first", "second"}));
    harness::PlaceSmbiosEntry(11, SmbiosOptionsEntry({}));
    harness::WriteSystemFile(kEntries + "/1-0/raw", "not a type 12 entry");
    const Query query = RunQuery();
    EXPECT_EQ(query.strings, (Strings{"first", "second", "third"}));
    EXPECT_TRUE(query.lines.empty());
}

TEST_F(SmbiosQuery, SaysWhatKeepsTheStringsAway) {
    struct Case {
        const char* what;
        void (*layOut)();
        std::string line;
    };
    const std::string root = harness::SystemRoot();
    const std::vector<Case> cases = {
        {"no entries folder", [] {},
         "Could not list SMBIOS entries " + root + kEntries + ". Error code = 2\n"},
        {"no type 12 entry", [] { harness::MakeSystemFolder(kEntries + "/1-0"); },
         "ChassisTypes : NULL\n"},
        {"entries without strings",
         [] {
             harness::PlaceSmbiosEntry(0, SmbiosOptionsEntry({}));
             harness::PlaceSmbiosEntry(1, SmbiosOptionsEntry({}));
         },
         "ChassisTypes : EMPTY\n"},
        {"an entry without its raw file", [] { harness::MakeSystemFolder(kEntries + "/12-0"); },
         "Could not read SMBIOS entry " + root + kEntries + "/12-0/raw. Error code = 2\n"},
        {"a malformed entry",
         [] {
             harness::PlaceSmbiosEntry(0, SmbiosOptionsEntry({"kept back"}));
             harness::PlaceSmbiosEntry(1, std::string{'\x0C', '\x05', 0, 0, 1} + "A");
         },
         "Malformed SMBIOS entry " + root + kEntries + "/12-1/raw\n"},
    };
    for (const Case& c : cases) {
        harness::ClearSystemTree();
        c.layOut();
        const Query query = RunQuery();
        EXPECT_TRUE(query.strings.empty()) << c.what;
        EXPECT_EQ(query.lines, std::vector<std::string>{c.line}) << c.what;
    }
}

// The raw entries are root's alone (0400): another user's query reads none.
TEST_F(SmbiosQuery, AnEntryThatCannotBeReadIsAFailedStep) {
    harness::PlaceSmbiosEntry(0, SmbiosOptionsEntry({"B-1"}));
    const auto run = testing_linux::RunAsNobody([](int out) {
        const Query query = RunQuery();
        const std::string line = query.lines.empty() ? "" : query.lines.front();
        const bool written =
            write(out, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        return written && query.strings.empty() ? 0 : 1;
    });
    EXPECT_EQ(run.exitCode, 0);
    const std::string& line = run.written;
    EXPECT_EQ(line, "Could not read SMBIOS entry " + harness::SystemRoot() + kEntries +
                        "/12-0/raw. Error code = 13\n");
}

}  // namespace
}  // namespace qvignition
