// check-profile: the file read as the library reads it on Windows, its verdicts
// against the library's own reading, and its JSON document read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "profile/profile_document.h"
#include "tests/common/encoded_text.h"
#include "text/text_mode.h"
#include "tools/cli/check_profile.h"
#include "tools/cli/report.h"
#include "tools/common/text_encoding.h"

namespace qvignition::cli {
namespace {

using nlohmann::json;

// A CR goes only when an LF follows it directly, and 0x1A drops itself and all that follows. The
// two rules meet in "1\r\x1A\n": the 0x1A stands between CR and LF, so the LF is cut off with the
// rest, the CR has no partner, and "1\r" is left.
TEST(CheckProfileRead, TextModeAsTheWindowsRuntimeReadsIt) {
    using namespace std::string_literals;
    // The rows with a NUL need the s suffix: built from a plain literal, the string would end at
    // its first NUL and the row would test less than it shows.
    const struct {
        const char* what;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"CR LF becomes LF", "{\r\n\"B\": 1\r\n}\r\n", "{\n\"B\": 1\n}\n"},
        {"a lone CR stays", "{\r\"B\r\": 1}", "{\r\"B\r\": 1}"},
        {"CR CR LF keeps the first CR", "1\r\r\n", "1\r\n"},
        {"a CR at the end stays", "1\r", "1\r"},
        {"LF CR is not a pair", "1\n\r2", "1\n\r2"},
        {"0x1A ends the file", "{}\x1A{\"never\": 1}", "{}"},
        {"a CR before 0x1A stays", "1\r\x1A\n", "1\r"},
        {"0x1A first leaves nothing", "\x1A{}", ""},
        {"NUL bytes pass", "{}\0\r\n{"s, "{}\0\n{"s},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::AsReadInTextMode(c.bytes), c.text) << c.what;
    }
}

// A port table as check-profile prints it: every field of every port.
std::string Table(const std::vector<IgnitionPort>& ports) {
    // Tables are compared as printed text, so a failed comparison shows both tables whole.
    std::ostringstream out;
    PrintPortTable(ports, out);
    return out.str();
}

// The first fault made while checking `serial`, if any was new there.
const Finding* FirstFault(const ProfileCheck& check, const SerialCheck& serial) {
    // A serial holds indexes into check.findings, not findings of its own, so it can only be read
    // beside the check it came from. The pointer returned points into that check as well and lasts
    // no longer than it.
    for (const size_t index : serial.findings) {
        if (check.findings[index].severity == Severity::Fault) return &check.findings[index];
    }
    // Null is an ordinary answer: a serial that falls back to a section already judged can be
    // faulty without a fault listed under it.
    return nullptr;
}

// The beginning shared by the encoding faults. It ends in a space because the expected texts below
// append the encoding to it.
constexpr char kOnlyUtf8[] = "the library reads profiles as UTF-8 only; this file ";

// Every serial checked is clean exactly when the library reads its port table,
// with the same table; otherwise the first fault named is the library's.
void ExpectTheLibraryAgrees(const std::string& text, const ProfileCheckOptions& options,
                            const std::string& name) {
    SCOPED_TRACE(name);
    const ProfileCheck check = CheckProfile(text, name, options);
    json document;
    // A throw here means the text never became a document. The check must then hold that one
    // finding alone, and there are no serials left to compare.
    try {
        document = ParseProfileText(text);
    } catch (const ProfileFault& fault) {
        // ASSERT leaves only this helper, so the caller goes on with its next file or row. It also
        // guards the reads of findings[0] below.
        ASSERT_EQ(check.findings.size(), 1u);
        // A text in another encoding than UTF-8 is named for it instead.
        if (!tools::IsUtf8(tools::DetectEncoding(text))) {
            // The encoding concerns the whole text, so the place is its very beginning, wherever
            // the library's own parser gave up.
            EXPECT_EQ(check.findings[0].place, "line 1, column 1");
            // rfind with position 0 can match only at the start: 0 means the rule begins with this
            // text, and anything else gives npos.
            EXPECT_EQ(check.findings[0].rule.rfind(kOnlyUtf8, 0), 0u) << check.findings[0].rule;
            return;
        }
        EXPECT_EQ(check.findings[0].place, fault.place());
        EXPECT_EQ(check.findings[0].rule, fault.rule());
        return;
    }
    // Such a document has no serials, so the loop below would run zero times and prove nothing.
    // That it is not clean has to be expected here.
    if (MeansNoProfile(document)) {
        EXPECT_FALSE(check.Clean());
        EXPECT_TRUE(check.serials.empty());
        return;
    }
    for (const SerialCheck& serial : check.serials) {
        SCOPED_TRACE("board " + serial.board + ", serial " + serial.serial);
        // ReadBoardPorts gives its verdict by returning or by throwing. Returned ports must match
        // the check's table, and a throw must match its faulty flag and, where one is listed, its
        // first fault.
        try {
            const std::vector<IgnitionPort> ports =
                ReadBoardPorts(document, serial.board, serial.serial);
            EXPECT_FALSE(serial.faulty);
            EXPECT_EQ(Table(serial.ports), Table(ports));
        } catch (const ProfileFault& fault) {
            EXPECT_TRUE(serial.faulty);
            if (const Finding* first = FirstFault(check, serial)) {
                EXPECT_EQ(first->place, fault.place());
                // A missing board entry gets the entries present added.
                EXPECT_EQ(first->rule.rfind(fault.rule(), 0), 0u) << first->rule;
            }
        }
    }
}

