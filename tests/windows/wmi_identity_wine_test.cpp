// From the board's strings, through the fake WMI locator and real COM, to the
// identity and the bytes cached under HKLM\SOFTWARE\VELK in the 64-bit view.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <optional>

#include "identity/board_identity.h"
#include "tests/windows/sim_fixture.h"
#include "tests/windows/wmi_fixture.h"

namespace qvignition {
namespace {

using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

constexpr wchar_t kKey[] = L"SOFTWARE\\VELK";

// The text's UTF-16 units as bytes, `nulUnits` NUL units added.
Bytes Units(const std::u16string& text, size_t nulUnits) {
    Bytes bytes;
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    bytes.insert(bytes.end(), nulUnits * 2, 0);
    return bytes;
}

// A REG_SZ value's bytes in the 64-bit view; nothing when it is missing or of
// another type.
std::optional<Bytes> StoredString(const wchar_t* name) {
    Bytes bytes(64);
    DWORD type = REG_NONE;
    DWORD size = static_cast<DWORD>(bytes.size());
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kKey, name,
                     RRF_RT_ANY | RRF_NOEXPAND | RRF_SUBKEY_WOW6464KEY, &type, bytes.data(),
                     &size) != ERROR_SUCCESS ||
        type != REG_SZ) {
        return std::nullopt;
    }
    bytes.resize(size);
    return bytes;
}

bool KeyExists() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

struct Identity {
    IdentitySource source;
    std::string name, serial, output;
};

Identity Read() {
    char name[kBoardNameBufferSize] = {};
    char serial[kBoardSerialBufferSize] = {};
    IdentitySource source = IdentitySource::Unavailable;
    const std::string output =
        test::CaptureStdout([&] { source = ReadBoardIdentity(name, serial); });
    return {source, name, serial, output};
}

// Each test starts without the key, as the library never creates it.
class WmiIdentity : public ::testing::Test {
  protected:
    void SetUp() override { TearDown(); }
    void TearDown() override { RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kKey, KEY_WOW64_64KEY, 0); }

    static void CreateKey() {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0,
                                  KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
};

// A ten-character name is written as 20 bytes from a buffer whose next unit is
// NUL; Windows and Wine store that unit too (22 bytes), and so with the serial.
TEST_F(WmiIdentity, DerivesFromTheBoardStringsAndCachesTheExactBytes) {
    struct Case {
        const char* what;
        std::string script;
        std::string name, serial;
        Bytes storedName, storedSerial;
    } cases[] = {
        {"one string of 13 characters", "object strings 0 SYSCFG0001X42", "SYSCFG0001", "X",
         Units(u"SYSCFG0001", 1), Units(u"X", 1)},
        {"a second string of one character", "object strings 0 FIRSTBOARD7 B", "FIRSTBOARD", "7",
         Units(u"FIRSTBOARD", 1), Units(u"7", 1)},
        {"a second string of two characters or more",
         "object strings 0 IGNOREDCFG1\nobject strings 0 SECONDCFG12", "SECONDCFG1", "2",
         Units(u"SECONDCFG1", 1), Units(u"2", 1)},
        {"exactly ten characters", "object strings 0 TENCHARS10", "TENCHARS10", "",
         Units(u"TENCHARS10", 1), Units(u"", 1)},
        {"a short string", "object strings 0 SHORT", "SHORT", "", Units(u"SHORT", 5),
         Units(u"", 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        CreateKey();
        test::FakeWmi wmi;
        wmi.SetScript(c.script + "\n");

        const Identity derived = Read();
        EXPECT_EQ(derived.source, IdentitySource::Derived);
        EXPECT_EQ(derived.name, c.name);
        EXPECT_EQ(derived.serial, c.serial);
        EXPECT_EQ(derived.output, "");
        EXPECT_EQ(StoredString(L"SystemConfiguration"), c.storedName);
        EXPECT_EQ(StoredString(L"SerialNumber"), c.storedSerial);

        // The next call takes the cache and never reaches WMI.
        wmi.ClearLog();
        const Identity cached = Read();
        EXPECT_EQ(cached.source, IdentitySource::Registry);
        EXPECT_EQ(cached.name, c.name);
        EXPECT_EQ(cached.serial, c.serial);
        EXPECT_EQ(wmi.Calls(), Strings{});
    }
}

TEST_F(WmiIdentity, NoStringsGiveNoIdentityAndWriteNothing) {
    CreateKey();
    test::FakeWmi wmi;
    wmi.SetScript("object null\n");
    const Identity identity = Read();
    EXPECT_EQ(identity.source, IdentitySource::Unavailable);
    EXPECT_EQ(identity.name, "");
    EXPECT_EQ(identity.serial, "");
    EXPECT_EQ(identity.output, "ChassisTypes : NULL\n");
    EXPECT_EQ(StoredString(L"SystemConfiguration"), std::nullopt);
    EXPECT_EQ(StoredString(L"SerialNumber"), std::nullopt);
}

TEST_F(WmiIdentity, WithoutTheKeyTheIdentityIsDerivedEveryTimeAndTheKeyNotMade) {
    test::FakeWmi wmi;
    wmi.SetScript("object strings 0 SYSCFG0001X\n");
    for (int call = 0; call < 2; ++call) {
        const Identity identity = Read();
        EXPECT_EQ(identity.source, IdentitySource::Derived);
        EXPECT_EQ(identity.name, "SYSCFG0001");
        EXPECT_EQ(identity.serial, "X");
    }
    EXPECT_FALSE(KeyExists());
    const Strings calls = wmi.Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "CreateInstance"), 2);
}

}  // namespace
}  // namespace qvignition
