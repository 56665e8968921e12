// Initialisation on the fake platform: where the profile is looked for, the
// console lines of a failed attempt, the retry and the stickiness of success.
#include "profile/initialize.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness/native/native_host.h"
#include "platform/fake/fake_platform.h"
#include "profile/library_state.h"
#include "profile/profile_location.h"

namespace qvignition {
namespace {

using harness::BoardProfile;
using harness::PlaceProfile;
using harness::SetCachedIdentity;

// One gpio port at address 768, bit 2. The tests look for these two values in libraryState to see
// that the table was built from this text.
const std::string kSection =
    R"({"NUM_OF_IGNITION_PORTS": 1, "IGNITIONADDRESS": [768], "IGNITIONBITS": [2],
        "METHOD": ["gpio"]})";

class InitializeTest : public ::testing::Test {
  protected:
    // Success sticks for the whole process, so without a fresh host a test would find the table of
    // the one before it and open nothing. The tests that loop over cases reset again for the same
    // reason.
    void SetUp() override { harness::ResetHost(); }

    // Runs InitializeLibrary; returns its result and what it printed.
    std::pair<int32_t, std::string> Initialize() {
        testing::internal::CaptureStdout();
        int32_t result = 0;
        // A fault in the profile leaves InitializeLibrary as an exception. The test turns it into
        // -99, a value apart from the -1 of a failed attempt and the 1 of success, so that a case
        // can tell the three outcomes apart.
        try {
            result = InitializeLibrary();
        } catch (const std::exception& error) {
            result = -99;
        }
        // Ends the capture after a throw as well: googletest allows one stdout capture at a time,
        // so one left open would break the next Initialize.
        return {result, testing::internal::GetCapturedStdout()};
    }
    std::vector<std::u16string>& opened() { return fake::Get().files.opened; }
};

TEST_F(InitializeTest, ProfilePathFollowsTheExecutableAndTheBoardName) {
    // The folder is what stands before the last backslash of the executable's path. A forward
    // slash does not count: "C:/Apps/host.exe" has no backslash, so like the bare "host.exe" it
    // gives an empty folder and a path that starts at "\QvignitionProfile". An empty board name
    // still makes a file name, with nothing between the brackets.
    const struct {
        std::u16string executable;
        std::u16string name;
        std::u16string path;
    } cases[] = {
        {u"C:\\Apps\\host.exe", u"ABC",
         u"C:\\Apps\\QvignitionProfile\\QvignitionProfile[ABC].json"},
        {u"host.exe", u"ABC", u"\\QvignitionProfile\\QvignitionProfile[ABC].json"},
        {u"C:/Apps/host.exe", u"ABC", u"\\QvignitionProfile\\QvignitionProfile[ABC].json"},
        {u"C:\\Apps\\host.exe", u"", u"C:\\Apps\\QvignitionProfile\\QvignitionProfile[].json"},
        {u"D:\\\u041F\u0443\u0442\u044C\\\u8DEF\\host.exe", u"AB",
         u"D:\\\u041F\u0443\u0442\u044C\\\u8DEF\\QvignitionProfile\\QvignitionProfile[AB].json"},
        {u"\\\\server\\share\\app\\host.exe", u"N..",
         u"\\\\server\\share\\app\\QvignitionProfile\\QvignitionProfile[N..].json"},
    };
    for (const auto& c : cases) {
        harness::ResetHost();
        fake::Get().files.executablePath = c.executable;
        SetCachedIdentity(c.name, u"");
        // The profile lies only at the expected path, so a path built differently finds no file
        // and the attempt does not return 1.
        fake::Get().files.files[c.path] = BoardProfile(fake::Utf8(c.name), kSection);
        EXPECT_EQ(Initialize().first, 1) << fake::Utf8(c.path);
        // Comparing the whole list also shows that no second place was tried.
        EXPECT_EQ(opened(), std::vector<std::u16string>{c.path});
    }
}

// The board a profile file name serves: only a name exactly as the library
// makes it carries one.
TEST(ProfileFileNameTest, GivesBackTheBoardOnlyForTheLibrarysOwnNames) {
    // Brackets inside the name belong to it: "QvignitionProfile[A]B[C].json" gives back "A]B[C",
    // so the name is all that stands between the fixed start and the fixed end. Both ends are
    // compared with case. An empty name comes back as "", which is not the same as no board.
    const struct {
        std::string fileName;
        std::optional<std::string> board;
    } cases[] = {
        {ProfileFileName("KESTREL700"), "KESTREL700"},
        {ProfileFileName(""), ""},
        {ProfileFileName("A]B[C"), "A]B[C"},
        {"QvignitionProfile[B].JSON", std::nullopt},
        {"qvignitionprofile[B].json", std::nullopt},
        {"xQvignitionProfile[B].json", std::nullopt},
        {"QvignitionProfile[B].json.bak", std::nullopt},
        {"QvignitionProfile[.json", std::nullopt},
        {"QvignitionProfile].json", std::nullopt},
        {"B.json", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BoardOfProfileFileName(c.fileName), c.board) << c.fileName;
    }
}

