#include "identity/board_identity.h"

#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake/fake_platform.h"
#include "platform/identity_key.h"

namespace qvignition {
namespace {

using Bytes = std::vector<uint8_t>;
using Calls = std::vector<std::string>;
using Strings = std::vector<std::string>;

const std::u16string kKey = platform::kIdentityKey;

const Calls kReadName = {"open SOFTWARE\\VELK 0x101", "query SystemConfiguration 22", "close"};
const Calls kReadSerial = {"open SOFTWARE\\VELK 0x101", "query SerialNumber 4", "close"};
const Calls kStoreBoth = {"open SOFTWARE\\VELK 0xf013f", "set SystemConfiguration 20", "close",
                          "open SOFTWARE\\VELK 0xf013f", "set SerialNumber 2",         "close"};
const Calls kStoreDenied = {"open SOFTWARE\\VELK 0xf013f", "open SOFTWARE\\VELK 0xf013f"};

Calls Join(std::initializer_list<Calls> parts) {
    Calls all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Text as stored in the registry, padded with NUL bytes to `size`.
Bytes Stored(const std::u16string& text, size_t size) {
    Bytes bytes = fake::Utf16Bytes(text);
    bytes.resize(size, 0);
    return bytes;
}

struct Identity {
    IdentitySource source;
    std::string name;
    std::string serial;
    Strings boardStrings;
    Bytes nameBuffer;  // the whole caller buffer, to see nothing was written past the text
    Bytes serialBuffer;
};

Identity Read() {
    char name[kBoardNameBufferSize] = {};
    char serial[kBoardSerialBufferSize] = {};
    Strings boardStrings = {"left over from the caller"};
    const IdentitySource source = ReadBoardIdentity(name, serial, &boardStrings);
    return {source,
            name,
            serial,
            boardStrings,
            Bytes(name, name + sizeof name),
            Bytes(serial, serial + sizeof serial)};
}

// The caller's buffer holding `text` and zeros after it.
Bytes Buffer(const std::string& text, size_t size) {
    Bytes bytes(text.begin(), text.end());
    bytes.resize(size, 0);
    return bytes;
}

// The identity key as a store finds it.
struct KeyState {
    bool exists, writable, setSucceeds;
};
constexpr KeyState kWritableKey{true, true, true};
constexpr KeyState kMissingKey{false, true, true};
constexpr KeyState kReadOnlyKey{true, false, true};
constexpr KeyState kFailingWrites{true, true, false};

class BoardIdentityTest : public ::testing::Test {
  protected:
    void SetUp() override { fake::Reset(); }
    // A fresh fake whose identity key is in `state`, with no values.
    void PrepareKey(const KeyState& state) {
        fake::Reset();
        if (!state.exists) return;
        registry().keys64[kKey].writable = state.writable;
        registry().keys64[kKey].setSucceeds = state.setSucceeds;
    }
    fake::Registry& registry() { return fake::Get().registry; }
    fake::BoardQuery& board() { return fake::Get().board; }
    std::map<std::u16string, fake::RegistryValue>& values() {
        return registry().keys64[kKey].values;
    }
};

TEST_F(BoardIdentityTest, CachedIdentityIsReadWithoutTheBoardQuery) {
    struct Case {
        const char* what;
        std::optional<fake::RegistryValue> name, serial;
        std::string expectedName, expectedSerial;
    } cases[] = {
        {"ten units in 20 bytes, serial in 2",
         fake::RegistryValue{1, fake::Utf16Bytes(u"ABCDEFGHIJ")},
         fake::RegistryValue{1, fake::Utf16Bytes(u"7")}, "ABCDEFGHIJ", "7"},
        {"eleven units in exactly 22 bytes",
         fake::RegistryValue{1, fake::Utf16Bytes(u"ABCDEFGHIJK")},
         fake::RegistryValue{1, Stored(u"7", 4)}, "ABCDEFGHIJK", "7"},
        {"text ends at the first NUL unit",
         fake::RegistryValue{1, fake::Utf16Bytes(std::u16string(u"AB\0XY", 5))},
         fake::RegistryValue{1, fake::Utf16Bytes(u"7")}, "AB", "7"},
        {"empty name", fake::RegistryValue{1, Stored(u"", 2)},
         fake::RegistryValue{1, fake::Utf16Bytes(u"7")}, "", "7"},
        {"name of no bytes", fake::RegistryValue{1, {}}, std::nullopt, "", ""},
        {"serial missing", fake::RegistryValue{1, fake::Utf16Bytes(u"NAME")}, std::nullopt, "NAME",
         ""},
        {"two-unit serial in 4 bytes", fake::RegistryValue{1, fake::Utf16Bytes(u"NAME")},
         fake::RegistryValue{1, fake::Utf16Bytes(u"AB")}, "NAME", "AB"},
        {"serial too long for 4 bytes", fake::RegistryValue{1, fake::Utf16Bytes(u"NAME")},
         fake::RegistryValue{1, fake::Utf16Bytes(u"ABC")}, "NAME", ""},
        {"other value types read as text", fake::RegistryValue{3, fake::Utf16Bytes(u"BINARY")},
         fake::RegistryValue{4, fake::Utf16Bytes(u"9")}, "BINARY", "9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake::Reset();
        board().strings = {"DERIVEDNAMES"};
        if (c.name) values()[platform::kIdentityNameValue] = *c.name;
        if (c.serial) values()[platform::kIdentitySerialValue] = *c.serial;
        const auto before = values();

        const Identity identity = Read();
        EXPECT_EQ(identity.source, IdentitySource::Registry);
        EXPECT_EQ(identity.name, c.expectedName);
        EXPECT_EQ(identity.serial, c.expectedSerial);
        EXPECT_EQ(identity.nameBuffer, Buffer(c.expectedName, kBoardNameBufferSize));
        EXPECT_EQ(identity.serialBuffer, Buffer(c.expectedSerial, kBoardSerialBufferSize));
        EXPECT_TRUE(identity.boardStrings.empty());
        EXPECT_EQ(board().calls, 0);
        EXPECT_EQ(registry().calls, Join({kReadName, kReadSerial}));
        EXPECT_EQ(values().size(), before.size());
        for (const auto& [valueName, value] : before) {
            EXPECT_EQ(values()[valueName].bytes, value.bytes);
        }
    }
}

TEST_F(BoardIdentityTest, DerivesFromTheSecondStringOnlyWhenItHasTwoCharacters) {
    struct Case {
        Strings strings;
        std::string name, serial;
    } cases[] = {
        {{"ABCDEFGHIJKLM"}, "ABCDEFGHIJ", "K"},
        {{"ABCDEFGHIJK"}, "ABCDEFGHIJ", "K"},
        {{"ABCDEFGHIJ"}, "ABCDEFGHIJ", ""},
        {{"SHORT"}, "SHORT", ""},
        {{"FIRSTSTRING13", ""}, "FIRSTSTRIN", "G"},
        {{"FIRSTSTRING13", "X"}, "FIRSTSTRIN", "G"},
        {{"FIRSTSTRING13", "XY"}, "XY", ""},
        {{"F", "SECONDSTRING"}, "SECONDSTRI", "N"},
        {{"FIRSTSTRING13", "X", "THIRDSTRING13"}, "FIRSTSTRIN", "G"},
        {{"FIRSTSTRING13", "SECONDSTRING", "THIRDSTRING13"}, "SECONDSTRI", "N"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.strings));
        fake::Reset();
        registry().keys64[kKey];
        board().strings = c.strings;

        const Identity identity = Read();
        EXPECT_EQ(identity.source, IdentitySource::Derived);
        EXPECT_EQ(identity.nameBuffer, Buffer(c.name, kBoardNameBufferSize));
        EXPECT_EQ(identity.serialBuffer, Buffer(c.serial, kBoardSerialBufferSize));
        EXPECT_EQ(identity.boardStrings, c.strings);
        EXPECT_EQ(board().calls, 1);
        EXPECT_EQ(registry().calls, Join({kReadName, kStoreBoth}));
        // A short name is padded with NUL units; an empty serial is one NUL unit.
        EXPECT_EQ(values()[platform::kIdentityNameValue].type, 1u);
        EXPECT_EQ(values()[platform::kIdentityNameValue].bytes,
                  Stored(std::u16string(c.name.begin(), c.name.end()), 20));
        EXPECT_EQ(values()[platform::kIdentitySerialValue].type, 1u);
        EXPECT_EQ(values()[platform::kIdentitySerialValue].bytes,
                  Stored(std::u16string(c.serial.begin(), c.serial.end()), 2));
    }
}

TEST_F(BoardIdentityTest, UnreadableNameIsDerivedAndOverwritten) {
    struct Case {
        const char* what;
        bool in32BitViewOnly;
        fake::RegistryValue name;
    } cases[] = {
        {"eleven characters and a terminator", false,
         fake::RegistryValue{1, Stored(u"ABCDEFGHIJK", 24)}},
        {"twelve units", false, fake::RegistryValue{1, fake::Utf16Bytes(u"ABCDEFGHIJKL")}},
        {"only in the 32-bit view", true, fake::RegistryValue{1, fake::Utf16Bytes(u"NAME")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake::Reset();
        registry().keys64[kKey];
        auto& keys = c.in32BitViewOnly ? registry().keys32 : registry().keys64;
        keys[kKey].values[platform::kIdentityNameValue] = c.name;
        keys[kKey].values[platform::kIdentitySerialValue] =
            fake::RegistryValue{1, fake::Utf16Bytes(u"S")};
        board().strings = {"DERIVEDNAMEX"};

        const Identity identity = Read();
        EXPECT_EQ(identity.source, IdentitySource::Derived);
        EXPECT_EQ(identity.name, "DERIVEDNAM");
        EXPECT_EQ(identity.serial, "E");
        EXPECT_EQ(registry().calls, Join({kReadName, kStoreBoth}));
        EXPECT_EQ(values()[platform::kIdentityNameValue].bytes, fake::Utf16Bytes(u"DERIVEDNAM"));
        EXPECT_EQ(values()[platform::kIdentitySerialValue].bytes, fake::Utf16Bytes(u"E"));
    }
}

TEST_F(BoardIdentityTest, FailedStoresStillReturnTheDerivedIdentity) {
    struct Case {
        const char* what;
        KeyState key;
        Calls storeCalls;
    } cases[] = {
        {"key missing", kMissingKey, kStoreDenied},
        {"key not writable", kReadOnlyKey, kStoreDenied},
        {"writes fail", kFailingWrites, kStoreBoth},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PrepareKey(c.key);
        board().strings = {"BOARDNAME01"};

        for (int attempt = 1; attempt <= 2; ++attempt) {
            registry().calls.clear();
            const Identity identity = Read();
            EXPECT_EQ(identity.source, IdentitySource::Derived);
            EXPECT_EQ(identity.name, "BOARDNAME0");
            EXPECT_EQ(identity.serial, "1");
            EXPECT_EQ(board().calls, attempt);
            EXPECT_EQ(registry().calls,
                      Join({c.key.exists ? kReadName : Calls{kReadName[0]}, c.storeCalls}));
        }
        EXPECT_EQ(registry().keys64.size(), c.key.exists ? 1u : 0u);
        EXPECT_TRUE(registry().keys32.empty());
        if (c.key.exists) {
            EXPECT_TRUE(registry().keys64[kKey].values.empty());
        }
    }
}

TEST_F(BoardIdentityTest, StoredNameWithoutSerialReadsBackWithEmptySerial) {
    registry().keys64[kKey];
    board().strings = {"BOARDNAME01"};
    Read();
    values().erase(platform::kIdentitySerialValue);

    const Identity identity = Read();
    EXPECT_EQ(identity.source, IdentitySource::Registry);
    EXPECT_EQ(identity.name, "BOARDNAME0");
    EXPECT_EQ(identity.serial, "");
    EXPECT_EQ(board().calls, 1);
}

TEST_F(BoardIdentityTest, NoBoardStringsLeaveTheIdentityEmptyAndUncached) {
    struct Case {
        const char* what;
        bool keyExists;
        std::optional<fake::RegistryValue> name;
    } cases[] = {
        {"key missing", false, std::nullopt},
        {"name missing", true, std::nullopt},
        {"name too long", true, fake::RegistryValue{1, fake::Utf16Bytes(u"ABCDEFGHIJKL")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake::Reset();
        if (c.keyExists) registry().keys64[kKey];
        if (c.name) values()[platform::kIdentityNameValue] = *c.name;
        const auto before = registry().keys64;

        for (int attempt = 1; attempt <= 2; ++attempt) {
            registry().calls.clear();
            const Identity identity = Read();
            EXPECT_EQ(identity.source, IdentitySource::Unavailable);
            EXPECT_EQ(identity.nameBuffer, Bytes(kBoardNameBufferSize, 0));
            EXPECT_EQ(identity.serialBuffer, Bytes(kBoardSerialBufferSize, 0));
            EXPECT_TRUE(identity.boardStrings.empty());
            EXPECT_EQ(board().calls, attempt);
            EXPECT_EQ(registry().calls, c.keyExists ? kReadName : Calls{kReadName[0]});
        }
        EXPECT_EQ(registry().keys64.size(), before.size());
        if (c.name) {
            EXPECT_EQ(values()[platform::kIdentityNameValue].bytes, c.name->bytes);
        }
    }
}

TEST_F(BoardIdentityTest, EmptySourceStringIsNotCached) {
    for (const std::vector<std::string>& strings :
         {std::vector<std::string>{""}, std::vector<std::string>{"", "x"}}) {
        fake::Reset();
        registry().keys64[kKey];
        board().strings = strings;
        const Identity identity = Read();
        EXPECT_EQ(identity.source, IdentitySource::Unavailable);
        EXPECT_EQ(identity.name, "");
        EXPECT_TRUE(values().empty());
    }
}

TEST_F(BoardIdentityTest, TwoArgumentCallNeedsNoStringList) {
    registry().keys64[kKey];
    board().strings = {"FIRSTSTRING13", "SECONDSTRING"};
    char name[kBoardNameBufferSize] = {};
    char serial[kBoardSerialBufferSize] = {};
    EXPECT_EQ(ReadBoardIdentity(name, serial), IdentitySource::Derived);
    EXPECT_STREQ(name, "SECONDSTRI");
    EXPECT_STREQ(serial, "N");
}

TEST_F(BoardIdentityTest, OutOfMemoryInTheBoardQueryPassesThrough) {
    registry().keys64[kKey];
    board().strings = {"BOARDNAME01"};
    board().outOfMemory = true;
    char name[kBoardNameBufferSize] = {};
    char serial[kBoardSerialBufferSize] = {};
    EXPECT_THROW(ReadBoardIdentity(name, serial), std::bad_alloc);
    EXPECT_STREQ(name, "");
    EXPECT_STREQ(serial, "");
    EXPECT_EQ(registry().calls, kReadName);
    EXPECT_TRUE(values().empty());
}

TEST_F(BoardIdentityTest, StoreWritesTheBytesGivenUnderAnExistingKeyOnly) {
    const Calls kWritten = {"open SOFTWARE\\VELK 0xf013f", "set Value 6", "close"};
    const Calls kDenied = {"open SOFTWARE\\VELK 0xf013f"};
    struct Case {
        const char* what;
        KeyState key;
        bool expected;
        Calls calls;
    } cases[] = {
        {"written", kWritableKey, true, kWritten},
        {"write fails", kFailingWrites, false, kWritten},
        {"key not writable", kReadOnlyKey, false, kDenied},
        {"key missing", kMissingKey, false, kDenied},
    };
    const char16_t data[] = u"ABCD";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PrepareKey(c.key);
        EXPECT_EQ(StoreIdentityValue(u"Value", data, 6), c.expected);
        EXPECT_EQ(registry().calls, c.calls);
        EXPECT_EQ(registry().keys64.size(), c.key.exists ? 1u : 0u);
        if (c.expected) {
            EXPECT_EQ(values()[u"Value"].type, 1u);
            EXPECT_EQ(values()[u"Value"].bytes, fake::Utf16Bytes(u"ABC"));
        }
    }
}

}  // namespace
}  // namespace qvignition
