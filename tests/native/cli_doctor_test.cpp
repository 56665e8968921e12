// doctor on the fake platform: the step at which initialisation fails, and why,
// for each way a host can be set up; what it prints is in tests/data/doctor/.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "harness/native/native_host.h"
#include "platform/fake/fake_platform.h"
#include "qvignition.h"
#include "tests/common/data_file.h"
#include "tools/cli/doctor.h"

namespace qvignition::cli {
namespace {

using harness::PlaceProfile;
using harness::SetCachedIdentity;

const std::string kProfile = R"({"KESTREL700": {
    "SERIAL0": {"NUM_OF_IGNITION_PORTS": 1, "IGNITIONADDRESS": [736], "IGNITIONBITS": [0],
                "METHOD": ["gpio"]},
    "SERIAL1": {"NUM_OF_IGNITION_PORTS": 2, "IGNITIONADDRESS": [736, 737], "IGNITIONBITS": [3],
                "METHOD": ["gpio", "gpio"]}}})";

using platform::IdentityValue;

// Caches the identity as `reg add ... /t REG_SZ` does: each text with its terminator.
void RegAdd(const std::u16string& name, const std::u16string& serial) {
    auto& values = fake::Get().identity.Key().values;
    values[IdentityValue::Name] = fake::RegistryValue{1, fake::Utf16Bytes(name + u'\0')};
    values[IdentityValue::Serial] = fake::RegistryValue{1, fake::Utf16Bytes(serial + u'\0')};
}

// The library itself, initialised on the host as it is set up, succeeds exactly
// when doctor said so, with the count doctor named.
void ExpectTheLibraryAgrees(bool doctorSucceeds, const std::string& doctorOutput,
                            const std::string& name) {
    harness::ResetLibrary();
    testing::internal::CaptureStdout();
    const int32_t count = GetIgnitionCount();
    const std::string lines = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count >= 0, doctorSucceeds) << name << ": the library printed\n" << lines;
    if (count >= 0) {
        EXPECT_NE(doctorOutput.find("GetIgnitionCount returns " + std::to_string(count) + "\n"),
                  std::string::npos)
            << name;
    }
}

TEST(DoctorTest, NamesTheStepThatFailsAndWhy) {
    const auto cachedKestrel = [](const char16_t* serial) {
        return [serial] {
            SetCachedIdentity(u"KESTREL700", serial);
            PlaceProfile(u"KESTREL700", kProfile);
        };
    };
    const auto cachedWithProfile = [](const std::string& text) {
        return [text] {
            SetCachedIdentity(u"KESTREL700", u"0");
            PlaceProfile(u"KESTREL700", text);
        };
    };
    const struct {
        const char* name;  // of the expected output
        std::function<void()> setUp;
        DoctorOptions options;
        bool succeeds;
    } cases[] = {
        {"good-profile", cachedKestrel(u"0"), {}, true},
        {"serial-without-own-section", cachedKestrel(u"7"), {}, true},
        {"port-table-shorter-than-count", cachedKestrel(u"1"), {}, false},
        {"missing-profile", [] { SetCachedIdentity(u"KESTREL700", u"0"); }, {}, false},
        {"syntax-error", cachedWithProfile("{\n  \"KESTREL700\": [1,,]\n}"), {}, false},
        {"profile-minus-one", cachedWithProfile("-1.0"), {}, false},
        {"profile-without-board", cachedWithProfile("{\"KESTREL701\": {}}"), {}, false},
        {"no-identity", [] {}, {}, false},
        {"derived-identity",
         [] {
             fake::Get().board.strings = {"X", "KESTREL7000-rev2"};
             PlaceProfile(u"KESTREL700", kProfile);
         },
         {},
         true},
        {"name-cannot-name-file", [] { SetCachedIdentity(u"KESTREL/70", u"0"); }, {}, false},
        {"another-application",
         [] { SetCachedIdentity(u"KESTREL700", u"0"); },
         {u"D:\\Fleet\\tracker.exe", std::nullopt},
         false},
        {"no-executable-path", [] { fake::Get().files.executablePath.reset(); }, {}, false},
        // The cache as an installer's reg add writes it: each text with its terminator.
        {"cached-name-too-long", [] { RegAdd(u"KESTREL7001", u"1"); }, {}, false},
        {"cached-serial-too-long",
         [] {
             RegAdd(u"KESTREL700", u"12");
             PlaceProfile(u"KESTREL700", kProfile);
         },
         {},
         true},
        {"cached-name-not-reg-sz",
         [] {
             fake::Get().identity.Key().values[IdentityValue::Name] =
                 fake::RegistryValue{3, fake::Utf16Bytes(u"KESTREL700")};
             PlaceProfile(u"KESTREL700", kProfile);
         },
         {},
         true},
        {"cache-key-denied",
         [] {
             RegAdd(u"KESTREL700", u"0");
             fake::Get().identity.Key().readable = false;
         },
         {},
         false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        harness::ResetHost();
        testCase.setUp();
        std::ostringstream out;
        const bool succeeds = RunDoctor(testCase.options, out);
        EXPECT_EQ(succeeds, testCase.succeeds);
        EXPECT_EQ(out.str(),
                  test::ReadDataFile("doctor/" + std::string(testCase.name) + ".expected"));

        // The same setup afresh, with the application doctor was pointed at as the host.
        harness::ResetHost();
        testCase.setUp();
        if (testCase.options.application) {
            fake::Get().files.executablePath = *testCase.options.application;
        }
        ExpectTheLibraryAgrees(succeeds, out.str(), testCase.name);
    }
}

}  // namespace
}  // namespace qvignition::cli
