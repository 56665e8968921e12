// From the board's strings, through the fake WMI locator and real COM, to the
// identity and the bytes cached under the identity key in the 64-bit view.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "harness/windows/identity_registry.h"
#include "identity/board_identity.h"
#include "platform/identity_key.h"
#include "tests/common/identity_cases.h"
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

using Identity = test::FoundIdentity;
using test::ReadIdentity;

// The fake locator's script for these boards: one object of strings each.
std::string Script(const test::BoardStrings& boards) {
    std::string script;
    for (const auto& strings : boards) {
        script += "object strings 0";
        for (const std::string& text : strings) script += " " + text;
        script += "\n";
    }
    return script;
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
    for (const auto& c : test::kDerivedIdentityCases) {
        SCOPED_TRACE(c.what);
        TearDown();
        ASSERT_TRUE(key_.Create());
        test::FakeWmi wmi;
        wmi.SetScript(Script(c.boards));

        const Identity derived = ReadIdentity();
        EXPECT_EQ(derived.source, IdentitySource::Derived);
        EXPECT_EQ(derived.name, c.name);
        EXPECT_EQ(derived.serial, c.serial);
        EXPECT_EQ(derived.output, "");
        EXPECT_EQ(key_.Read(kIdentityNameValue),
                  StringValue(c.storedName.text, c.storedName.nulUnits));
        EXPECT_EQ(key_.Read(kIdentitySerialValue),
                  StringValue(c.storedSerial.text, c.storedSerial.nulUnits));

        // The next call takes the cache and never reaches WMI.
        wmi.ClearLog();
        const Identity cached = ReadIdentity();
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
    const Identity identity = ReadIdentity();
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
        const Identity identity = ReadIdentity();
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
