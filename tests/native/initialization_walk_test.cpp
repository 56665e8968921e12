// One walk of initialisation, three readers: the library initialised through
// its export, doctor's report, and the failed step as the service names it.
// For every profile case of tests/data/profiles/ (as board "B", serial "1") and
// for the hosts that fail before the profile, all three see the same outcome,
// and the walk keeps exactly the console lines that the library prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "harness/native/native_host.h"
#include "platform/fake/fake_platform.h"
#include "profile/initialize.h"
#include "qvignition.h"
#include "tests/common/data_file.h"
#include "tools/cli/doctor.h"
#include "tools/common/initialisation_steps.h"

namespace qvignition {
namespace {

struct HostCase {
    std::string name;
    std::function<void()> setUp;  // on a fresh host
};

std::vector<HostCase> ProfileCases() {
    std::vector<std::string> names;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(QV_TEST_DATA) + "/profiles")) {
        if (entry.path().extension() == ".json") names.push_back(entry.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    std::vector<HostCase> cases;
    for (const std::string& name : names) {
        const std::string text = test::ReadDataFile("profiles/" + name + ".json");
        cases.push_back({name, [text] {
                             harness::SetCachedIdentity(u"B", u"1");
                             harness::PlaceProfile(u"B", text);
                         }});
    }
    return cases;
}

// Hosts on which initialisation fails before the profile is read.
std::vector<HostCase> HostFailures() {
    return {
        {"no profile", [] { harness::SetCachedIdentity(u"B", u"1"); }},
        {"no identity", [] {}},
        {"a name unfit for a file name", [] { harness::SetCachedIdentity(u"B/1", u"1"); }},
        {"no executable path",
         [] {
             harness::SetCachedIdentity(u"B", u"1");
             fake::Get().files.executablePath.reset();
         }},
        // The library still checks the name and prints its line; the first step
        // that fails is the host executable all the same.
        {"no executable path and a name unfit for a file name",
         [] {
             harness::SetCachedIdentity(u"B/1", u"1");
             fake::Get().files.executablePath.reset();
         }},
        {"the board query out of memory", [] { fake::Get().board.outOfMemory = true; }},
    };
}

// The step doctor's text says fails, read from the text as "step N (name)
// fails: reason"; nothing when it says initialisation succeeds.
std::optional<std::string> FailedStepInDoctorText(const std::string& text) {
    std::istringstream lines(text);
    constexpr char kFailed[] = ": FAILED: ";
    for (std::string line; std::getline(lines, line);) {
        const size_t failed = line.find(kFailed);
        const size_t dot = line.find(". ");
        if (failed == std::string::npos || dot == std::string::npos || dot > failed) continue;
        return "step " + line.substr(0, dot) + " (" + line.substr(dot + 2, failed - dot - 2) +
               ") fails: " + line.substr(failed + sizeof kFailed - 1);
    }
    return std::nullopt;
}

TEST(InitializationWalkTest, TheLibraryDoctorAndTheServiceSeeTheSameFirstFailedStep) {
    std::vector<HostCase> cases = ProfileCases();
    ASSERT_GT(cases.size(), 50u) << "the profile cases are not where the test looks";
    for (HostCase& host : HostFailures()) cases.push_back(std::move(host));

    for (const HostCase& host : cases) {
        SCOPED_TRACE(host.name);
        // The library, through its export, as an application calls it.
        harness::ResetHost();
        host.setUp();
        testing::internal::CaptureStdout();
        const int32_t count = GetIgnitionCount();
        const std::string printed = testing::internal::GetCapturedStdout();

        harness::ResetHost();
        host.setUp();
        const InitializationWalk walk = WalkInitialization(WalkOptions{});
        std::string walkLines;
        for (const StepLine& line : walk.lines) walkLines += line.text;
        EXPECT_EQ(printed, walkLines + (walk.failure ? "Library initializes fail!\n" : ""));
        EXPECT_EQ(count >= 0, !walk.failure);
        if (count >= 0) {
            EXPECT_EQ(static_cast<size_t>(count), walk.ports->size());
        }

        for (const bool librariesWalked : {false, true}) {
            SCOPED_TRACE(librariesWalked ? "after the libraries step" : "without it");
            harness::ResetHost();
            host.setUp();
            cli::DoctorOptions options;
            if (librariesWalked) options.libraries = cli::LibraryCheck{true, "loaded"};
            std::ostringstream doctor;
            std::ostringstream libraryLines;
            const bool succeeds = cli::RunDoctor(options, doctor, libraryLines);
            EXPECT_EQ(succeeds, count >= 0) << doctor.str();
            EXPECT_EQ(FailedStepInDoctorText(doctor.str()),
                      tools::FirstFailure(walk, librariesWalked))
                << doctor.str();
            if (count >= 0) {
                EXPECT_NE(
                    doctor.str().find("GetIgnitionCount returns " + std::to_string(count) + "\n"),
                    std::string::npos)
                    << doctor.str();
            }
        }
    }
}

// An empty board name shows only as the profile QvignitionProfile[].json: the
// tools tell why the name is empty instead, and nothing when there is a name.
TEST(InitializationWalkTest, AMissingBoardIdentityIsToldInWords) {
    const struct {
        const char* name;
        std::function<void()> setUp;
        std::optional<std::string> told;
    } cases[] = {
        {"nothing cached, nothing from the board", [] {},
         "no board identity: HKLM\\SOFTWARE\\VELK has no SystemConfiguration and the board "
         "query gave none"},
        {"an empty name cached", [] { harness::SetCachedIdentity(u"", u"1"); },
         "no board identity: HKLM\\SOFTWARE\\VELK holds an empty SystemConfiguration"},
        {"only empty board strings",
         [] {
             fake::Get().board.strings = {"", "x"};
         },
         "no board identity: HKLM\\SOFTWARE\\VELK has no SystemConfiguration and the board "
         "query gave no string to derive one from"},
        {"a cached name", [] { harness::SetCachedIdentity(u"B", u"1"); }, std::nullopt},
        {"a name derived from the board", [] { fake::Get().board.strings = {"KESTREL700-1"}; },
         std::nullopt},
        {"the board query out of memory", [] { fake::Get().board.outOfMemory = true; },
         std::nullopt},
        {"no executable path", [] { fake::Get().files.executablePath.reset(); }, std::nullopt},
    };
    for (const auto& [name, setUp, told] : cases) {
        SCOPED_TRACE(name);
        harness::ResetHost();
        setUp();
        EXPECT_EQ(tools::NoBoardIdentity(WalkInitialization(WalkOptions{})), told);
    }
}

}  // namespace
}  // namespace qvignition