TEST_F(InitializeTest, MissingProfileIsReportedOnEveryAttemptUntilItAppears) {
    SetCachedIdentity(u"ABC", u"1");
    const std::string line =
        "Error opening C:\\Apps\\QvignitionProfile\\QvignitionProfile[ABC].json!\n";
    // A failure is not remembered: each attempt looks for the file again and prints its line
    // again, and initialized stays 0.
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_EQ(Initialize(), std::make_pair(-1, line));
        EXPECT_EQ(libraryState.initialized, 0);
    }
    PlaceProfile(u"ABC", BoardProfile("ABC", kSection));
    EXPECT_EQ(Initialize(), std::make_pair(1, std::string()));
    EXPECT_EQ(libraryState.portCount, 1);
    EXPECT_EQ(libraryState.ports[0].address, 768);
}

TEST_F(InitializeTest, SuccessIsStickyAndTouchesNothingAgain) {
    SetCachedIdentity(u"ABC", u"1");
    PlaceProfile(u"ABC", BoardProfile("ABC", kSection));
    ASSERT_EQ(Initialize().first, 1);
    // The count is taken after the first success. With the profile and the cached identity then
    // removed, a second attempt that looked at either again would fail or raise a count.
    const auto cacheCalls = fake::Get().identity.calls.size();
    fake::Get().files.files.clear();
    fake::Get().identity.key.reset();
    EXPECT_EQ(Initialize(), std::make_pair(1, std::string()));
    EXPECT_EQ(opened().size(), 1u);
    EXPECT_EQ(fake::Get().identity.calls.size(), cacheCalls);
    // Zero even for the first attempt: a cached identity makes the board query unnecessary.
    EXPECT_EQ(fake::Get().board.calls, 0);
}

// As the DLL does not load without QvGeneralIo.dll: a library without its
// general-I/O library fails as the open does, looks for nothing, and succeeds
// once it is there.
TEST_F(InitializeTest, WithoutTheGeneralIoLibraryEveryAttemptFailsAsTheOpenDoes) {
    SetCachedIdentity(u"ABC", u"1");
    PlaceProfile(u"ABC", BoardProfile("ABC", kSection));
    fake::Get().io.loaded = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(Initialize(), std::make_pair(-1, std::string("InitializeWinIo fail\n")));
    }
    // The general-I/O check comes before the identity and the profile, so neither has been touched
    // although both are in place.
    EXPECT_TRUE(opened().empty());
    EXPECT_TRUE(fake::Get().identity.calls.empty());
    fake::Get().io.loaded = true;
    EXPECT_EQ(Initialize(), std::make_pair(1, std::string()));
}

TEST_F(InitializeTest, WholeProfileMinusOneFailsWithoutALine) {
    SetCachedIdentity(u"ABC", u"1");
    // The document is judged by its value and not its spelling, so "-1.0" and surrounding white
    // space count too. The attempt prints nothing, unlike one that finds no profile. The host
    // needs no reset between the texts, as a failed attempt does not stick.
    for (const char* text : {"-1", "-1.0", " -1 \n"}) {
        PlaceProfile(u"ABC", text);
        EXPECT_EQ(Initialize(), std::make_pair(-1, std::string())) << text;
    }
    PlaceProfile(u"ABC", "-2");
    EXPECT_EQ(Initialize().first, -99);  // a number is no object: a profile fault
}

TEST_F(InitializeTest, FaultEndsTheAttemptAndTheNextAttemptStartsAfresh) {
    SetCachedIdentity(u"ABC", u"1");
    // The section announces three ports but each list holds only two entries, so the table cannot
    // be completed.
    PlaceProfile(u"ABC", BoardProfile("ABC", R"({"NUM_OF_IGNITION_PORTS": 3,
        "IGNITIONADDRESS": [1, 2], "IGNITIONBITS": [1, 2], "METHOD": ["gpio", "gpio"]})"));
    EXPECT_EQ(Initialize().first, -99);
    EXPECT_EQ(libraryState.initialized, 0);
    EXPECT_EQ(libraryState.ports, nullptr);  // nothing half-built is published
    PlaceProfile(u"ABC", BoardProfile("ABC", kSection));
    EXPECT_EQ(Initialize().first, 1);
    // One open for each attempt: the second reads the replaced file and keeps nothing of the
    // first.
    EXPECT_EQ(opened().size(), 2u);
}

