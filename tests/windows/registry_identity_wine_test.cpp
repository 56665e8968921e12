// The board identity against the real registry of the test prefix. Under Wine the
// board query returns no strings, so every case that derives ends with no identity.
#include <gtest/gtest.h>
#include <windows.h>

#include <clocale>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "identity/board_identity.h"
#include "platform/platform.h"

namespace qvignition {
namespace {

using Bytes = std::vector<uint8_t>;
using platform::IdentityValue;

constexpr wchar_t kKey[] = L"SOFTWARE\\VELK";
constexpr wchar_t kName[] = L"SystemConfiguration";
constexpr wchar_t kSerial[] = L"SerialNumber";

struct KeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using Key = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

struct Value {
    DWORD type;
    Bytes bytes;
};

Bytes Utf16(const std::u16string& text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    return Bytes(bytes, bytes + text.size() * sizeof(char16_t));
}

Value Sz(const std::u16string& text) {
    return {REG_SZ, Utf16(text)};
}

Key OpenKey(REGSAM view, REGSAM access = KEY_READ) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, access | view, &key) != ERROR_SUCCESS) {
        return Key();
    }
    return Key(key);
}

void CreateKey(REGSAM view) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS | view,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

void DeleteKey(REGSAM view) {
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kKey, view, 0);
}

