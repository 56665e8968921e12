// qvignition-cli identity and doctor against the fake WMI locator, with no
// identity cached: the board strings as the tool shows them, and the lines the
// board query prints on a failed step, which go to standard error only.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "harness/windows/identity_registry.h"
#include "tests/windows/cli_fixture.h"
#include "tests/windows/wmi_fixture.h"

namespace qvignition::test {
namespace {

TEST(CliWmiTest, TheBoardQuerysLinesGoToStandardErrorAndItsStringsAreShown) {
    harness::IdentityKey().Delete();
    const AppFolder app(L"qvignition-cli.exe");
    app.CopyLibraries();
    const FakeWmi wmi;
    const struct {
        const char* script;
        std::string lines;  // what the library prints
        std::string boardStrings;
        DWORD identityExitCode;
    } cases[] = {
        {"connect 0x8004100e\n", "Could not connect. Error code = 0x8004100e\n", "none", 1},
        {"object strings 0 X KESTREL7000-rev2\n", "", "\"X\", \"KESTREL7000-rev2\"", 0},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.script);
        wmi.SetScript(testCase.script);
        for (const char* command : {"identity", "doctor"}) {
            const ProgramResult result = app.Run({command});
            EXPECT_EQ(result.errors, testCase.lines) << command;
            EXPECT_NE(result.output.find("board strings: " + testCase.boardStrings + "\n"),
                      std::string::npos)
                << command << "\n"
                << result.output;
        }
        const ProgramResult json = app.Run({"identity", "--json"});
        EXPECT_EQ(json.exitCode, testCase.identityExitCode);
        EXPECT_EQ(json.errors, testCase.lines);
        const nlohmann::json document = nlohmann::json::parse(json.output);
        EXPECT_EQ(document["identity"]["source"], testCase.lines.empty() ? "derived" : "none");
    }
}

}  // namespace
}  // namespace qvignition::test
