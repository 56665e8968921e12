// The board identity on Linux from the identity case table that the Windows
// tests run too: the cache folder and the SMBIOS entries of the system tree
// laid out as each row says, through the library's own reading.
#include "tests/common/identity_cases.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "harness/linux/system_tree.h"
#include "identity/board_identity.h"
#include "platform/platform.h"

namespace qvignition {
namespace {

const std::string kNameFile = "SystemConfiguration";
const std::string kSerialFile = "SerialNumber";

using Identity = test::FoundIdentity;
using test::ReadIdentity;

// A cached value's file: the text in UTF-8, then its NUL units as NUL bytes.
std::string FileBytes(const test::StoredText& stored) {
    return platform::ToUtf8(stored.text) + std::string(stored.nulUnits, '\0');
}

std::optional<std::string> CachedFile(const std::string& file) {
    std::ifstream in(harness::SystemRoot() + harness::kIdentityFolder + "/" + file,
                     std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool CacheFolderExists() {
    return std::filesystem::exists(harness::SystemRoot() + harness::kIdentityFolder);
}

void PlaceBoards(const test::BoardStrings& boards) {
    for (size_t board = 0; board < boards.size(); ++board) {
        harness::PlaceSmbiosEntry(static_cast<unsigned>(board),
                                  harness::SmbiosOptionsEntry(boards[board]));
    }
}

const std::string kNoEntries = "Could not list SMBIOS entries " + harness::SystemRoot() +
                               "/sys/firmware/dmi/entries. Error code = 2\n";

TEST(LinuxIdentityCases, ReadsTheCacheOrFindsNothingToDerive) {
    for (const auto& c : test::kCachedIdentityCases) {
        SCOPED_TRACE(c.what);
        if (c.windowsOnly) continue;  // the row says why Linux has no such case
        harness::ClearSystemTree();
        if (c.place == test::CachePlace::Present) {
            harness::MakeSystemFolder(harness::kIdentityFolder);
            if (c.name) harness::PlaceIdentityValue(kNameFile, FileBytes(*c.name));
            if (c.serial) harness::PlaceIdentityValue(kSerialFile, FileBytes(*c.serial));
        }

        const Identity identity = ReadIdentity();
        EXPECT_EQ(identity.source, c.source);
        EXPECT_EQ(identity.name, c.expectedName);
        EXPECT_EQ(identity.serial, c.expectedSerial);
        // The board query ran when nothing was cached: no entries to read.
        EXPECT_EQ(identity.output, c.source == IdentitySource::Registry ? "" : kNoEntries);

        // Nothing was written, and no folder was made.
        EXPECT_EQ(CacheFolderExists(), c.place == test::CachePlace::Present);
        EXPECT_EQ(CachedFile(kNameFile), c.name ? std::optional(FileBytes(*c.name)) : std::nullopt);
        EXPECT_EQ(CachedFile(kSerialFile),
                  c.serial ? std::optional(FileBytes(*c.serial)) : std::nullopt);
    }
}

TEST(LinuxIdentityCases, DerivesFromTheBoardStringsAndCachesTheText) {
    for (const auto& c : test::kDerivedIdentityCases) {
        SCOPED_TRACE(c.what);
        harness::ClearSystemTree();
        harness::MakeSystemFolder(harness::kIdentityFolder);
        PlaceBoards(c.boards);

        const Identity derived = ReadIdentity();
        EXPECT_EQ(derived.source, IdentitySource::Derived);
        EXPECT_EQ(derived.name, c.name);
        EXPECT_EQ(derived.serial, c.serial);
        EXPECT_EQ(derived.output, "");
        EXPECT_EQ(CachedFile(kNameFile), platform::ToUtf8(c.storedName.text) + "\n");
        EXPECT_EQ(CachedFile(kSerialFile), platform::ToUtf8(c.storedSerial.text) + "\n");

        // The next call takes the cache and never reads the entries.
        std::filesystem::remove_all(harness::SystemRoot() + "/sys");
        const Identity cached = ReadIdentity();
        EXPECT_EQ(cached.source, IdentitySource::Registry);
        EXPECT_EQ(cached.name, c.name);
        EXPECT_EQ(cached.serial, c.serial);
        EXPECT_EQ(cached.output, "");
    }
}

TEST(LinuxIdentityCases, NoStringsGiveNoIdentityAndWriteNothing) {
    harness::ClearSystemTree();
    harness::MakeSystemFolder(harness::kIdentityFolder);
    harness::MakeSystemFolder("/sys/firmware/dmi/entries/1-0");
    const Identity identity = ReadIdentity();
    EXPECT_EQ(identity.source, IdentitySource::Unavailable);
    EXPECT_EQ(identity.name, "");
    EXPECT_EQ(identity.serial, "");
    EXPECT_EQ(identity.output, "ChassisTypes : NULL\n");
    EXPECT_EQ(CachedFile(kNameFile), std::nullopt);
    EXPECT_EQ(CachedFile(kSerialFile), std::nullopt);
}

TEST(LinuxIdentityCases, WithoutTheFolderTheIdentityIsDerivedEveryTimeAndTheFolderNotMade) {
    harness::ClearSystemTree();
    PlaceBoards({{"SYSCFG0001X"}});
    for (int call = 0; call < 2; ++call) {
        const Identity identity = ReadIdentity();
        EXPECT_EQ(identity.source, IdentitySource::Derived);
        EXPECT_EQ(identity.name, "SYSCFG0001");
        EXPECT_EQ(identity.serial, "X");
    }
    EXPECT_FALSE(CacheFolderExists());
}

}  // namespace
}  // namespace qvignition
