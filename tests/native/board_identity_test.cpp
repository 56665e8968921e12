/*
 * Tests how a board's name and serial are obtained: from two cached registry values when the name
 * can be read, otherwise from the strings the board reports, which are then written to the cache.
 * The tests share one global fake platform that holds the key's values, the board strings and a
 * log of the calls made. A test resets the fake, sets up key and strings, reads the identity, then
 * compares the source, both buffers, the log and the values left behind. The log and the query
 * count add up until reset or cleared, so setup has to come before the read being judged.
 */
#include "identity/board_identity.h"

#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <string>
#include <vector>

#include "harness/identity_bytes.h"
#include "platform/fake/fake_platform.h"
#include "platform/platform.h"

namespace qvignition {
namespace {

using Bytes = std::vector<uint8_t>;
using Calls = std::vector<std::string>;
using Strings = std::vector<std::string>;
using harness::Utf16Bytes;
using platform::IdentityValue;

// The access rights, buffer sizes and byte counts of these calls on Windows
// are asserted by the Wine registry tests.
const Calls kReadName = {"read name"};
const Calls kReadSerial = {"read serial"};
// The name is stored before the serial, and both stores are attempted even when the first one
// fails.
const Calls kStoreBoth = {"store name", "store serial"};

// Builds the exact log a read should leave: kReadName joined with kStoreBoth is "read name",
// "store name", "store serial". Order counts, so an extra, missing or swapped call fails the
// comparison.
Calls Join(std::initializer_list<Calls> parts) {
    Calls all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Text as stored in the registry, padded with NUL bytes to `size`.
Bytes Stored(const std::u16string& text, size_t size) {
    Bytes bytes = Utf16Bytes(text);
    // resize would also cut a longer text, so `size` is in bytes and must cover two per unit: u"7"
    // with size 4 gives two text bytes and two zero bytes.
    bytes.resize(size, 0);
    return bytes;
}

// One read's complete result. The strings end at the first NUL, while the two buffers keep the
// bytes after it, so a stray write behind the terminator still shows.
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
    // Filled beforehand so that a test expecting an empty list proves the call clears it, and does
    // not just leave it alone.
    Strings boardStrings = {"left over from the caller"};
    const IdentitySource source = ReadBoardIdentity(name, serial, &boardStrings);
    // The char arrays become strings up to their first NUL, so the name buffer needs room for
    // eleven characters and a terminator, the longest name the tests read.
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
    // Shorter text is filled up with zeros to the full buffer length, which makes the comparison
    // cover the bytes behind the text too.
    bytes.resize(size, 0);
    return bytes;
}

// The identity key as a store finds it.
struct KeyState {
    // When `exists` is false the other two flags have no effect, because PrepareKey returns before
    // it applies them.
    bool exists, writable, setSucceeds;
};
constexpr KeyState kWritableKey{true, true, true};
constexpr KeyState kMissingKey{false, true, true};
constexpr KeyState kReadOnlyKey{true, false, true};
constexpr KeyState kFailingWrites{true, true, false};

class BoardIdentityTest : public ::testing::Test {
  protected:
    // The fake is global, so values, strings and counters from one test would otherwise leak into
    // the next. Tests that loop over a table reset it again for each case.
    void SetUp() override { fake::Reset(); }
    // A fresh fake whose identity key is in `state`, with no values.
    void PrepareKey(const KeyState& state) {
        fake::Reset();
        // Key() creates the key when it is absent, so a missing key is set up by never calling it.
        if (!state.exists) return;
        cache().Key().writable = state.writable;
        cache().Key().setSucceeds = state.setSucceeds;
    }
    fake::IdentityCache& cache() { return fake::Get().identity; }
    fake::BoardQuery& board() { return fake::Get().board; }
    // Goes through Key() and therefore creates a missing key. Where a test expects no key, it must
    // check `key.has_value()` first and not call this.
    std::map<IdentityValue, fake::RegistryValue>& values() { return cache().Key().values; }
};

// A readable name alone decides that the cache is used. It may take up to 22 bytes, eleven units,
// and may even be empty; a serial that is missing or longer than 4 bytes only leaves the serial
// empty.
TEST_F(BoardIdentityTest, CachedIdentityIsReadWithoutTheBoardQuery) {
    struct Case {
        const char* what;
        std::optional<fake::RegistryValue> name, serial;
        std::string expectedName, expectedSerial;
    } cases[] = {
        {"ten units in 20 bytes, serial in 2", fake::RegistryValue{1, Utf16Bytes(u"ABCDEFGHIJ")},
         fake::RegistryValue{1, Utf16Bytes(u"7")}, "ABCDEFGHIJ", "7"},
        {"eleven units in exactly 22 bytes", fake::RegistryValue{1, Utf16Bytes(u"ABCDEFGHIJK")},
         fake::RegistryValue{1, Stored(u"7", 4)}, "ABCDEFGHIJK", "7"},
        {"text ends at the first NUL unit",
         fake::RegistryValue{1, Utf16Bytes(std::u16string(u"AB\0XY", 5))},
         fake::RegistryValue{1, Utf16Bytes(u"7")}, "AB", "7"},
        {"empty name", fake::RegistryValue{1, Stored(u"", 2)},
         fake::RegistryValue{1, Utf16Bytes(u"7")}, "", "7"},
        {"name of no bytes", fake::RegistryValue{1, {}}, std::nullopt, "", ""},
        {"serial missing", fake::RegistryValue{1, Utf16Bytes(u"NAME")}, std::nullopt, "NAME", ""},
        {"two-unit serial in 4 bytes", fake::RegistryValue{1, Utf16Bytes(u"NAME")},
         fake::RegistryValue{1, Utf16Bytes(u"AB")}, "NAME", "AB"},
        {"serial too long for 4 bytes", fake::RegistryValue{1, Utf16Bytes(u"NAME")},
         fake::RegistryValue{1, Utf16Bytes(u"ABC")}, "NAME", ""},
        {"other value types read as text", fake::RegistryValue{3, Utf16Bytes(u"BINARY")},
         fake::RegistryValue{4, Utf16Bytes(u"9")}, "BINARY", "9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake::Reset();
        // Gives the board query something to return, so that a wrong fallback would show as
        // "DERIVEDNAM" and "E" instead of passing unnoticed.
        board().strings = {"DERIVEDNAMES"};
        if (c.name) values()[IdentityValue::Name] = *c.name;
        if (c.serial) values()[IdentityValue::Serial] = *c.serial;
        // A copy taken before the read, against which the loop below shows that reading the cache
        // does not rewrite it.
        const auto before = values();

        const Identity identity = Read();
        EXPECT_EQ(identity.source, IdentitySource::Registry);
        EXPECT_EQ(identity.name, c.expectedName);
        EXPECT_EQ(identity.serial, c.expectedSerial);
        EXPECT_EQ(identity.nameBuffer, Buffer(c.expectedName, kBoardNameBufferSize));
        EXPECT_EQ(identity.serialBuffer, Buffer(c.expectedSerial, kBoardSerialBufferSize));
        EXPECT_TRUE(identity.boardStrings.empty());
        EXPECT_EQ(board().calls, 0);
        // The serial is read after the name even when the name turns out empty, and nothing is
        // stored.
        EXPECT_EQ(cache().calls, Join({kReadName, kReadSerial}));
        // Compared before the loop, since operator[] there would insert a value that had gone
        // missing.
        EXPECT_EQ(values().size(), before.size());
        for (const auto& [valueName, value] : before) {
            EXPECT_EQ(values()[valueName].bytes, value.bytes);
        }
    }
}

// The second string is used when it has at least two characters, otherwise the first; a third is
// ignored. Ten characters become the name and the eleventh the serial: "SECONDSTRING" gives
// "SECONDSTRI" and "N", while "X" in second place falls back to the first string.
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
        // Creates an empty key: the name is missing, so the identity is derived, and the stores
        // have a key to write under.
        cache().Key();
        board().strings = c.strings;

        const Identity identity = Read();
        EXPECT_EQ(identity.source, IdentitySource::Derived);
        EXPECT_EQ(identity.nameBuffer, Buffer(c.name, kBoardNameBufferSize));
        EXPECT_EQ(identity.serialBuffer, Buffer(c.serial, kBoardSerialBufferSize));
        EXPECT_EQ(identity.boardStrings, c.strings);
        EXPECT_EQ(board().calls, 1);
        // With no name to read, the cached serial is not asked for at all.
        EXPECT_EQ(cache().calls, Join({kReadName, kStoreBoth}));
        // A short name is padded with NUL units; an empty serial is one NUL unit.
        EXPECT_EQ(values()[IdentityValue::Name].type, platform::kRegistryString);
        // The name takes 20 bytes, ten units, whatever its length: "XY" is stored as 4 bytes of
        // text and 16 zero bytes.
        EXPECT_EQ(values()[IdentityValue::Name].bytes,
                  Stored(std::u16string(c.name.begin(), c.name.end()), 20));
        EXPECT_EQ(values()[IdentityValue::Serial].type, platform::kRegistryString);
        EXPECT_EQ(values()[IdentityValue::Serial].bytes,
                  Stored(std::u16string(c.serial.begin(), c.serial.end()), 2));
    }
}

// A name of 24 bytes is over the 22-byte limit even if its last unit is only a terminator. The
// cached serial is then ignored as well, although it could be read.
TEST_F(BoardIdentityTest, UnreadableNameIsDerivedAndOverwritten) {
    struct Case {
        const char* what;
        bool inOtherViewOnly;
        fake::RegistryValue name;
    } cases[] = {
        {"eleven characters and a terminator", false,
         fake::RegistryValue{1, Stored(u"ABCDEFGHIJK", 24)}},
        {"twelve units", false, fake::RegistryValue{1, Utf16Bytes(u"ABCDEFGHIJKL")}},
        {"only in the other registry view", true, fake::RegistryValue{1, Utf16Bytes(u"NAME")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake::Reset();
        cache().Key();
        // The main key exists in each case. For the other view the values go into a separate key,
        // so the main one stays empty and the read finds no name there.
        auto& key = c.inOtherViewOnly ? cache().otherViewKey.emplace() : cache().Key();
        key.values[IdentityValue::Name] = c.name;
        key.values[IdentityValue::Serial] = fake::RegistryValue{1, Utf16Bytes(u"S")};
        board().strings = {"DERIVEDNAMEX"};

        const Identity identity = Read();
        EXPECT_EQ(identity.source, IdentitySource::Derived);
        EXPECT_EQ(identity.name, "DERIVEDNAM");
        EXPECT_EQ(identity.serial, "E");
        EXPECT_EQ(cache().calls, Join({kReadName, kStoreBoth}));
        // values() looks at the main key, so this also shows that a name found only in the other
        // view does not redirect the store.
        EXPECT_EQ(values()[IdentityValue::Name].bytes, Utf16Bytes(u"DERIVEDNAM"));
        // The old "S" has to go too, or the next read would pair the derived name with a serial
        // from another source.
        EXPECT_EQ(values()[IdentityValue::Serial].bytes, Utf16Bytes(u"E"));
    }
}

// Caching is optional: a store that fails changes neither the returned source nor the text.
// "BOARDNAME01" still gives "BOARDNAME0" and "1".
TEST_F(BoardIdentityTest, FailedStoresStillReturnTheDerivedIdentity) {
    struct Case {
        const char* what;
        KeyState key;
    } cases[] = {
        {"key missing", kMissingKey},
        {"key not writable", kReadOnlyKey},
        {"writes fail", kFailingWrites},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PrepareKey(c.key);
        board().strings = {"BOARDNAME01"};

        // Since nothing was cached, the second read must query the board again. The query count
        // runs on to 2, while the call log is cleared for each attempt.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            cache().calls.clear();
            const Identity identity = Read();
            EXPECT_EQ(identity.source, IdentitySource::Derived);
            EXPECT_EQ(identity.name, "BOARDNAME0");
            EXPECT_EQ(identity.serial, "1");
            EXPECT_EQ(board().calls, attempt);
            EXPECT_EQ(cache().calls, Join({kReadName, kStoreBoth}));
        }
        // Storing must not create a missing key, in this registry view or in the other one.
        EXPECT_EQ(cache().key.has_value(), c.key.exists);
        EXPECT_FALSE(cache().otherViewKey);
        // Without this condition values() would create the missing key and then find it empty.
        if (c.key.exists) {
            EXPECT_TRUE(values().empty());
        }
    }
}

TEST_F(BoardIdentityTest, StoredNameWithoutSerialReadsBackWithEmptySerial) {
    cache().Key();
    board().strings = {"BOARDNAME01"};
    // Fills the cache from the board; the result is not needed. Only the serial is removed
    // afterwards, which leaves a name on its own.
    Read();
    values().erase(IdentityValue::Serial);

    const Identity identity = Read();
    EXPECT_EQ(identity.source, IdentitySource::Registry);
    EXPECT_EQ(identity.name, "BOARDNAME0");
    EXPECT_EQ(identity.serial, "");
    // The one query belongs to the first read; the second was answered from the cache despite the
    // missing serial.
    EXPECT_EQ(board().calls, 1);
}

// After a reset the fake board has no strings, so a name that cannot be read leaves nothing to
// derive from. No store is attempted, and a later read tries the board again.
TEST_F(BoardIdentityTest, NoBoardStringsLeaveTheIdentityEmptyAndUncached) {
    struct Case {
        const char* what;
        bool keyExists;
        std::optional<fake::RegistryValue> name;
    } cases[] = {
        {"key missing", false, std::nullopt},
        {"name missing", true, std::nullopt},
        {"name too long", true, fake::RegistryValue{1, Utf16Bytes(u"ABCDEFGHIJKL")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake::Reset();
        if (c.keyExists) cache().Key();
        if (c.name) values()[IdentityValue::Name] = *c.name;

        for (int attempt = 1; attempt <= 2; ++attempt) {
            cache().calls.clear();
            const Identity identity = Read();
            EXPECT_EQ(identity.source, IdentitySource::Unavailable);
            EXPECT_EQ(identity.nameBuffer, Bytes(kBoardNameBufferSize, 0));
            EXPECT_EQ(identity.serialBuffer, Bytes(kBoardSerialBufferSize, 0));
            EXPECT_TRUE(identity.boardStrings.empty());
            EXPECT_EQ(board().calls, attempt);
            EXPECT_EQ(cache().calls, kReadName);
        }
        EXPECT_EQ(cache().key.has_value(), c.keyExists);
        if (c.name) {
            // A name too long to use is left as it was when there is nothing to replace it with.
            EXPECT_EQ(values()[IdentityValue::Name].bytes, c.name->bytes);
        }
    }
}

// In the second list "x" is too short to be chosen, so the empty first string is the source. That
// counts as no identity, and an empty name is not stored, as a later read would accept it as
// cached.
TEST_F(BoardIdentityTest, EmptySourceStringIsNotCached) {
    for (const std::vector<std::string>& strings :
         {std::vector<std::string>{""}, std::vector<std::string>{"", "x"}}) {
        fake::Reset();
        cache().Key();
        board().strings = strings;
        const Identity identity = Read();
        EXPECT_EQ(identity.source, IdentitySource::Unavailable);
        EXPECT_EQ(identity.name, "");
        EXPECT_TRUE(values().empty());
    }
}

// The string list is optional, and leaving it out does not change which string is chosen.
TEST_F(BoardIdentityTest, TwoArgumentCallNeedsNoStringList) {
    cache().Key();
    board().strings = {"FIRSTSTRING13", "SECONDSTRING"};
    char name[kBoardNameBufferSize] = {};
    char serial[kBoardSerialBufferSize] = {};
    EXPECT_EQ(ReadBoardIdentity(name, serial), IdentitySource::Derived);
    EXPECT_STREQ(name, "SECONDSTRI");
    EXPECT_STREQ(serial, "N");
}

TEST_F(BoardIdentityTest, OutOfMemoryInTheBoardQueryPassesThrough) {
    cache().Key();
    board().strings = {"BOARDNAME01"};
    board().outOfMemory = true;
    char name[kBoardNameBufferSize] = {};
    char serial[kBoardSerialBufferSize] = {};
    // The exception reaches the caller before either buffer is written and before anything is
    // stored; the log shows only the attempt to read the name.
    EXPECT_THROW(ReadBoardIdentity(name, serial), std::bad_alloc);
    EXPECT_STREQ(name, "");
    EXPECT_STREQ(serial, "");
    EXPECT_EQ(cache().calls, kReadName);
    EXPECT_TRUE(values().empty());
}

// The store's layout is the platform's, shared by every backend: a fixed size,
// the text cut to it and padded with NUL units.
TEST_F(BoardIdentityTest, StoreWritesTheFixedSizeUnderAnExistingKeyOnly) {
    // `stored` is compared only when `expected` is true; for a failed store the test checks that
    // no value was left.
    struct Case {
        const char* what;
        KeyState key;
        IdentityValue value;
        std::u16string text;
        bool expected;
        Bytes stored;
    } cases[] = {
        {"a short name", kWritableKey, IdentityValue::Name, u"ABC", true, Stored(u"ABC", 20)},
        {"a name cut to ten units", kWritableKey, IdentityValue::Name, u"ABCDEFGHIJKL", true,
         Utf16Bytes(u"ABCDEFGHIJ")},
        {"a serial", kWritableKey, IdentityValue::Serial, u"7", true, Utf16Bytes(u"7")},
        {"an empty serial", kWritableKey, IdentityValue::Serial, u"", true, Stored(u"", 2)},
        {"write fails", kFailingWrites, IdentityValue::Name, u"ABC", false, {}},
        {"key not writable", kReadOnlyKey, IdentityValue::Name, u"ABC", false, {}},
        {"key missing", kMissingKey, IdentityValue::Name, u"ABC", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PrepareKey(c.key);
        // Calls the platform directly, without ReadBoardIdentity. Twelve units for the name are
        // cut to ten, 20 bytes, and the call still reports success.
        EXPECT_EQ(platform::StoreIdentityValue(c.value, c.text), c.expected);
        EXPECT_EQ(cache().key.has_value(), c.key.exists);
        if (c.expected) {
            EXPECT_EQ(values()[c.value].type, platform::kRegistryString);
            EXPECT_EQ(values()[c.value].bytes, c.stored);
        } else if (c.key.exists) {
            EXPECT_TRUE(values().empty());
        }
    }
}

}  // namespace
}  // namespace qvignition