std::optional<Value> ReadValue(REGSAM view, const wchar_t* name) {
    const Key key = OpenKey(view);
    if (!key) return std::nullopt;
    Value value{REG_NONE, Bytes(64)};
    DWORD size = static_cast<DWORD>(value.bytes.size());
    if (RegQueryValueExW(key.get(), name, nullptr, &value.type, value.bytes.data(), &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    value.bytes.resize(size);
    return value;
}

// Writes exactly the bytes given: a REG_SZ write also stores a NUL unit that
// follows the counted bytes in memory, so a non-NUL unit follows them here.
void WriteValue(REGSAM view, const wchar_t* name, const Value& value) {
    const Key key = OpenKey(view, KEY_SET_VALUE);
    ASSERT_TRUE(key);
    Bytes data = value.bytes;
    data.insert(data.end(), {'X', 0});
    ASSERT_EQ(RegSetValueExW(key.get(), name, 0, value.type, data.data(),
                             static_cast<DWORD>(value.bytes.size())),
              ERROR_SUCCESS);
    const auto stored = ReadValue(view, name);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->bytes, value.bytes);
}

struct Identity {
    IdentitySource source;
    std::string name, serial;
};

Identity Read() {
    char name[kBoardNameBufferSize] = {};
    char serial[kBoardSerialBufferSize] = {};
    const IdentitySource source = ReadBoardIdentity(name, serial);
    return {source, name, serial};
}

class RegistryIdentity : public ::testing::Test {
  protected:
    void SetUp() override { TearDown(); }
    void TearDown() override {
        DeleteKey(KEY_WOW64_64KEY);
        DeleteKey(KEY_WOW64_32KEY);
    }
};

TEST_F(RegistryIdentity, ReadsTheCacheOrFindsNothingToDerive) {
    constexpr auto kRegistry = IdentitySource::Registry;
    constexpr auto kUnavailable = IdentitySource::Unavailable;
    struct Case {
        const char* what;
        REGSAM view;  // where the key is made; 0: nowhere
        std::optional<Value> name, serial;
        IdentitySource source;
        std::string expectedName, expectedSerial;
    } cases[] = {
        {"ten units in 20 bytes, serial in 2", KEY_WOW64_64KEY, Sz(u"ABCDEFGHIJ"), Sz(u"7"),
         kRegistry, "ABCDEFGHIJ", "7"},
        {"serial missing", KEY_WOW64_64KEY, Sz(u"NAME"), std::nullopt, kRegistry, "NAME", ""},
        {"eleven units in exactly 22 bytes", KEY_WOW64_64KEY, Sz(u"ABCDEFGHIJK"), Sz(u"7"),
         kRegistry, "ABCDEFGHIJK", "7"},
        {"eleven units and a terminator", KEY_WOW64_64KEY, Sz(std::u16string(u"ABCDEFGHIJK", 12)),
         Sz(u"7"), kUnavailable, "", ""},
        {"twelve units and a terminator", KEY_WOW64_64KEY, Sz(std::u16string(u"ABCDEFGHIJKL", 13)),
         Sz(u"7"), kUnavailable, "", ""},
        {"empty name", KEY_WOW64_64KEY, Sz(std::u16string(1, u'\0')), Sz(u"7"), kRegistry, "", "7"},
        {"values only in the 32-bit view", KEY_WOW64_32KEY, Sz(u"NAME"), Sz(u"7"), kUnavailable, "",
         ""},
        {"key missing", 0, std::nullopt, std::nullopt, kUnavailable, "", ""},
        {"other value types read as text", KEY_WOW64_64KEY, Value{REG_BINARY, Utf16(u"BINARY")},
         Value{REG_BINARY, Utf16(u"9")}, kRegistry, "BINARY", "9"},
        {"two-unit serial in 4 bytes", KEY_WOW64_64KEY, Sz(u"NAME"), Sz(u"AB"), kRegistry, "NAME",
         "AB"},
        {"serial too long for 4 bytes", KEY_WOW64_64KEY, Sz(u"NAME"), Sz(u"ABC"), kRegistry, "NAME",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        if (c.view) {
            CreateKey(c.view);
            if (c.name) WriteValue(c.view, kName, *c.name);
            if (c.serial) WriteValue(c.view, kSerial, *c.serial);
        }
        if (c.view == KEY_WOW64_32KEY) CreateKey(KEY_WOW64_64KEY);

        const Identity identity = Read();
        EXPECT_EQ(identity.source, c.source);
        EXPECT_EQ(identity.name, c.expectedName);
        EXPECT_EQ(identity.serial, c.expectedSerial);

        // Nothing was written, and no key was made.
        EXPECT_EQ(bool(OpenKey(KEY_WOW64_64KEY)), c.view != 0);
        EXPECT_EQ(bool(OpenKey(KEY_WOW64_32KEY)), c.view == KEY_WOW64_32KEY);
        for (const auto& [valueName, value] :
             {std::pair(kName, c.name), std::pair(kSerial, c.serial)}) {
            const auto stored = ReadValue(c.view ? c.view : KEY_WOW64_64KEY, valueName);
            EXPECT_EQ(stored.has_value(), value.has_value());
            if (stored && value) {
                EXPECT_EQ(stored->type, value->type);
                EXPECT_EQ(stored->bytes, value->bytes);
            }
        }
        if (c.view == KEY_WOW64_32KEY) {
            EXPECT_FALSE(ReadValue(KEY_WOW64_64KEY, kName));
            EXPECT_FALSE(ReadValue(KEY_WOW64_64KEY, kSerial));
        }
    }
}

TEST_F(RegistryIdentity, ConversionWritesAtMostOneByteMoreThanTheTextHasUnits) {
    // In code page 932 each of these characters takes two bytes.
    struct LocaleRestorer {
        ~LocaleRestorer() { setlocale(LC_ALL, "C"); }
    } restorer;
    if (!setlocale(LC_ALL, ".932")) GTEST_SKIP() << "no code page 932 locale";
    const std::u16string kana(11, u'\u3042');
    const std::string kanaBytes = "\x82\xa0";
    CreateKey(KEY_WOW64_64KEY);
    WriteValue(KEY_WOW64_64KEY, kName, Sz(kana));
    WriteValue(KEY_WOW64_64KEY, kSerial, Sz(kana.substr(0, 2)));

    const Identity identity = Read();
    EXPECT_EQ(identity.source, IdentitySource::Registry);
    std::string sixCharacters;
    for (int i = 0; i < 6; ++i) sixCharacters += kanaBytes;
    EXPECT_EQ(identity.name, sixCharacters);
    EXPECT_EQ(identity.serial, kanaBytes);
}

TEST_F(RegistryIdentity, StoreWritesUnderAnExistingKeyOfTheSixtyFourBitViewOnly) {
    CreateKey(KEY_WOW64_32KEY);
    EXPECT_FALSE(platform::StoreIdentityValue(IdentityValue::Name, u"ABCDE"));
    EXPECT_FALSE(OpenKey(KEY_WOW64_64KEY));
    EXPECT_FALSE(ReadValue(KEY_WOW64_32KEY, kName));

    CreateKey(KEY_WOW64_64KEY);
    EXPECT_TRUE(platform::StoreIdentityValue(IdentityValue::Name, u"ABCDE"));
    const auto stored = ReadValue(KEY_WOW64_64KEY, kName);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->type, DWORD{REG_SZ});
    EXPECT_EQ(stored->bytes, Utf16(std::u16string(u"ABCDE\0\0\0\0\0", 10)));
    EXPECT_FALSE(ReadValue(KEY_WOW64_32KEY, kName));
}

// The name is written as 20 bytes and the serial as 2; when the text fills
// them, Windows stores the NUL unit after them as well.
TEST_F(RegistryIdentity, StoreWritesTwentyBytesOfNameAndTwoOfSerial) {
    struct Case {
        IdentityValue value;
        const wchar_t* valueName;
        std::u16string text;
        std::u16string stored;
    } cases[] = {
        {IdentityValue::Name, kName, u"ABCDE", std::u16string(u"ABCDE\0\0\0\0\0", 10)},
        {IdentityValue::Name, kName, u"ABCDEFGHIJ", std::u16string(u"ABCDEFGHIJ\0", 11)},
        {IdentityValue::Name, kName, u"ABCDEFGHIJKLM", std::u16string(u"ABCDEFGHIJ\0", 11)},
        {IdentityValue::Serial, kSerial, u"", std::u16string(1, u'\0')},
        {IdentityValue::Serial, kSerial, u"7", std::u16string(u"7\0", 2)},
        {IdentityValue::Serial, kSerial, u"78", std::u16string(u"7\0", 2)},
    };
    CreateKey(KEY_WOW64_64KEY);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        EXPECT_TRUE(platform::StoreIdentityValue(c.value, c.text));
        const auto stored = ReadValue(KEY_WOW64_64KEY, c.valueName);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->type, DWORD{REG_SZ});
        EXPECT_EQ(stored->bytes, Utf16(c.stored));
    }
}

TEST_F(RegistryIdentity, StoreCreatesNoMissingKey) {
    EXPECT_FALSE(platform::StoreIdentityValue(IdentityValue::Serial, u"7"));
    EXPECT_FALSE(OpenKey(KEY_WOW64_64KEY));
    EXPECT_FALSE(OpenKey(KEY_WOW64_32KEY));
}

}  // namespace
}  // namespace qvignition