TEST(CheckProfileVerdicts, AgreeWithTheLibraryOnEveryCaseAndSeed) {
    const std::filesystem::path folders[] = {QV_CHECK_PROFILE_CASES, QV_PROFILE_CORPUS};
    for (const auto& folder : folders) {
        size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            // The cases folder also holds the expected outputs and arguments.
            const std::string path = entry.path().string();
            // Only the cases folder is filtered by extension; from the corpus every entry is
            // taken, whatever its name.
            if (folder == QV_CHECK_PROFILE_CASES && entry.path().extension() != ".json") continue;
            std::string text;
            ASSERT_TRUE(ReadProfileFile(path, text)) << path;
            // Each file is judged twice: with the default options, then for one board and serial,
            // not strict.
            ExpectTheLibraryAgrees(text, {}, path);
            // The board and serial the fuzzer reads its seeds as.
            ExpectTheLibraryAgrees(text, {"B", "1", false}, path);
            ++files;
        }
        // An empty folder would otherwise pass without a single comparison.
        EXPECT_GT(files, 0u) << folder;
    }
}

// A profile in each encoding: the library reads UTF-8 alone (a BOM skipped), so
// every other encoding is one fault that names it, wherever the text goes on
// to break a rule; a text the library reads all the same is judged as it is read.
TEST(CheckProfileVerdicts, AProfileNotInUtf8IsNamedForItsEncoding) {
    using namespace std::string_literals;
    using test::ByteOrder;
    using test::Utf16;
    using test::Utf32;
    // Copied unit by unit into the UTF-16 and UTF-8 strings below, which is right only while every
    // character is ASCII. A character beyond that would need real encoding.
    const std::u32string profile = U"{\"B\": {\"SERIAL0\": {\"NUM_OF_IGNITION_PORTS\": 0}}}";
    const std::u16string profile16(profile.begin(), profile.end());
    const std::u16string faulty = u"{\"B\": {\"SERIAL0\":\n {\"NUM_OF_IGNITION_PORTS\": }}}";
    const std::string utf8(profile.begin(), profile.end());
    // Joined as "place: rule", the same form the loop below builds from the first finding.
    const std::string named = std::string("line 1, column 1: ") + kOnlyUtf8;
    // In the broken UTF-8 row, {"B takes columns 1 to 3 and \xC3 column 4. That byte starts a
    // two-byte character, but the quote in column 5 cannot continue it, so the fault is at column
    // 5. In the last row the library stops at the NUL and has read the number 7.
    const struct {
        const char* what;
        std::string bytes;
        std::string fault;  // the one fault's place and rule; empty: clean
    } cases[] = {
        {"UTF-8", utf8, ""},
        {"UTF-8 with a BOM", "\xEF\xBB\xBF" + utf8, ""},
        {"UTF-16 LE with a BOM", Utf16(profile16, ByteOrder::Little),
         named + "is UTF-16 LE with a BOM"},
        {"UTF-16 BE with a BOM", Utf16(profile16, ByteOrder::Big),
         named + "is UTF-16 BE with a BOM"},
        {"UTF-16 LE without a BOM", Utf16(profile16, ByteOrder::Little, false),
         named +
             "looks like UTF-16 LE without a BOM (a NUL byte after each of its first characters)"},
        {"UTF-32 LE with a BOM", Utf32(profile, ByteOrder::Little),
         named + "is UTF-32 LE with a BOM"},
        {"UTF-32 LE without a BOM", Utf32(profile, ByteOrder::Little, false),
         named + "looks like UTF-32 LE without a BOM (three NUL bytes after each of its first "
                 "characters)"},
        {"broken UTF-8: the library's syntax error", "{\"B\xC3\": 1}",
         "line 1, column 5: syntax error while parsing object key - invalid string: ill-formed "
         "UTF-8 byte; last read: '\"B\xC3\"'; expected string literal"},
        {"UTF-16 with an unpaired surrogate", Utf16(u"{\"B\xD800\": 1}", ByteOrder::Little),
         named + "is UTF-16 LE with a BOM"},
        {"UTF-16 with a syntax error on line 2", Utf16(faulty, ByteOrder::Little),
         named + "is UTF-16 LE with a BOM"},
        {"read by the library up to its NUL", "7\0"s,
         "(top level): must be an object, but is a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProfileCheck check = CheckProfile(c.bytes, "b.json", {});
        if (c.fault.empty()) {
            // Clean alone would not do: a check with warnings can still be clean, and these rows
            // must have no finding at all.
            EXPECT_TRUE(check.Clean());
            EXPECT_TRUE(check.findings.empty());
        } else {
            ASSERT_FALSE(check.findings.empty());
            EXPECT_EQ(check.findings[0].place + ": " + check.findings[0].rule, c.fault);
        }
        // The same bytes also go past the library itself, so the table's expectations cannot drift
        // away from what it does.
        ExpectTheLibraryAgrees(c.bytes, {}, c.what);
    }
}

// Goes all the way from text through check and printer and back. json::parse throws on broken
// output or on anything after the document, so each test using this also proves that one whole
// document was printed.
json CheckedAsJson(const std::string& text, const std::string& path,
                   const ProfileCheckOptions& options = {}) {
    std::ostringstream out;
    PrintProfileCheckJson(CheckProfile(text, path, options), out);
    return json::parse(out.str());
}

// Line and column are null because these places are paths of keys; only a place in the text itself
// has numbers.
json FindingJson(const std::string& place, const std::string& rule) {
    return {{"place", place}, {"rule", rule}, {"line", nullptr}, {"column", nullptr}};
}

// Made to give two faults, the bit "x" and the board C, and three warnings, at the address 70000,
// the method "GPIO" and C again. SERIAL1 is null, so serial 1 falls back to SERIAL0.
const std::string kBoards = R"({
    "B": {
        "SERIAL0": {"NUM_OF_IGNITION_PORTS": 2, "IGNITIONADDRESS": [736, 70000],
                    "IGNITIONBITS": [3, "x"], "METHOD": ["gpio", "gpio"]},
        "SERIAL1": null,
        "SERIAL2": {"NUM_OF_IGNITION_PORTS": 1, "IGNITIONADDRESS": [737], "IGNITIONBITS": [4],
                    "METHOD": ["GPIO"]}},
    "C": 5})";

