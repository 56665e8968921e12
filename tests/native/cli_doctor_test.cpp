// doctor on the fake platform: the step at which initialisation fails, and why,
// for each way a host can be set up; what it prints is in tests/data/doctor/.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "harness/identity_bytes.h"
#include "harness/native/native_host.h"
#include "platform/fake/fake_platform.h"
#include "qvignition.h"
#include "tests/common/data_file.h"
#include "tools/cli/doctor.h"

namespace qvignition::cli {
namespace {

using harness::PlaceProfile;
using harness::SetCachedIdentity;

// SERIAL0 is complete with one port. SERIAL1 announces two ports but lists only one bit, so its
// table is too short. A serial without a section of its own, such as 7, falls back to SERIAL0.
const std::string kProfile = R"({"KESTREL700": {
    "SERIAL0": {"NUM_OF_IGNITION_PORTS": 1, "IGNITIONADDRESS": [736], "IGNITIONBITS": [0],
                "METHOD": ["gpio"]},
    "SERIAL1": {"NUM_OF_IGNITION_PORTS": 2, "IGNITIONADDRESS": [736, 737], "IGNITIONBITS": [3],
                "METHOD": ["gpio", "gpio"]}}})";

using platform::IdentityValue;

// Caches the identity as `reg add ... /t REG_SZ` does: each text with its terminator.
void RegAdd(const std::u16string& name, const std::u16string& serial) {
    auto& values = fake::Get().identity.Key().values;
    // The terminator counts towards the size limit. "KESTREL700" takes 22 bytes with it and still
    // fits, while "KESTREL7001" takes 24 and is too long.
    values[IdentityValue::Name] = fake::RegistryValue{1, harness::Utf16Bytes(name + u'\0')};
    // Here the limit is 4 bytes: "1" with its terminator just fits, and "12" takes 6.
    values[IdentityValue::Serial] = fake::RegistryValue{1, harness::Utf16Bytes(serial + u'\0')};
}

// The library itself, initialised on the host as it is set up, succeeds exactly
// when doctor said so, with the count doctor named.
void ExpectTheLibraryAgrees(bool doctorSucceeds, const std::string& doctorOutput,
                            const std::string& name) {
    // Drops what an earlier case initialised; otherwise the library could answer with the count of
    // a previous host.
    harness::ResetLibrary();
    // The library prints its errors to standard output. Capturing keeps them out of the test log
    // and lets a failure message quote them. Each capture must be ended by GetCapturedStdout
    // before the next one starts.
    testing::internal::CaptureStdout();
    const int32_t count = GetIgnitionCount();
    const std::string lines = testing::internal::GetCapturedStdout();
    // A negative count means that initialisation failed; zero would still be a success.
    EXPECT_EQ(count >= 0, doctorSucceeds) << name << ": the library printed\n" << lines;
    if (count >= 0) {
        // The newline belongs to the search text, so that a count of 1 is not found in a line that
        // says 10.
        EXPECT_NE(doctorOutput.find("GetIgnitionCount returns " + std::to_string(count) + "\n"),
                  std::string::npos)
            << name;
    }
}

