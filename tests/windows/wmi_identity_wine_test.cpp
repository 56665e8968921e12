// From the board's strings, through the fake WMI locator and real COM, to the
// identity and the bytes cached under the identity key in the 64-bit view.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "harness/windows/identity_registry.h"
#include "identity/board_identity.h"
#include "platform/identity_key.h"
#include "tests/common/sim_fixture.h"
#include "tests/windows/wmi_fixture.h"

namespace qvignition {
namespace {

using Strings = std::vector<std::string>;
using harness::IdentityKey;
using harness::RegistryValue;
using harness::StringValue;
using platform::kIdentityNameValue;
using platform::kIdentitySerialValue;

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
    void TearDown() override { key_.Delete(); }

    const IdentityKey key_;
};

// A ten-character name is written as 20 bytes from a buffer whose next unit is
// NUL; Windows and Wine store that unit too (22 bytes), and so with the serial.
TEST_F(WmiIdentity, DerivesFromTheBoardStringsAndCachesTheExactBytes) {
    struct Case {
        const char* what;
        std::string script;
        std::string name, serial;
        RegistryValue storedName, storedSerial;
    } cases[] = {
        {"one string of 13 characters", "object strings 0 SYSCFG0001X42", "SYSCFG0001", "X",
         StringValue(u"SYSCFG0001", 1), StringValue(u"X", 1)},
        {"a second string of one character", "object strings 0 FIRSTBOARD7 B", "FIRSTBOARD", "7",
         StringValue(u"FIRSTBOARD", 1), StringValue(u"7", 1)},
        {"a second string of two characters or more",
         "object strings 0 IGNOREDCFG1\nobject strings 0 SECONDCFG12", "SECONDCFG1", "2",
         StringValue(u"SECONDCFG1", 1), StringValue(u"2", 1)},
        {"exactly ten characters", "object strings 0 TENCHARS10", "TENCHARS10", "",
         StringValue(u"TENCHARS10", 1), StringValue(u"", 1)},
        {"a short string", "object strings 0 SHORT", "SHORT", "", StringValue(u"SHORT", 5),
         StringValue(u"", 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        ASSERT_TRUE(key_.Create());
        test::FakeWmi wmi;
        wmi.SetScript(c.script + "\n");

        const Identity derived = Read();
        EXPECT_EQ(derived.source, IdentitySource::Derived);
        EXPECT_EQ(derived.name, c.name);
        EXPECT_EQ(derived.serial, c.serial);
        EXPECT_EQ(derived.output, "");
        EXPECT_EQ(key_.Read(kIdentityNameValue), c.storedName);
        EXPECT_EQ(key_.Read(kIdentitySerialValue), c.storedSerial);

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
    ASSERT_TRUE(key_.Create());
    test::FakeWmi wmi;
    wmi.SetScript("object null\n");
    const Identity identity = Read();
    EXPECT_EQ(identity.source, IdentitySource::Unavailable);
    EXPECT_EQ(identity.name, "");
    EXPECT_EQ(identity.serial, "");
    EXPECT_EQ(identity.output, "ChassisTypes : NULL\n");
    EXPECT_EQ(key_.Read(kIdentityNameValue), std::nullopt);
    EXPECT_EQ(key_.Read(kIdentitySerialValue), std::nullopt);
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
    EXPECT_FALSE(key_.Exists());
    const Strings calls = wmi.Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "CreateInstance"), 2);
}

}  // namespace
}  // namespace qvignition