TEST_F(InitializeTest, NamesUnfitForAFileNameOpenNothing) {
    // Separators, the drive colon, wildcards, other characters that Windows bars from file names,
    // and control characters. The message shows printable characters as they are and control
    // characters as an escape, so byte 1 appears as the four characters \x01.
    const struct {
        std::u16string name;
        std::string shown;
    } cases[] = {
        {u"..\\..\\x", "..\\..\\x"},
        {u"../x", "../x"},
        {u"C:x", "C:x"},
        {u"A*", "A*"},
        {u"A?", "A?"},
        {u"A\"", "A\""},
        {u"A<", "A<"},
        {u"A>", "A>"},
        {u"A|", "A|"},
        {u"A\x01", "A\\x01"},
        {u"A\x7F", "A\\x7F"},
    };
    for (const auto& c : cases) {
        harness::ResetHost();
        SetCachedIdentity(c.name, u"");
        EXPECT_EQ(Initialize(), std::make_pair(-1, "System configuration name \"" + c.shown +
                                                       "\" cannot name a profile file\n"));
        // The name is refused before any open, so one such as "..\..\x" never leads out of the
        // profile folder.
        EXPECT_TRUE(opened().empty());
    }
}

// The identity is good here, so the missing executable path alone causes the failure. It is an
// ordinary -1, not an exception.
TEST_F(InitializeTest, ExecutablePathThatCannotBeHadFailsTheAttempt) {
    SetCachedIdentity(u"ABC", u"1");
    fake::Get().files.executablePath.reset();
    EXPECT_EQ(Initialize().first, -1);
    EXPECT_TRUE(opened().empty());
}

TEST_F(InitializeTest, SerialSelectsItsSection) {
    const struct {
        std::u16string serial;
        int32_t count;
    } cases[] = {{u"1", 1}, {u"", 2}, {u"9", 3}};
    // Serial "1" takes SERIAL1 and an empty serial takes SERIAL. "9" has no SERIAL9 and falls back
    // to SERIAL0. Each section has a different port count, so the count tells which one was used.
    for (const auto& c : cases) {
        harness::ResetHost();
        SetCachedIdentity(u"ABC", c.serial);
        PlaceProfile(u"ABC", R"({"ABC": {
            "SERIAL1": {"NUM_OF_IGNITION_PORTS": 1, "IGNITIONADDRESS": [1], "IGNITIONBITS": [1], "METHOD": ["a"]},
            "SERIAL": {"NUM_OF_IGNITION_PORTS": 2, "IGNITIONADDRESS": [1, 2], "IGNITIONBITS": [1, 2], "METHOD": ["a", "b"]},
            "SERIAL0": {"NUM_OF_IGNITION_PORTS": 3, "IGNITIONADDRESS": [1, 2, 3], "IGNITIONBITS": [1, 2, 3], "METHOD": ["a", "b", "c"]}}})");
        // The result is 1 for success whatever the number of ports; the number itself is in
        // libraryState.portCount.
        EXPECT_EQ(Initialize().first, 1);
        EXPECT_EQ(libraryState.portCount, c.count) << fake::Utf8(c.serial);
    }
}

TEST_F(InitializeTest, ConcurrentFirstAttemptsBuildOneTable) {
    SetCachedIdentity(u"ABC", u"1");
    PlaceProfile(u"ABC", BoardProfile("ABC", kSection));
    std::atomic<int> ready{0};
    std::atomic<int> succeeded{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&] {
            // Each thread waits until all 16 have started, so that the first attempts overlap as
            // far as possible.
            ++ready;
            while (ready < 16) std::this_thread::yield();
            // Calls the library directly, since the fixture's capture of stdout serves one caller
            // at a time. The table is read straight after the return: a thread that got 1 before
            // the ports were published would not be counted.
            if (InitializeLibrary() == 1 && libraryState.portCount == 1 &&
                libraryState.ports[0].bit == 2) {
                ++succeeded;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(succeeded, 16);
    // One open for 16 callers: one thread read the profile and the others took its result.
    EXPECT_EQ(opened().size(), 1u);
}

}  // namespace
}  // namespace qvignition
