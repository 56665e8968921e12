// Copies of VERSION.dll and POWRPROF.dll planted beside the service and the
// CLI. Neither is a Known DLL, so Windows would take such a copy from a
// program's folder for a static import or a load by bare name. Wine keeps its
// own copies first unless told otherwise: ctest runs this test with
// WINEDLLOVERRIDES=version,powrprof=n,b, and each folder's probe shows first
// that a plain LoadLibraryW there does take the planted copy. (A child takes
// WINEDLLOVERRIDES from the Unix environment Wine started with, whatever its
// parent's Windows environment says, so the test cannot set it itself.)
//
// Wine has no Known DLLs, and its own user32.dll imports VERSION.dll: every
// program that imports user32 or ole32 loads the planted VERSION.dll before
// its first line runs. Windows resolves user32's imports as Known DLLs. So here
// the programs must never call the planted VERSION.dll, and never load the
// planted POWRPROF.dll.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/windows/service_fixture.h"
#include "tests/windows/test_folder.h"
#include "tools/common/windows/system_library.h"

namespace qvignition::test {
namespace {

using tools::SystemLibrary;
using Marks = std::set<std::string>;

const std::vector<std::wstring> kPlantedNames = {L"VERSION.dll", L"POWRPROF.dll"};

// build/windows/planted, where this build's planted DLLs are made.
std::wstring PlantedSource(const std::wstring& name) {
    const std::wstring bin = ThisFolder();
    return bin.substr(0, bin.rfind(L'\\')) + L"\\planted\\" + name;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The planted DLLs and the probe in a program's folder.
class PlantedDlls {
  public:
    explicit PlantedDlls(std::wstring folder) : folder_(std::move(folder)) {
        for (const std::wstring& name : kPlantedNames) Copy(PlantedSource(name), name);
        Copy(ThisFolder() + L"\\planted_dll_probe.exe", L"planted_dll_probe.exe");
    }

    // What was done to the planted DLLs since the last call, "VERSION.dll
    // loaded", "VERSION.dll called"; the marks are removed.
    Marks TakeMarks() const {
        Marks marks;
        for (const std::wstring& name : kPlantedNames) {
            for (const std::string what : {"loaded", "called"}) {
                const std::wstring mark = folder_ + L"\\" + name + L"." + Wide(what);
                if (GetFileAttributesW(mark.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
                marks.insert(Narrow(name) + " " + what);
                DeleteFileW(mark.c_str());
            }
        }
        return marks;
    }

    // The marks left by a program, but for Wine's own load of VERSION.dll.
    Marks TakeProgramMarks() const {
        Marks marks = TakeMarks();
        marks.erase("VERSION.dll loaded");
        return marks;
    }

    ProgramResult Probe(const std::string& how, const std::wstring& name) const {
        return RunningProgram(folder_ + L"\\planted_dll_probe.exe", {how, Narrow(name)}).Wait();
    }

    // Without this the test proves nothing: a plain load from the folder takes both copies.
    void ExpectAPlainLoadTakesThem() const {
        for (const std::wstring& name : kPlantedNames) {
            const ProgramResult probe = Probe("plain", name);
            EXPECT_EQ(probe.exitCode, 0u) << probe.output << probe.errors;
        }
        EXPECT_EQ(TakeMarks(), Marks({"VERSION.dll loaded", "VERSION.dll called",
                                      "POWRPROF.dll loaded", "POWRPROF.dll called"}))
            << "Wine does not load a DLL planted beside a program here: is WINEDLLOVERRIDES "
               "version,powrprof=n,b set?";
    }

  private:
    void Copy(const std::wstring& from, const std::wstring& name) const {
        const std::wstring to = folder_ + L"\\" + name;
        EXPECT_TRUE(CopyFileW(from.c_str(), to.c_str(), FALSE)) << Narrow(from);
    }

    std::wstring folder_;
};

// --- How a DLL of a system name is loaded from a program's folder ---

struct ProbeCase {
    const char* how;
    Marks version;   // what the probe did to the planted VERSION.dll
    Marks powrprof;  // and to POWRPROF.dll
};

class PlantedDllProbeTest : public ::testing::TestWithParam<ProbeCase> {
  protected:
    void TearDown() override { RemoveTree(folder_); }
    const std::wstring folder_ = MakeTempFolder(L"qvplant");
};

TEST_P(PlantedDllProbeTest, TakesThePlantedCopyOnlyWithoutTheRestriction) {
    const PlantedDlls planted(folder_);
    for (const std::wstring& name : kPlantedNames) {
        SCOPED_TRACE(Narrow(name));
        const ProgramResult probe = planted.Probe(GetParam().how, name);
        // The system's own copy loads where the planted one does not.
        EXPECT_EQ(probe.exitCode, 0u) << probe.output << probe.errors;
        EXPECT_EQ(probe.errors, "");
        EXPECT_EQ(planted.TakeMarks(),
                  name == L"VERSION.dll" ? GetParam().version : GetParam().powrprof);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedDllProbeTest,
    ::testing::Values(ProbeCase{"plain",
                                {"VERSION.dll loaded", "VERSION.dll called"},
                                {"POWRPROF.dll loaded", "POWRPROF.dll called"}},
                      ProbeCase{"restricted", {}, {}}, ProbeCase{"system", {}, {}}),
    [](const auto& info) { return std::string(info.param.how); });

// --- The programs with the planted copies beside them ---

TEST(PlantedDllTest, TheServiceTakesNeitherThroughAHibernationDryRun) {
    const CachedIdentity identity(L"KESTREL700", L"1");
    const ServiceFolder folder;
    const PlantedDlls planted(folder.folder());
    planted.ExpectAPlainLoadTakesThem();
    // Every input reads off, so the action is due a second after the start.
    folder.WriteConfiguration(
        "{\"poll_interval_ms\": 50, \"off_delay_seconds\": 1, \"action\": \"hibernate\", "
        "\"start_grace_seconds\": 0}");
    const auto console = folder.Start({"--console", "--dry-run"});
    ASSERT_TRUE(console->WaitForLines(
        "dry run: action hibernate would call SetSuspendState(TRUE, FALSE, FALSE)", 1))
        << console->Output();
    EXPECT_TRUE(Contains(console->Output(), "library ready: 3 ignition inputs"))
        << console->Output();
    EXPECT_EQ(planted.TakeProgramMarks(), Marks{});
}

TEST(PlantedDllTest, TheCliTakesNeitherInTheCommandsThatLoadTheLibrary) {
    AppFolder app(L"qvignition-cli.exe");
    app.CopyLibraries();
    const SampleBoard board(app, L"1");
    const PlantedDlls planted(Wide(app.folder()));
    planted.ExpectAPlainLoadTakesThem();
    const std::vector<std::vector<std::string>> commands = {
        {"--version"}, {"status"}, {"watch", "--duration", "0.5"}, {"doctor"}};
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command[0]);
        const ProgramResult result = app.Run(command);
        EXPECT_EQ(result.exitCode, 0u) << result.output << result.errors;
        EXPECT_EQ(planted.TakeProgramMarks(), Marks{});
    }
    // The version comes from the system's VERSION.dll, not the planted one that fails.
    EXPECT_EQ(app.Run({"--version"}).output, "qvignition-cli 1.0.0 (qvignition.dll 1.0.0.0)\n");
}

// --- SystemLibrary in this process ---

std::wstring SystemFolder() {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    return std::wstring(folder, length);
}

TEST(SystemLibraryTest, TakesTheFunctionsOfASystemDll) {
    std::string failure;
    const auto version = SystemLibrary::Load(L"VERSION.dll", failure);
    ASSERT_TRUE(version) << failure;
    decltype(&GetFileVersionInfoSizeW) getInfoSize = nullptr;
    ASSERT_TRUE(version->Find("GetFileVersionInfoSizeW", getInfoSize, failure)) << failure;
    DWORD ignored = 0;
    EXPECT_GT(getInfoSize((ThisFolder() + L"\\qvignition.dll").c_str(), &ignored), 0u);
    EXPECT_EQ(failure, "");
}

TEST(SystemLibraryTest, SaysWhichDllOrFunctionIsMissing) {
    const std::string system = Narrow(SystemFolder());
    std::string failure;
    // qvignition.dll lies beside this program and on its DLL path, but not in the system folder.
    EXPECT_FALSE(SystemLibrary::Load(L"qvignition.dll", failure));
    EXPECT_TRUE(Contains(failure, "qvignition.dll cannot be loaded from " + system + ": "))
        << failure;
    EXPECT_TRUE(Contains(failure, "(error 126)")) << failure;

    const auto power = SystemLibrary::Load(L"POWRPROF.dll", failure);
    ASSERT_TRUE(power) << failure;
    BOOLEAN(WINAPI * setSuspendState)(BOOLEAN, BOOLEAN, BOOLEAN) = nullptr;
    EXPECT_TRUE(power->Find("SetSuspendState", setSuspendState, failure)) << failure;
    EXPECT_FALSE(power->Find("SetSuspendStateSoon", setSuspendState, failure));
    EXPECT_EQ(setSuspendState, nullptr);
    EXPECT_TRUE(Contains(failure, system + "\\POWRPROF.dll has no function SetSuspendStateSoon: "))
        << failure;
    EXPECT_TRUE(Contains(failure, "(error 127)")) << failure;
}

}  // namespace
}  // namespace qvignition::test
