// The identity cache as files of UTF-8 text under /var/lib/qvignition/identity,
// with the registry key's rules.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness/identity_bytes.h"
#include "harness/linux/system_tree.h"
#include "platform/platform.h"

namespace qvignition {
namespace {

using platform::IdentityValue;

// Both names are file names inside the cache folder, and the tests below build their paths and
// place their values with them.
const std::string kName = "SystemConfiguration";
const std::string kSerial = "SerialNumber";

// The path is appended to the system root as it stands, so it must begin with a slash. A file that
// cannot be opened gives an empty string, the same as an empty file; the store test can still tell
// them apart because even an empty value is stored as a newline.
std::string ReadSystemFile(const std::string& path) {
    std::ifstream file(harness::SystemRoot() + path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

class IdentityCache : public ::testing::Test {
  protected:
    // Every test starts without the cache folder, which the tests for a missing folder rely on.
    void SetUp() override { harness::ClearSystemTree(); }
};

// Each row places raw bytes in the value's file and reads them back through the library. One final
// newline is dropped, then the length is checked in UTF-16 units: at most eleven for a name and
// two for a serial. The length check covers the whole content, while the returned text ends at the
// first NUL.
TEST_F(IdentityCache, ReadsAValueAsTheRegistryKeyIsRead) {
    struct Case {
        const char* what;
        IdentityValue value;
        // Rows with a NUL inside pass an explicit length, since a plain literal would end at that
        // NUL and the row would test nothing.
        std::string stored;
        bool read;
        std::u16string text;
    };
    // The rows sit on both sides of each limit. Ten letters and a surrogate pair make 10 + 2 = 12
    // units and are refused; so is "B", a NUL and ten letters, 1 + 1 + 10 = 12, although its text
    // would be just "B".
    const std::vector<Case> cases = {
        {"a name", IdentityValue::Name, "B-1", true, u"B-1"},
        {"one trailing newline is no part of it", IdentityValue::Name, "B-1\n", true, u"B-1"},
        {"a second newline is", IdentityValue::Name, "B-1\n\n", true, u"B-1\n"},
        {"a carriage return is", IdentityValue::Name, "B-1\r\n", true, u"B-1\r"},
        {"the first NUL ends it", IdentityValue::Name, std::string("B-1\0XY", 6), true, u"B-1"},
        {"empty", IdentityValue::Name, "", true, u""},
        {"eleven units: as many as are read", IdentityValue::Name, "ABCDEFGHIJK\n", true,
         u"ABCDEFGHIJK"},
        {"twelve units: longer than is read", IdentityValue::Name, "ABCDEFGHIJKL", false, u""},
        {"counted in UTF-16 units, not bytes: eleven of three bytes each", IdentityValue::Name,
         "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2"
         "\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC",
         true, u"\u20AC\u20AC\u20AC\u20AC\u20AC\u20AC\u20AC\u20AC\u20AC\u20AC\u20AC"},
        {"a character beyond the BMP takes two units", IdentityValue::Name,
         "ABCDEFGHIJ\xF0\x9F\x9A\x97", false, u""},
        {"units after a NUL count too", IdentityValue::Name, std::string("B\0CDEFGHIJKL", 12),
         false, u""},
        {"a serial of two units", IdentityValue::Serial, "12", true, u"12"},
        {"a serial of one unit and its newline", IdentityValue::Serial, "1\n", true, u"1"},
        {"a serial of three units", IdentityValue::Serial, "123", false, u""},
    };
    for (const Case& c : cases) {
        harness::ClearSystemTree();
        harness::PlaceIdentityValue(c.value == IdentityValue::Name ? kName : kSerial, c.stored);
        // The text is filled beforehand so that a refused row proves the function empties it
        // rather than leaving the caller's old content.
        std::u16string text = u"left over";
        EXPECT_EQ(platform::ReadIdentityValue(c.value, text), c.read) << c.what;
        EXPECT_EQ(text, c.text) << c.what;
    }
}

// The first read finds no folder at all; the second finds the folder, holding just the other
// value.
TEST_F(IdentityCache, AMissingValueOrFolderIsNotRead) {
    std::u16string text;
    EXPECT_FALSE(platform::ReadIdentityValue(IdentityValue::Name, text));
    harness::PlaceIdentityValue(kSerial, "1");
    EXPECT_FALSE(platform::ReadIdentityValue(IdentityValue::Name, text));
}

// Storing fails without the folder and must not create it; once the folder exists, the value is
// cut to length, converted to UTF-8 and ended with a newline.
TEST_F(IdentityCache, StoresUtf8TextOnlyInAFolderThatExists) {
    EXPECT_FALSE(platform::StoreIdentityValue(IdentityValue::Name, u"B-1"));
    struct stat status {};
    EXPECT_NE(stat((harness::SystemRoot() + harness::kIdentityFolder).c_str(), &status), 0)
        << "the library created the cache folder";

    harness::MakeSystemFolder(harness::kIdentityFolder);
    struct Case {
        IdentityValue value;
        std::u16string text;
        std::string stored;
    };
    // Storing cuts one unit below the reading limit: ten units for a name that may be read with
    // eleven, one for a serial that may be read with two. A stored value is therefore always short
    // enough to be read again.
    const std::vector<Case> cases = {
        {IdentityValue::Name, u"B-1", "B-1\n"},
        {IdentityValue::Name, u"K\u00C9STREL", "K\xC3\x89STREL\n"},
        // As in the registry, a name is stored as its first ten units.
        {IdentityValue::Name, u"ABCDEFGHIJK", "ABCDEFGHIJ\n"},
        {IdentityValue::Serial, u"7", "7\n"},
        {IdentityValue::Serial, u"78", "7\n"},
        {IdentityValue::Serial, u"", "\n"},
    };
    // The tree is not cleared between rows, so each store has to replace the former content
    // completely. The last row writes "\n" over "7\n"; a file that was not truncated would hold
    // two newlines.
    for (const Case& c : cases) {
        ASSERT_TRUE(platform::StoreIdentityValue(c.value, c.text));
        const std::string file = c.value == IdentityValue::Name ? kName : kSerial;
        EXPECT_EQ(ReadSystemFile(std::string(harness::kIdentityFolder) + "/" + file), c.stored);
        std::u16string back;
        EXPECT_TRUE(platform::ReadIdentityValue(c.value, back));
    }
}

// The faults are checked in the order they clear: no folder, then a folder without the file, then
// a value that is there.
TEST_F(IdentityCache, ShowsAStoredValueAsTheRegistryHoldsIt) {
    using platform::StoredValueFault;
    EXPECT_EQ(platform::ReadStoredIdentityValue(IdentityValue::Name).fault,
              StoredValueFault::KeyMissing);
    harness::MakeSystemFolder(harness::kIdentityFolder);
    EXPECT_EQ(platform::ReadStoredIdentityValue(IdentityValue::Name).fault,
              StoredValueFault::ValueMissing);
    // Fourteen units are more than ReadIdentityValue accepts, yet this reading returns them in
    // full as UTF-16 bytes, without the newline.
    harness::PlaceIdentityValue(kName, "ABCDEFGHIJKLMN\n");
    const platform::StoredValue stored = platform::ReadStoredIdentityValue(IdentityValue::Name);
    EXPECT_EQ(stored.fault, StoredValueFault::None);
    EXPECT_EQ(stored.type, platform::kRegistryString);
    EXPECT_EQ(stored.bytes, harness::Utf16Bytes(u"ABCDEFGHIJKLMN"));
}

// Needs to run as root, because the files are first given to another user.
TEST_F(IdentityCache, ProtectionMakesTheFolderRootsAndReadableByAll) {
    harness::PlaceIdentityValue(kName, "B-1\n");
    harness::PlaceIdentityValue(kSerial, "1\n");
    // The folder and the name file are opened to everyone and given away, so the modes and owners
    // checked below must come from ProtectIdentityCache.
    for (const std::string& path : {std::string(harness::kIdentityFolder),
                                    std::string(harness::kIdentityFolder) + "/" + kName}) {
        ASSERT_EQ(chmod((harness::SystemRoot() + path).c_str(), 0777), 0);
        ASSERT_EQ(chown((harness::SystemRoot() + path).c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(platform::ProtectIdentityCache(), 0u);
    struct Expected {
        std::string path;
        mode_t mode;
    };
    for (const Expected& e :
         {Expected{harness::kIdentityFolder, 0755},
          Expected{std::string(harness::kIdentityFolder) + "/" + kName, 0644},
          Expected{std::string(harness::kIdentityFolder) + "/" + kSerial, 0644}}) {
        struct stat status {};
        ASSERT_EQ(stat((harness::SystemRoot() + e.path).c_str(), &status), 0) << e.path;
        // The mask removes the file type and keeps the permission bits along with setuid, setgid
        // and sticky, so a stray special bit fails the check too.
        EXPECT_EQ(status.st_mode & 07777, e.mode) << e.path;
        EXPECT_EQ(status.st_uid, 0u) << e.path;
        EXPECT_EQ(status.st_gid, 0u) << e.path;
    }
}

// Unlike storing a value, protecting the cache creates the folder when it is missing.
TEST_F(IdentityCache, ProtectionCreatesAMissingFolder) {
    ASSERT_EQ(platform::ProtectIdentityCache(), 0u);
    struct stat status {};
    ASSERT_EQ(stat((harness::SystemRoot() + harness::kIdentityFolder).c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0755u);
}

}  // namespace
}  // namespace qvignition