TEST(CheckProfileJson, BoardsSectionsPortsAndFindingsReadBack) {
    const json check = CheckedAsJson(kBoards, "profiles/QvignitionProfile[B].json");
    EXPECT_EQ(check["file"], "profiles/QvignitionProfile[B].json");
    EXPECT_EQ(check["strict"], false);

    const json& boards = check["boards"];
    // The sizes are asserted before indexing, since reading a const json array past its end is
    // undefined.
    ASSERT_EQ(boards.size(), 2u);
    EXPECT_EQ(boards[0]["board"], "B");
    const json& sections = boards[0]["sections"];
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0],
              json({{"serial", "0"}, {"section", "SERIAL0"}, {"fell_back", false}, {"ports", {}}}));
    // Serial 1 shares the faulty SERIAL0, so it has no port table either, yet the bad bit is
    // listed only once among the faults below.
    EXPECT_EQ(sections[1],
              json({{"serial", "1"}, {"section", "SERIAL0"}, {"fell_back", true}, {"ports", {}}}));
    EXPECT_EQ(sections[2]["section"], "SERIAL2");
    // The method "GPIO" is only a warning, so without strict the section keeps its table.
    EXPECT_EQ(sections[2]["ports"], json::parse(R"([{"index": 0, "address": 737, "io_port": 737,
                                                     "bit": 4, "method": "GPIO"}])"));
    // A board entry that is no object is there, with no section.
    EXPECT_EQ(boards[1], json({{"board", "C"}, {"sections", json::array()}}));

    EXPECT_EQ(
        check["faults"],
        json({FindingJson("B > SERIAL0 > IGNITIONBITS[1]", "must be a number, but is a string"),
              FindingJson("C", "must be an object, but is a number")}));
    // C comes first here though it stands last in the text: warnings do not simply follow the
    // document's order.
    const json& warnings = check["warnings"];
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[0]["place"], "C");
    EXPECT_EQ(warnings[1]["place"], "B > SERIAL0 > IGNITIONADDRESS[1]");
    EXPECT_EQ(warnings[2]["place"], "B > SERIAL2 > METHOD[0]");
    // Sections count the serials, the one that fell back included, and boards count C although it
    // has no section.
    EXPECT_EQ(
        check["result"],
        json({{"clean", false}, {"faults", 2}, {"warnings", 3}, {"sections", 3}, {"boards", 2}}));
}

