// The board identity against the real registry of the test prefix. Under Wine the
// board query returns no strings, so every case that derives ends with no identity.
#include <gtest/gtest.h>
#include <windows.h>

#include <clocale>
#include <optional>
#include <string>

#include "harness/windows/identity_registry.h"
#include "identity/board_identity.h"
#include "platform/platform.h"
#include "tests/common/identity_cases.h"

namespace qvignition {
namespace {

using harness::IdentityKey;
using harness::RegistryValue;
using harness::StringValue;
using harness::Utf16Bytes;
using platform::IdentityValue;
using platform::kIdentityNameValue;
using platform::kIdentitySerialValue;

// Stores are expected in the 64-bit view alone; the 32-bit view serves as the wrong place, whose
// key must neither be written nor make a store succeed.
constexpr auto k64Bit = harness::RegistryView::k64Bit;
constexpr auto k32Bit = harness::RegistryView::k32Bit;

struct Identity {
    IdentitySource source;
    std::string name, serial;
};

// Both buffers start zeroed, so a call that writes nothing yields empty strings. The copies into
// std::string end at the first NUL, so whatever lies behind it does not show in the comparisons.
Identity Read() {
    char name[kBoardNameBufferSize] = {};
    char serial[kBoardSerialBufferSize] = {};
    const IdentitySource source = ReadBoardIdentity(name, serial);
    return {source, name, serial};
}

// The key of each view is shared by the tests here, so each starts and ends with both deleted. Two
// tests running at once in one prefix would remove each other's keys.
class RegistryIdentity : public ::testing::Test {
  protected:
    // Keys left behind by a run that was cut short would otherwise count as this test's own.
    void SetUp() override { TearDown(); }
    void TearDown() override {
        IdentityKey(k64Bit).Delete();
        IdentityKey(k32Bit).Delete();
    }
};

// Each value as the row stores it: REG_SZ units, or the same bytes as REG_BINARY.
std::optional<RegistryValue> RegistryValueOf(const std::optional<test::StoredText>& stored,
                                             bool binaryType) {
    // An absent value stays nullopt, which is also what reading a missing value must give in the
    // comparisons after the call.
    if (!stored) return std::nullopt;
    if (binaryType) return RegistryValue{REG_BINARY, Utf16Bytes(stored->text, stored->nulUnits)};
    return StringValue(stored->text, stored->nulUnits);
}

TEST_F(RegistryIdentity, ReadsTheCacheOrFindsNothingToDerive) {
    for (const auto& c : test::kCachedIdentityCases) {
        SCOPED_TRACE(c.what);
        // SetUp runs once for the whole table, so the keys of the row before are deleted here.
        TearDown();
        const bool keyMade = c.place != test::CachePlace::None;
        const bool otherView = c.place == test::CachePlace::OtherViewOnly;
        const std::optional<RegistryValue> name = RegistryValueOf(c.name, c.binaryType);
        const std::optional<RegistryValue> serial = RegistryValueOf(c.serial, c.binaryType);
        // This only names the key; Create makes it. A row placed nowhere must therefore list no
        // name or serial, as nothing is written for it and the final reads must match the row.
        const IdentityKey key(otherView ? k32Bit : k64Bit);
        if (keyMade) {
            ASSERT_TRUE(key.Create());
            if (name) {
                ASSERT_TRUE(key.Write(kIdentityNameValue, *name));
            }
            if (serial) {
                ASSERT_TRUE(key.Write(kIdentitySerialValue, *serial));
            }
        }
        // The 64-bit key exists but is empty, so values found in the result could only have come
        // from the wrong view.
        if (otherView) {
            ASSERT_TRUE(IdentityKey(k64Bit).Create());
        }

        const Identity identity = Read();
        EXPECT_EQ(identity.source, c.source);
        EXPECT_EQ(identity.name, c.expectedName);
        EXPECT_EQ(identity.serial, c.expectedSerial);

        // Nothing was written, and no key was made.
        EXPECT_EQ(IdentityKey(k64Bit).Exists(), keyMade);
        EXPECT_EQ(IdentityKey(k32Bit).Exists(), otherView);
        EXPECT_EQ(key.Read(kIdentityNameValue), name);
        EXPECT_EQ(key.Read(kIdentitySerialValue), serial);
        // The values of the 32-bit view must not have been copied across either.
        if (otherView) {
            EXPECT_FALSE(IdentityKey(k64Bit).Read(kIdentityNameValue));
            EXPECT_FALSE(IdentityKey(k64Bit).Read(kIdentitySerialValue));
        }
    }
}

TEST_F(RegistryIdentity, ConversionWritesAtMostOneByteMoreThanTheTextHasUnits) {
    // In code page 932 each of these characters takes two bytes.
    struct LocaleRestorer {
        // Runs on a skip or a failed assertion too, so later tests do not convert text in code
        // page 932.
        ~LocaleRestorer() { setlocale(LC_ALL, "C"); }
    } restorer;
    if (!setlocale(LC_ALL, ".932")) GTEST_SKIP() << "no code page 932 locale";
    const std::u16string kana(11, u'\u3042');
    const std::string kanaBytes = "\x82\xa0";
    const IdentityKey key(k64Bit);
    ASSERT_TRUE(key.Create());
    ASSERT_TRUE(key.Write(kIdentityNameValue, StringValue(kana)));
    ASSERT_TRUE(key.Write(kIdentitySerialValue, StringValue(kana.substr(0, 2))));

    // The name has 11 units, which allows 12 bytes: six characters of two bytes. The serial has 2
    // units, which allows 3 bytes: one character fits, and a second would need 4.
    const Identity identity = Read();
    EXPECT_EQ(identity.source, IdentitySource::Registry);
    std::string sixCharacters;
    for (int i = 0; i < 6; ++i) sixCharacters += kanaBytes;
    EXPECT_EQ(identity.name, sixCharacters);
    EXPECT_EQ(identity.serial, kanaBytes);
}

TEST_F(RegistryIdentity, StoreWritesUnderAnExistingKeyOfTheSixtyFourBitViewOnly) {
    const IdentityKey key64(k64Bit), key32(k32Bit);
    ASSERT_TRUE(key32.Create());
    // With a key in the 32-bit view alone, the store must fail without making the other key or
    // falling back to this one.
    EXPECT_FALSE(platform::StoreIdentityValue(IdentityValue::Name, u"ABCDE"));
    EXPECT_FALSE(key64.Exists());
    EXPECT_FALSE(key32.Read(kIdentityNameValue));

    ASSERT_TRUE(key64.Create());
    EXPECT_TRUE(platform::StoreIdentityValue(IdentityValue::Name, u"ABCDE"));
    // Five letters and five NUL units make ten units, the 20 bytes of a name.
    EXPECT_EQ(key64.Read(kIdentityNameValue), StringValue(u"ABCDE", 5));
    EXPECT_FALSE(key32.Read(kIdentityNameValue));
}

// The name is written as 20 bytes and the serial as 2; when the text fills
// them, Windows stores the NUL unit after them as well.
TEST_F(RegistryIdentity, StoreWritesTwentyBytesOfNameAndTwoOfSerial) {
    // Thirteen letters are cut to ten, and "78" to "7". An empty serial still stores one NUL unit,
    // its 2 bytes.
    struct Case {
        IdentityValue value;
        const char16_t* valueName;
        std::u16string text;
        RegistryValue stored;
    } cases[] = {
        {IdentityValue::Name, kIdentityNameValue, u"ABCDE", StringValue(u"ABCDE", 5)},
        {IdentityValue::Name, kIdentityNameValue, u"ABCDEFGHIJ", StringValue(u"ABCDEFGHIJ", 1)},
        {IdentityValue::Name, kIdentityNameValue, u"ABCDEFGHIJKLM", StringValue(u"ABCDEFGHIJ", 1)},
        {IdentityValue::Serial, kIdentitySerialValue, u"", StringValue(u"", 1)},
        {IdentityValue::Serial, kIdentitySerialValue, u"7", StringValue(u"7", 1)},
        {IdentityValue::Serial, kIdentitySerialValue, u"78", StringValue(u"7", 1)},
    };
    const IdentityKey key(k64Bit);
    ASSERT_TRUE(key.Create());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        // The cases overwrite one another under one key, and some neighbours store the same value,
        // as "7" and "78" do. There the read alone could not tell a store that did nothing, so the
        // result is checked as well.
        EXPECT_TRUE(platform::StoreIdentityValue(c.value, c.text));
        EXPECT_EQ(key.Read(c.valueName), c.stored);
    }
}

// SetUp has deleted both keys, so the store finds none and must leave it so in both views.
TEST_F(RegistryIdentity, StoreCreatesNoMissingKey) {
    EXPECT_FALSE(platform::StoreIdentityValue(IdentityValue::Serial, u"7"));
    EXPECT_FALSE(IdentityKey(k64Bit).Exists());
    EXPECT_FALSE(IdentityKey(k32Bit).Exists());
}

}  // namespace
}  // namespace qvignition
