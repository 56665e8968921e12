// qvignition-cli service start and restart under Wine, against a service that
// refuses to start: it checks everything it depends on before it reports
// running, so the start fails, and the CLI runs the same checks to name the
// object at fault and its fix.
#include <gtest/gtest.h>
#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/windows/service_cli_fixture.h"

namespace qvignition::test {
namespace {

constexpr char kStoppedWith4[] =
    "the service's own exit code 4: others than SYSTEM and Administrators may change what it "
    "loads, reads, runs or writes; what keeps it from starting is above: 1 fault in ";

// One start that the service refuses: what is spoilt after the install, and
// what `service start` (or `restart`) and the service's log then say.
struct RefusedStart {
    const char* name;
    const char* command;  // "start" or "restart"
    // In the service's folder, made writable for Everyone ("" for the folder
    // itself); nullptr for none.
    const wchar_t* writable;
    const char* configuration;  // written over the installed one; nullptr to keep it
    // The beginning of each line of the command's output, the fault's line
    // last; the folder as %SERVICE% in these.
    std::vector<std::string> output;
    std::string mend;    // on the fault's line, after the object
    std::string errors;  // the end of its standard error
    std::string logged;  // in the service's log; empty: it writes no log
};

void PrintTo(const RefusedStart& test, std::ostream* out) {
    *out << test.name;
}

class RefusedStartTest : public InstalledServiceTest,
                         public ::testing::WithParamInterface<RefusedStart> {
  protected:
    std::string Expand(std::string text) const {
        for (size_t at = text.find("%SERVICE%"); at != std::string::npos;
             at = text.find("%SERVICE%")) {
            text.replace(at, 9, folder_.NarrowFolder());
        }
        return text;
    }
};

TEST_P(RefusedStartTest, NamesTheObjectAndItsFixAndFails) {
    const RefusedStart& test = GetParam();
    InstallQuietly();
    DeleteFileW(folder_.Path(L"qvignition-service.log").c_str());
    if (test.writable) {
        LetEveryoneWrite(*test.writable ? folder_.Path(test.writable) : folder_.folder());
    }
    if (test.configuration) folder_.WriteConfiguration(test.configuration);

    const ProgramResult result = Service({test.command});
    EXPECT_EQ(result.exitCode, 1u) << result.output << result.errors;
    std::vector<std::string> output;
    for (const std::string& line : test.output) output.push_back(Expand(line));
    EXPECT_TRUE(LinesBeginWith(result.output, output));
    EXPECT_TRUE(Contains(result.output, Expand(test.mend) + "\n")) << result.output;
    // Under load Wine may fail the start itself when the service ends at
    // once: "cannot start the service: ...; it reports ..." begins the line then.
    const std::string errors = Expand(test.errors);
    EXPECT_TRUE(
        result.errors.size() > errors.size() &&
        result.errors.compare(result.errors.size() - errors.size(), errors.size(), errors) == 0)
        << result.errors << "\nexpected the end " << errors;
    EXPECT_TRUE(BeginsWith(result.errors, "qvignition-cli: ")) << result.errors;
    EXPECT_FALSE(Contains(result.output + result.errors, "is running")) << result.output;
    EXPECT_EQ(Registered().installed, true);
    if (test.logged.empty()) {
        EXPECT_FALSE(folder_.Exists(L"qvignition-service.log")) << folder_.Log();
    } else {
        EXPECT_TRUE(folder_.WaitForLog(Expand(test.logged))) << folder_.Log();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedStartTest,
    ::testing::Values(
        // Never written there: the CLI's own check is what tells it.
        RefusedStart{"WritableFolder",
                     "start",
                     L"",
                     nullptr,
                     {"fault: refused by the service: the service folder %SERVICE%: Everyone "
                      "(S-1-1-0) may change it ("},
                     "; to mend it, let only administrators change %SERVICE%, or install the "
                     "service from a folder that only they may change, such as C:\\Program "
                     "Files\\qvignition",
                     std::string(kStoppedWith4) + "%SERVICE%\n",
                     ""},
        // Checked before the service reports running, not when it first
        // loads the library.
        RefusedStart{
            "WritableProfile",
            "start",
            L"QvignitionProfile\\QvignitionProfile[KESTREL700].json",
            nullptr,
            {"fault: refused by the service: the profile "
             "%SERVICE%\\QvignitionProfile\\QvignitionProfile[KESTREL700].json: Everyone "
             "(S-1-1-0) may change it ("},
            "; to mend it, let only administrators change it: icacls "
            "\"%SERVICE%\\QvignitionProfile\\QvignitionProfile[KESTREL700].json\" /reset gives "
            "it the access of the folder it lies in",
            std::string(kStoppedWith4) +
                "%SERVICE%\\QvignitionProfile\\QvignitionProfile[KESTREL700].json\n",
            "refused: the profile "
            "%SERVICE%\\QvignitionProfile\\QvignitionProfile[KESTREL700].json: "
            "Everyone (S-1-1-0) may change it (write data, append data, write extended "
            "attributes, write attributes, delete); only SYSTEM, Administrators, TrustedInstaller "
            "and the local administrators may change what the service loads, reads, runs or "
            "writes, since it runs as LocalSystem; to mend it, let only administrators change "
            "it: icacls "},
        RefusedStart{"WritableConfiguration",
                     "start",
                     L"qvignition-service.json",
                     nullptr,
                     {"fault: refused by the service: the file "
                      "%SERVICE%\\qvignition-service.json: Everyone (S-1-1-0) may change it ("},
                     "; to mend it, qvignition-cli service install --config "
                     "\"%SERVICE%\\qvignition-service.json\" writes it anew with an access list "
                     "that lets only SYSTEM and Administrators change it",
                     std::string(kStoppedWith4) + "%SERVICE%\\qvignition-service.json\n",
                     "refused: the file %SERVICE%\\qvignition-service.json: Everyone (S-1-1-0) "
                     "may change it"},
        // restart starts a service that was not running, and says the same.
        RefusedStart{"ConfigurationFault",
                     "restart",
                     nullptr,
                     R"({"dry_run": 1})",
                     {"the service qvignition was not running",
                      "fault: line 1, column 13: dry_run must be true or false, but is 1"},
                     "fault: line 1, column 13: dry_run must be true or false, but is 1",
                     "the service's own exit "
                     "code 3: its configuration cannot be read or has faults; what keeps it from "
                     "starting is above: 1 fault in %SERVICE%\\qvignition-service.json; mend a "
                     "copy of %SERVICE%\\qvignition-service.json and install it with "
                     "qvignition-cli service install --config COPY, then start the service "
                     "again\n",
                     "configuration %SERVICE%\\qvignition-service.json: line 1, column 13: "
                     "dry_run must be true or false, but is 1"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvignition::test