TEST(CheckProfileJson, StrictTurnsEveryWarningIntoAFault) {
    const json plain = CheckedAsJson(kBoards, "QvignitionProfile[B].json");
    const json strict = CheckedAsJson(kBoards, "QvignitionProfile[B].json", {{}, {}, true});
    EXPECT_EQ(strict["strict"], true);
    EXPECT_EQ(strict["warnings"], json::array());
    // The findings move over and none is lost: 2 faults and 3 warnings become 5 faults.
    EXPECT_EQ(strict["faults"].size(), plain["faults"].size() + plain["warnings"].size());
    EXPECT_EQ(strict["result"]["faults"], 5);
    EXPECT_EQ(strict["result"]["warnings"], 0);
    // A section whose only findings are warnings has no port table then.
    EXPECT_EQ(strict["boards"][0]["sections"][2]["ports"], nullptr);

    // Strict adds no fault of its own: a profile without warnings stays clean.
    const std::string clean = R"({"B": {"SERIAL0": {"NUM_OF_IGNITION_PORTS": 0}}})";
    EXPECT_EQ(CheckedAsJson(clean, "b.json", {{}, {}, true})["result"]["clean"], true);
}

TEST(CheckProfileJson, PlacesInTheTextHaveLineAndColumn) {
    const json syntax = CheckedAsJson("{\n  \"B\": }", "b.json");
    ASSERT_EQ(syntax["faults"].size(), 1u);
    EXPECT_EQ(syntax["faults"][0]["place"], "line 2, column 8");
    EXPECT_EQ(syntax["faults"][0]["line"], 2);
    EXPECT_EQ(syntax["faults"][0]["column"], 8);
    EXPECT_EQ(syntax["boards"], json::array());

    using namespace std::string_literals;
    const json nul =
        CheckedAsJson("{\"B\": {\"SERIAL0\": {\"NUM_OF_IGNITION_PORTS\": 0}}}\n  \0x"s, "b.json");
    ASSERT_EQ(nul["warnings"].size(), 1u);
    EXPECT_EQ(nul["warnings"][0]["line"], 2);
    EXPECT_EQ(nul["warnings"][0]["column"], 3);
    EXPECT_EQ(nul["result"]["clean"], true);
}

TEST(CheckProfileJson, APathThatIsNotUtf8StaysOneDocument) {
    // The byte 0xFF occurs nowhere in UTF-8, and the JSON library by default throws when it has to
    // write such a string. The path must therefore come out with U+FFFD, the bytes EF BF BD, in
    // its place.
    const json check = CheckedAsJson("{}", "\xFF.json");
    EXPECT_EQ(check["file"], "\xEF\xBF\xBD.json");
    EXPECT_EQ(check["faults"][0]["rule"], "holds no board entry");
}

}  // namespace
}  // namespace qvignition::cli