TEST(DoctorTest, NamesTheStepThatFailsAndWhy) {
    // These helpers return a function instead of setting up the host at once, because each case
    // resets the host and runs its setup twice.
    const auto cachedKestrel = [](const char16_t* serial) {
        return [serial] {
            SetCachedIdentity(u"KESTREL700", serial);
            PlaceProfile(u"KESTREL700", kProfile);
        };
    };
    const auto cachedWithProfile = [](const std::string& text) {
        // Captured by value, as the string passed in may be a temporary that is gone before the
        // setup runs.
        return [text] {
            SetCachedIdentity(u"KESTREL700", u"0");
            PlaceProfile(u"KESTREL700", text);
        };
    };
    const struct {
        const char* name;  // of the expected output
        // Must build the whole state from a freshly reset host, since it runs once for doctor and
        // once more for the library.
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
        {"board-entry-differs-in-case",
         cachedWithProfile("{\"Kestrel700\": {}, \"KESTREL701\": {}, \"KESTREL700\": null}"),
         {},
         false},
        {"profile-beside-executable",
         [] {
             // The right file name in the wrong place: beside the executable instead of in its
             // QvignitionProfile folder.
             SetCachedIdentity(u"KESTREL700", u"0");
             auto& files = fake::Get().files.files;
             files[u"C:\\Apps\\QvignitionProfile[KESTREL700].json"] = kProfile;
             // Twelve more profiles, A to L, lie in the proper folder, but none of them is for
             // this board.
             for (char16_t letter = u'A'; letter <= u'L'; ++letter) {
                 files[u"C:\\Apps\\QvignitionProfile\\QvignitionProfile[" +
                       std::u16string(1, letter) + u"].json"] = "{}";
             }
             // A copy one folder deeper does not count either, so the run still fails.
             files[u"C:\\Apps\\QvignitionProfile\\old\\QvignitionProfile[KESTREL700].json"] =
                 kProfile;
         },
         {},
         false},
        {"profile-folder-empty-of-files",
         [] {
             // The folder exists only through a file in a subfolder, so it holds no file directly.
             SetCachedIdentity(u"KESTREL700", u"0");
             fake::Get().files.files[u"C:\\Apps\\QvignitionProfile\\old\\x.json"] = kProfile;
         },
         {},
         false},
        {"no-identity", [] {}, {}, false},
        {"derived-identity",
         [] {
             // "X" comes first, and the second string is long enough to be used: its first ten
             // characters give "KESTREL700" and the eleventh gives serial "0".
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
             // The name just fits and the serial does not. That costs only the serial, so the
             // cached name still leads to the profile and the run succeeds.
             RegAdd(u"KESTREL700", u"12");
             PlaceProfile(u"KESTREL700", kProfile);
         },
         {},
         true},
        {"cached-name-not-reg-sz",
         [] {
             // Stored with type 3 instead of 1, and with no serial. The type does not stop the
             // bytes from being read as text, so the run succeeds.
             fake::Get().identity.Key().values[IdentityValue::Name] =
                 fake::RegistryValue{3, harness::Utf16Bytes(u"KESTREL700")};
             PlaceProfile(u"KESTREL700", kProfile);
         },
         {},
         true},
        {"cache-key-denied",
         [] {
             // The values themselves would be usable, but the key cannot be read. With no board
             // strings either, there is no identity left.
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
        // The whole report is compared with a data file named after the case, so a change in the
        // wording needs that file changed as well.
        EXPECT_EQ(out.str(),
                  test::ReadDataFile("doctor/" + std::string(testCase.name) + ".expected"));

        // The same setup afresh, with the application doctor was pointed at as the host.
        harness::ResetHost();
        // Set up again from nothing, so that whatever doctor's run left in the fake host cannot
        // influence the library.
        testCase.setUp();
        if (testCase.options.application) {
            // Doctor is told about the other application through an option. The library has no
            // such option and takes the path of its host process, so the fake's path is changed
            // instead.
            fake::Get().files.executablePath = *testCase.options.application;
        }
        ExpectTheLibraryAgrees(succeeds, out.str(), testCase.name);
    }
}

TEST(DoctorTest, JsonHoldsEveryStepAndWhatWasFound) {
    using nlohmann::json;
    harness::ResetHost();
    // Serial 7 has no section in the profile, so the fallback to SERIAL0 shows in the JSON as
    // well.
    SetCachedIdentity(u"KESTREL700", u"7");
    PlaceProfile(u"KESTREL700", kProfile);
    DoctorOptions options;
    // The result of the library check is passed in, and it appears as the first step; the JSON
    // test below leaves it out and has one step fewer before the profile file.
    options.libraries = LibraryCheck{true, "qvignition.dll 1.0.0.0 from C:\\Apps\\qvignition.dll"};
    options.json = true;
    std::ostringstream out;
    EXPECT_TRUE(RunDoctor(options, out));
    const json document = json::parse(out.str());
    std::vector<std::string> names;
    for (const json& step : document["steps"]) {
        // Steps are numbered from 1 without gaps. The name is added only after this check, so
        // size() + 1 is the number of the current step.
        EXPECT_EQ(step["step"], names.size() + 1);
        EXPECT_EQ(step["ok"], true);
        names.push_back(step["name"]);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"libraries", "host executable", "board identity",
                                               "profile path", "profile file", "profile text",
                                               "serial section", "port table"}));
    EXPECT_EQ(document["steps"][1]["text"], "C:\\Apps\\host.exe");
    EXPECT_EQ(document["steps"][1]["details"], json({"folder: C:\\Apps"}));
    EXPECT_EQ(document["host_executable"], "C:\\Apps\\host.exe");
    // `board_strings` is null because the identity came from the registry and the board was not
    // asked, whereas `cache_notes` is an empty array: the cache was read and nothing in it was
    // objected to.
    EXPECT_EQ(document["identity"], json({{"name", "KESTREL700"},
                                          {"serial", "7"},
                                          {"source", "registry"},
                                          {"board_strings", nullptr},
                                          {"cache_notes", json::array()}}));
    EXPECT_EQ(document["profile_path"],
              "C:\\Apps\\QvignitionProfile\\QvignitionProfile[KESTREL700].json");
    EXPECT_EQ(document["profile_bytes"], kProfile.size());
    // The section really used is named, not the one asked for; `fell_back` marks the difference.
    EXPECT_EQ(document["section"], json({{"section", "SERIAL0"}, {"fell_back", true}}));
    EXPECT_EQ(document["ports"], json::parse(R"([{"index": 0, "address": 736, "io_port": 736,
                                                 "bit": 0, "method": "gpio"}])"));
    EXPECT_EQ(document["result"], json({{"succeeds", true},
                                        {"failed_step", nullptr},
                                        {"failed_step_name", nullptr},
                                        {"count", 1},
                                        {"text",
                                         "initialisation succeeds; GetIgnitionCount "
                                         "returns 1"}}));
}

