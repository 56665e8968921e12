// doctor on the fake platform: the step at which initialisation fails, and why,
// for each way a host can be set up.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "harness/native/native_host.h"
#include "platform/fake/fake_platform.h"
#include "qvignition.h"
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

const std::string kHostSteps =
    "1. host executable: C:\\Apps\\host.exe\n"
    "   folder: C:\\Apps\n";
const std::string kCachedIdentity =
    "   source: the registry cache HKLM\\SOFTWARE\\VELK\n"
    "   board strings: none, the board query did not run\n";
const std::string kProfilePath =
    "3. profile path: C:\\Apps\\QvignitionProfile\\QvignitionProfile[KESTREL700].json\n";
const std::string kFound = "4. profile file: found, " + std::to_string(kProfile.size()) +
                           " bytes\n"
                           "5. profile text: one JSON value\n";

std::string Fails(int step, const std::string& label) {
    return "result: initialisation fails at step " + std::to_string(step) + " (" + label +
           "); the library prints \"Library initializes fail!\"\n";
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
    const struct {
        const char* name;
        std::function<void()> setUp;
        DoctorOptions options;
        bool succeeds;
        std::string output;
    } cases[] = {
        {"a good profile",
         [] {
             SetCachedIdentity(u"KESTREL700", u"0");
             PlaceProfile(u"KESTREL700", kProfile);
         },
         {},
         true,
         kHostSteps + "2. board identity: name \"KESTREL700\", serial \"0\"\n" + kCachedIdentity +
             kProfilePath + kFound +
             "6. serial section: KESTREL700 > SERIAL0\n"
             "7. port table: 1 input\n"
             "    [0] address 736 (I/O port 0x02E0), bit 0, method \"gpio\"\n"
             "result: initialisation succeeds; GetIgnitionCount returns 1\n"},
        {"a serial without a section of its own",
         [] {
             SetCachedIdentity(u"KESTREL700", u"7");
             PlaceProfile(u"KESTREL700", kProfile);
         },
         {},
         true,
         kHostSteps + "2. board identity: name \"KESTREL700\", serial \"7\"\n" + kCachedIdentity +
             kProfilePath + kFound +
             "6. serial section: KESTREL700 > SERIAL0 (taken for serial \"7\", which has no "
             "section of its own)\n"
             "7. port table: 1 input\n"
             "    [0] address 736 (I/O port 0x02E0), bit 0, method \"gpio\"\n"
             "result: initialisation succeeds; GetIgnitionCount returns 1\n"},
        {"a port table shorter than its count",
         [] {
             SetCachedIdentity(u"KESTREL700", u"1");
             PlaceProfile(u"KESTREL700", kProfile);
         },
         {},
         false,
         kHostSteps + "2. board identity: name \"KESTREL700\", serial \"1\"\n" + kCachedIdentity +
             kProfilePath + kFound +
             "6. serial section: KESTREL700 > SERIAL1\n"
             "7. port table: FAILED: KESTREL700 > SERIAL1 > IGNITIONBITS[1]: is missing: the "
             "array has fewer entries than NUM_OF_IGNITION_PORTS\n" +
             Fails(7, "port table")},
        {"a missing profile",
         [] { SetCachedIdentity(u"KESTREL700", u"0"); },
         {},
         false,
         kHostSteps + "2. board identity: name \"KESTREL700\", serial \"0\"\n" + kCachedIdentity +
             kProfilePath +
             "4. profile file: FAILED: it cannot be opened; the library prints \"Error opening "
             "C:\\Apps\\QvignitionProfile\\QvignitionProfile[KESTREL700].json!\"\n" +
             Fails(4, "profile file")},
        {"a syntax error",
         [] {
             SetCachedIdentity(u"KESTREL700", u"0");
             PlaceProfile(u"KESTREL700", "{\n  \"KESTREL700\": [1,,]\n}");
         },
         {},
         false,
         kHostSteps + "2. board identity: name \"KESTREL700\", serial \"0\"\n" + kCachedIdentity +
             kProfilePath +
             "4. profile file: found, 25 bytes\n"
             "5. profile text: FAILED: not one JSON value: line 2, column 20: syntax error while "
             "parsing value - unexpected ','; expected '[', '{', or a literal\n" +
             Fails(5, "profile text")},
        {"a profile that is the number -1",
         [] {
             SetCachedIdentity(u"KESTREL700", u"0");
             PlaceProfile(u"KESTREL700", "-1.0");
         },
         {},
         false,
         kHostSteps + "2. board identity: name \"KESTREL700\", serial \"0\"\n" + kCachedIdentity +
             kProfilePath +
             "4. profile file: found, 4 bytes\n"
             "5. profile text: FAILED: the whole profile is the number -1, which the library "
             "takes for a missing profile\n" +
             Fails(5, "profile text")},
        {"a profile without the board's entry",
         [] {
             SetCachedIdentity(u"KESTREL700", u"0");
             PlaceProfile(u"KESTREL700", "{\"KESTREL701\": {}}");
         },
         {},
         false,
         kHostSteps + "2. board identity: name \"KESTREL700\", serial \"0\"\n" + kCachedIdentity +
             kProfilePath +
             "4. profile file: found, 18 bytes\n"
             "5. profile text: one JSON value\n"
             "6. serial section: FAILED: KESTREL700: there is no board entry of this name\n" +
             Fails(6, "serial section")},
        {"no identity at all",
         [] {},
         {},
         false,
         kHostSteps +
             "2. board identity: name \"\", serial \"\"\n"
             "   source: none: the registry cache holds no name and the board query returned no "
             "strings, so the library goes on with an empty name and serial\n"
             "   board strings: none\n"
             "3. profile path: C:\\Apps\\QvignitionProfile\\QvignitionProfile[].json\n"
             "4. profile file: FAILED: it cannot be opened; the library prints \"Error opening "
             "C:\\Apps\\QvignitionProfile\\QvignitionProfile[].json!\"\n" +
             Fails(4, "profile file")},
        {"an identity derived from the board strings",
         [] {
             fake::Get().board.strings = {"X", "KESTREL7000-rev2"};
             PlaceProfile(u"KESTREL700", kProfile);
         },
         {},
         true,
         kHostSteps +
             "2. board identity: name \"KESTREL700\", serial \"0\"\n"
             "   source: derived from the board strings, and stored in the registry cache when "
             "the key HKLM\\SOFTWARE\\VELK exists\n"
             "   board strings: \"X\", \"KESTREL7000-rev2\"\n" +
             kProfilePath + kFound +
             "6. serial section: KESTREL700 > SERIAL0\n"
             "7. port table: 1 input\n"
             "    [0] address 736 (I/O port 0x02E0), bit 0, method \"gpio\"\n"
             "result: initialisation succeeds; GetIgnitionCount returns 1\n"},
        {"a name that cannot name a file",
         [] { SetCachedIdentity(u"KESTREL/70", u"0"); },
         {},
         false,
         kHostSteps + "2. board identity: name \"KESTREL/70\", serial \"0\"\n" + kCachedIdentity +
             "3. profile path: FAILED: the name \"KESTREL/70\" cannot name a profile file\n" +
             Fails(3, "profile path")},
        {"another application's folder",
         [] { SetCachedIdentity(u"KESTREL700", u"0"); },
         {u"D:\\Fleet\\tracker.exe"},
         false,
         "1. host executable: D:\\Fleet\\tracker.exe\n"
         "   folder: D:\\Fleet\n"
         "2. board identity: name \"KESTREL700\", serial \"0\"\n" +
             kCachedIdentity +
             "3. profile path: D:\\Fleet\\QvignitionProfile\\QvignitionProfile[KESTREL700].json\n"
             "4. profile file: FAILED: it cannot be opened; the library prints \"Error opening "
             "D:\\Fleet\\QvignitionProfile\\QvignitionProfile[KESTREL700].json!\"\n" +
             Fails(4, "profile file")},
    };
    for (const auto& testCase : cases) {
        harness::ResetHost();
        testCase.setUp();
        std::ostringstream out;
        const bool succeeds = RunDoctor(testCase.options, out);
        EXPECT_EQ(succeeds, testCase.succeeds) << testCase.name;
        EXPECT_EQ(out.str(), testCase.output) << testCase.name;

        // The same setup afresh, with the application doctor was pointed at as the host.
        harness::ResetHost();
        testCase.setUp();
        if (testCase.options.application) {
            fake::Get().files.executablePath = *testCase.options.application;
        }
        ExpectTheLibraryAgrees(succeeds, out.str(), testCase.name);
    }
}

TEST(DoctorTest, StopsWhenTheExecutablePathCannotBeHad) {
    harness::ResetHost();
    fake::Get().files.executablePath.reset();
    std::ostringstream out;
    EXPECT_FALSE(RunDoctor({}, out));
    EXPECT_EQ(out.str(),
              "1. host executable: FAILED: the path of the running executable cannot be had\n" +
                  Fails(1, "host executable"));
    ExpectTheLibraryAgrees(false, out.str(), "no executable path");
}

}  // namespace
}  // namespace qvignition::cli
