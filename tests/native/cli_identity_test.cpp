// identity and doctor --app on the fake platform: the cache as stored, in each
// state the fake can put it in, and the application paths doctor refuses.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "harness/identity_bytes.h"
#include "platform/fake/fake_platform.h"
#include "tools/cli/doctor.h"
#include "tools/cli/identity_command.h"

namespace qvignition::cli {
namespace {

using platform::IdentityValue;

// Runs the identity command and the check of an application path against the fake platform, and
// compares the complete text, JSON fields or error they give. A case resets the fake, sets the
// registry key, board strings or files it needs, makes the call, and only then reads the output.
// The fake is shared by the tests, and a derived identity is written back into its registry key,
// so a case that skipped the reset would start from what an earlier one left.
const std::string kNoIdentity =
    "board identity: name \"\", serial \"\"\n"
    "  source: none: the registry cache holds no name and the board query returned no "
    "strings, so the library goes on with an empty name and serial\n"
    "  board strings: none\n";
// Ends at the colon without a newline: a case appends either the reason why there is no readable
// key or a line break and the values.
const std::string kCacheHeader =
    "registry cache HKLM\\SOFTWARE\\VELK (64-bit view), as the library finds it:";

// Adds no terminator, so the byte count is twice the number of UTF-16 units in the text. A case
// that wants the terminator stored puts it into the string itself. Types are the raw registry
// numbers: 1 shows as REG_SZ, 3 as REG_BINARY, and 99 has no name to show.
fake::RegistryValue Value(uint32_t type, const std::u16string& text) {
    return fake::RegistryValue{type, harness::Utf16Bytes(text)};
}

TEST(IdentityCommandTest, ShowsTheCacheAsStored) {
    struct Case {
        const char* what;
        // nullopt means that the key does not exist, which differs from a key without values: only
        // an existing key can take the derived identity. The false after the values in the second
        // case makes a key that exists but cannot be opened, so its name must not show up in the
        // output.
        std::optional<fake::IdentityKey> key;
        // With strings here and no usable cache, the identity is derived: BOARDNAME01 splits into
        // the first 10 characters, BOARDNAME0, as the name and the remaining 1 as the serial. They
        // are stored without terminators, in 20 and 2 bytes, which keeps them within the 22 and 4
        // bytes that are read.
        std::vector<std::string> boardStrings;
        // The command's return value: true for an identity from the cache or from the derivation,
        // false when both gave nothing.
        bool found;
        // The lengths in it follow from the stored units. KESTREL7001 with its terminator is 12
        // units, 24 bytes, over the limit of 22; without the terminator it would be exactly 22 and
        // fit. The literals are built with an explicit length because a string made from a bare
        // pointer would stop at the terminator and lose it.
        std::string output;
    } cases[] = {
        {"no key",
         std::nullopt,
         {},
         false,
         kCacheHeader + " the key does not exist\n" + kNoIdentity},
        {"a key that cannot be opened",
         fake::IdentityKey{{{IdentityValue::Name, Value(1, u"HIDDEN")}}, false},
         {},
         false,
         kCacheHeader + " the key cannot be opened for reading (access denied)\n" + kNoIdentity},
        // As reg add writes them, with their terminators: the name is too long
        // to be read, so the (longer) serial is not read either.
        {"a name of 11 characters and a serial of 2, as reg add writes them",
         fake::IdentityKey{{{IdentityValue::Name, Value(1, std::u16string(u"KESTREL7001\0", 12))},
                            {IdentityValue::Serial, Value(1, std::u16string(u"12\0", 3))}}},
         {},
         false,
         kCacheHeader +
             "\n"
             "  SystemConfiguration: REG_SZ, 24 bytes, as text \"KESTREL7001\"\n"
             "    bytes: 4B 00 45 00 53 00 54 00 52 00 45 00 4C 00 37 00 30 00 30 00 31 00 00 00\n"
             "    not used: it holds 24 bytes, more than the 22 bytes the library reads it "
             "through; a name is at most 10 characters when stored with its terminator (as reg "
             "add stores it), 11 only without one\n"
             "  SerialNumber: REG_SZ, 6 bytes, as text \"12\"\n"
             "    bytes: 31 00 32 00 00 00\n"
             "    not used: it holds 6 bytes, more than the 4 bytes the library reads it through; "
             "a serial is at most 1 character when stored with its terminator (as reg add stores "
             "it), 2 only without one\n" +
             kNoIdentity},
        {"a name of another type, a serial of a type without a name",
         fake::IdentityKey{
             {{IdentityValue::Name, Value(3, u"AB")}, {IdentityValue::Serial, Value(99, u"7")}}},
         {},
         true,
         "registry cache HKLM\\SOFTWARE\\VELK (64-bit view), as the library finds it:\n"
         "  SystemConfiguration: REG_BINARY, 4 bytes, as text \"AB\"\n"
         "    bytes: 41 00 42 00\n"
         "    not REG_SZ but REG_BINARY: the library reads its bytes as UTF-16 text all the same\n"
         "  SerialNumber: type 99, 2 bytes, as text \"7\"\n"
         "    bytes: 37 00\n"
         "    not REG_SZ but type 99: the library reads its bytes as UTF-16 text all the same\n"
         "board identity: name \"AB\", serial \"7\"\n"
         "  source: the registry cache HKLM\\SOFTWARE\\VELK\n"
         "  board strings: none, the board query did not run\n"},
        {"an empty key, then the derivation stored",
         fake::IdentityKey{},
         {"BOARDNAME01"},
         true,
         "registry cache HKLM\\SOFTWARE\\VELK (64-bit view), as the library finds it:\n"
         "  SystemConfiguration: missing\n"
         "  SerialNumber: missing\n"
         "board identity: name \"BOARDNAME0\", serial \"1\"\n"
         "  source: derived from the board strings, and stored in the registry cache when the "
         "key HKLM\\SOFTWARE\\VELK exists\n"
         "  board strings: \"BOARDNAME01\"\n"
         "registry cache HKLM\\SOFTWARE\\VELK (64-bit view), after the derivation:\n"
         "  SystemConfiguration: REG_SZ, 20 bytes, as text \"BOARDNAME0\"\n"
         "    bytes: 42 00 4F 00 41 00 52 00 44 00 4E 00 41 00 4D 00 45 00 30 00\n"
         "  SerialNumber: REG_SZ, 2 bytes, as text \"1\"\n"
         "    bytes: 31 00\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Must come before the two assignments, which it would otherwise undo.
        fake::Reset();
        fake::Get().identity.key = c.key;
        fake::Get().board.strings = c.boardStrings;
        std::ostringstream out;
        EXPECT_EQ(RunIdentity(IdentityOptions{}, out), c.found);
        EXPECT_EQ(out.str(), c.output);
    }
}

// Covers the same states as the text output, but by field, so the wording of the long notes is
// left to the test above.
TEST(IdentityCommandTest, JsonHoldsTheCacheAsStoredAndTheIdentity) {
    using nlohmann::json;
    {
        SCOPED_TRACE("no key");
        fake::Reset();
        std::ostringstream out;
        EXPECT_FALSE(RunIdentity(IdentityOptions{true}, out));
        // Parses the whole output, so stray text around the document throws and fails the test.
        const json document = json::parse(out.str());
        EXPECT_EQ(document["cache"], json({{"key", "HKLM\\SOFTWARE\\VELK"},
                                           {"view", "64-bit"},
                                           {"readable", false},
                                           {"note", "the key does not exist"},
                                           {"values", json::array()}}));
        EXPECT_EQ(document["identity"], json({{"name", ""},
                                              {"serial", ""},
                                              {"source", "none"},
                                              {"board_strings", json::array()}}));
        // Null rather than an empty cache: without board strings there was no derivation after
        // which to look again.
        EXPECT_TRUE(document["cache_after_derivation"].is_null());
        EXPECT_EQ(document["found"], false);
    }
    {
        SCOPED_TRACE("a name too long as reg add writes it, then the derivation stored");
        fake::Reset();
        // After the reset there is no key, as the block above shows, so Key() has to supply the
        // one that takes the value. That key is also what lets the derivation be stored further
        // down.
        fake::Get().identity.Key().values[IdentityValue::Name] =
            Value(1, std::u16string(u"KESTREL7001\0", 12));
        fake::Get().board.strings = {"BOARDNAME01"};
        std::ostringstream out;
        EXPECT_TRUE(RunIdentity(IdentityOptions{true}, out));
        const json document = json::parse(out.str());
        // The values are found by position: the name is at 0 and the serial at 1, also when one of
        // them is missing.
        const json& name = document["cache"]["values"][0];
        EXPECT_EQ(name["value"], "SystemConfiguration");
        EXPECT_EQ(name["present"], true);
        EXPECT_EQ(name["type"], "REG_SZ");
        EXPECT_EQ(name["byte_count"], 24);
        EXPECT_EQ(name["bytes"],
                  "4B 00 45 00 53 00 54 00 52 00 45 00 4C 00 37 00 30 00 30 00 31 00 00 00");
        EXPECT_EQ(name["text"], "KESTREL7001");
        // The limit of the read, not the size of the value: 22 against the 24 bytes stored, which
        // is why used is false.
        EXPECT_EQ(name["read_bytes"], 22);
        EXPECT_EQ(name["used"], false);
        // rfind from position 0 matches only at the start, so this asks whether the note begins
        // with these words.
        EXPECT_EQ(name["note"].get<std::string>().rfind("not used: it holds 24 bytes", 0), 0u);
        const json& serial = document["cache"]["values"][1];
        EXPECT_EQ(serial["present"], false);
        EXPECT_TRUE(serial["type"].is_null());
        EXPECT_EQ(serial["note"], "missing");
        EXPECT_EQ(document["identity"], json({{"name", "BOARDNAME0"},
                                              {"serial", "1"},
                                              {"source", "derived"},
                                              {"board_strings", {"BOARDNAME01"}}}));
        // The name that was too long has been replaced: the same slot now holds 10 characters that
        // the library can use.
        const json& after = document["cache_after_derivation"]["values"];
        EXPECT_EQ(after[0]["text"], "BOARDNAME0");
        EXPECT_EQ(after[0]["used"], true);
        EXPECT_EQ(after[1]["text"], "1");
        EXPECT_EQ(document["found"], true);
    }
}

// A relative path is resolved against C:\Apps, the fake's folder, and forward slashes become
// backslashes. The result must be an existing file; a refusal returns nullopt and puts the reason,
// with the full path where there is one, into error.
TEST(ApplicationPathTest, TakesAnExistingFileByItsFullPathOnly) {
    struct Case {
        std::string given;
        std::optional<std::u16string> path;
        std::string error;
    } cases[] = {
        {"host.exe", u"C:\\Apps\\host.exe", ""},
        {"Fleet/fleet.exe", u"C:\\Apps\\Fleet\\fleet.exe", ""},
        {"D:\\fleet.exe", std::nullopt, "no such file: D:\\fleet.exe"},
        {"Fleet", std::nullopt, "a folder, not an executable: C:\\Apps\\Fleet"},
        {"", std::nullopt, "is not a path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        fake::Reset();
        // One entry serves two cases: it is the file that Fleet/fleet.exe finds, and it makes
        // C:\Apps\Fleet a folder for the case that must be refused. Existence is what counts, so
        // the content stays empty.
        fake::Get().files.files[u"C:\\Apps\\Fleet\\fleet.exe"] = "";
        std::string error;
        EXPECT_EQ(ApplicationPath(c.given, error), c.path);
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
}  // namespace qvignition::cli