TEST(DoctorTest, JsonNamesTheFailedStep) {
    using nlohmann::json;
    harness::ResetHost();
    // The name takes 24 bytes with its terminator and is too long. The board has no strings after
    // the reset, so no identity is found.
    RegAdd(u"KESTREL7001", u"1");
    DoctorOptions options;
    options.json = true;
    std::ostringstream out;
    EXPECT_FALSE(RunDoctor(options, out));
    const json document = json::parse(out.str());
    // The list ends with the step that failed; later steps are left out, not listed as failed. On
    // a mismatch the whole document is printed.
    ASSERT_EQ(document["steps"].size(), 4u) << document.dump(2);
    const json& failed = document["steps"][3];
    EXPECT_EQ(failed["name"], "profile file");
    EXPECT_EQ(failed["ok"], false);
    // The run does not stop at the missing identity: the path is built with an empty name between
    // the brackets, and opening that file is what fails.
    EXPECT_EQ(failed["text"],
              "it cannot be opened; the library prints \"Error opening "
              "C:\\Apps\\QvignitionProfile\\QvignitionProfile[].json!\"");
    EXPECT_EQ(document["identity"]["source"], "none");
    // Only the name gets a note. The serial would have fitted, but it is not used without a
    // readable name.
    EXPECT_EQ(document["identity"]["cache_notes"].size(), 1u);
    EXPECT_EQ(document["identity"]["cache_notes"][0].get<std::string>().rfind(
                  "SystemConfiguration not used: it holds 24 bytes", 0),
              0u);
    // Values that belong to steps not reached are present as null, so a reader of the JSON finds
    // the same keys in both outcomes.
    EXPECT_TRUE(document["profile_bytes"].is_null());
    EXPECT_TRUE(document["ports"].is_null());
    EXPECT_EQ(document["result"]["succeeds"], false);
    // The number counts from 1 like the steps themselves, so it is 4 for index 3 above; with the
    // libraries step included it would be 5.
    EXPECT_EQ(document["result"]["failed_step"], 4);
    EXPECT_EQ(document["result"]["failed_step_name"], "profile file");
    EXPECT_TRUE(document["result"]["count"].is_null());
}

}  // namespace
}  // namespace qvignition::cli
