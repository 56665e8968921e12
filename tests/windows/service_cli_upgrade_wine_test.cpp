// qvignition-cli service upgrade under Wine: the installed service's program
// and DLLs replaced by the freshly built ones, laid out as a newer SDK with
// versions stamped of their own; what stays, and each refusal.
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/windows/service_cli_fixture.h"
#include "tests/windows/test_folder.h"

namespace qvignition::test {
namespace {

using Version = std::array<WORD, 4>;

constexpr Version kNewer{1, 0, 1, 0};
constexpr Version kOlder{0, 9, 0, 0};
// The files an SDK's bin\ holds.
constexpr const wchar_t* kSdkFiles[] = {L"qvignition-service.exe", L"qvignition.dll",
                                        L"qvignition-cli.exe"};
// Those that the service's folder holds and the upgrade may replace.
constexpr const wchar_t* kServiceFiles[] = {L"qvignition-service.exe", L"qvignition.dll",
                                            L"QvGeneralIo.dll", L"qvignition-cli.exe"};

std::wstring BuiltFile(const wchar_t* name) {
    return ThisFolder() + L"\\" + name;
}

std::string Bytes(const std::wstring& path) {
    std::string bytes;
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
    CloseHandle(file);
    return bytes;
}

void WriteBytes(const std::wstring& path, const std::string& bytes) {
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    CloseHandle(file);
}

// Changes the file version in the fixed part of the file's version resource.
void Stamp(const std::wstring& path, const Version& version) {
    std::string bytes = Bytes(path);
    const size_t fixed = bytes.find("\xBD\x04\xEF\xFE");
    ASSERT_NE(fixed, std::string::npos) << "no version resource";
    const DWORD high = MAKELONG(version[1], version[0]);
    const DWORD low = MAKELONG(version[3], version[2]);
    // dwSignature, dwStrucVersion, then dwFileVersionMS and dwFileVersionLS.
    std::memcpy(&bytes[fixed + 8], &high, sizeof high);
    std::memcpy(&bytes[fixed + 12], &low, sizeof low);
    WriteBytes(path, bytes);
}

// Changes the machine the image says it is built for.
void SetMachine(const std::wstring& path, WORD machine) {
    std::string bytes = Bytes(path);
    LONG headers = 0;
    std::memcpy(&headers, &bytes[offsetof(IMAGE_DOS_HEADER, e_lfanew)], sizeof headers);
    std::memcpy(&bytes[headers + 4], &machine, sizeof machine);
    WriteBytes(path, bytes);
}

class UpgradeTest : public InstalledServiceTest {
  protected:
    // sdk\bin with the built program, library and CLI, stamped `version`.
    void LayOutSdk(const Version& version) const {
        CreateDirectoryW(Sdk().c_str(), nullptr);
        CreateDirectoryW(SdkBin().c_str(), nullptr);
        for (const wchar_t* name : kSdkFiles) {
            ASSERT_TRUE(CopyFileW(BuiltFile(name).c_str(), InSdk(name).c_str(), FALSE));
            Stamp(InSdk(name), version);
        }
    }
    std::wstring Sdk() const { return folder_.Path(L"sdk"); }
    std::wstring SdkBin() const { return folder_.Path(L"sdk\\bin"); }
    std::wstring InSdk(const std::wstring& name) const { return SdkBin() + L"\\" + name; }

    // The service's files as they are now, by name.
    std::vector<std::string> Installed() const {
        std::vector<std::string> files;
        for (const wchar_t* name : kServiceFiles) files.push_back(Bytes(folder_.Path(name)));
        return files;
    }
    // Whether the upgrade left a file of its own beside the service's.
    bool LeftTemporaryFiles() const {
        for (const wchar_t* name : kServiceFiles) {
            for (const wchar_t* suffix : {L".new", L".old"}) {
                if (folder_.Exists(std::wstring(name) + suffix)) return true;
            }
        }
        return false;
    }
    DWORD ServiceState() const {
        SERVICE_STATUS_PROCESS status{};
        const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        const SC_HANDLE service = OpenServiceW(manager, L"qvignition", SERVICE_QUERY_STATUS);
        DWORD size = 0;
        QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                             sizeof status, &size);
        if (service) CloseServiceHandle(service);
        if (manager) CloseServiceHandle(manager);
        return status.dwCurrentState;
    }
};

TEST_F(UpgradeTest, ReplacesTheProgramAndLibraryAndKeepsWhatTheServiceWrote) {
    InstallAndStart();
    // Off for an hour: the state keeps the countdown, and the log the service's lines.
    ASSERT_TRUE(folder_.WaitForContent(L"qvignition-service.state", R"("off_since": "2)"));
    const std::string config = folder_.Read(L"qvignition-service.json");
    const std::string generalIo = Bytes(folder_.Path(L"QvGeneralIo.dll"));
    LayOutSdk(kNewer);
    const std::string sdk = Narrow(Sdk());
    const std::string bin = Narrow(SdkBin());

    // The CLI of the service's folder keeps itself and says how to replace it.
    ProgramResult result = Service({"upgrade", sdk});
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    EXPECT_EQ(result.errors, "");
    EXPECT_TRUE(LinesBeginWith(
        result.output,
        {"new files: " + bin + " (the bin folder of " + sdk + ")",
         "the service qvignition has stopped",
         "replaced qvignition-service.exe 1.0.0.0 with 1.0.1.0",
         "replaced qvignition.dll 1.0.0.0 with 1.0.1.0",
         "kept QvGeneralIo.dll 1.0.0.0: " + bin + " has none",
         "kept qvignition-cli.exe 1.0.0.0: it is the program running this upgrade; to replace it "
         "too, run \"" +
             bin + "\\qvignition-cli.exe\" service upgrade \"" + sdk + "\"",
         "the configuration, state and log in " + folder_.NarrowFolder() + " stay as they were",
         "the service qvignition is running (process "}));
    for (const wchar_t* name : {L"qvignition-service.exe", L"qvignition.dll"}) {
        EXPECT_EQ(Bytes(folder_.Path(name)), Bytes(InSdk(name))) << Narrow(name);
    }
    EXPECT_EQ(Bytes(folder_.Path(L"qvignition-cli.exe")), Bytes(BuiltFile(L"qvignition-cli.exe")));
    EXPECT_EQ(Bytes(folder_.Path(L"QvGeneralIo.dll")), generalIo);
    EXPECT_FALSE(LeftTemporaryFiles());
    EXPECT_EQ(folder_.Read(L"qvignition-service.json"), config);
    // The new program runs on the kept state, writing on to the same log.
    EXPECT_TRUE(folder_.WaitForLog("countdown resumed: the vehicle has been off since "))
        << folder_.Log();
    EXPECT_TRUE(folder_.WaitForLog("starting: qvignition-service ", 2)) << folder_.Log();
    EXPECT_EQ(ServiceState(), static_cast<DWORD>(SERVICE_RUNNING));

    // The new CLI, given the bin folder itself, replaces the installed CLI too;
    // with --allow-older, also by an older one.
    for (const Version& version : {kNewer, kOlder}) {
        LayOutSdk(version);
        const bool older = version == kOlder;
        std::vector<std::string> arguments = {"service", "upgrade", bin};
        if (older) arguments.push_back("--allow-older");
        result = RunningProgram(InSdk(L"qvignition-cli.exe"), arguments).Wait();
        EXPECT_EQ(result.exitCode, 0u) << result.errors;
        const std::string from = older ? "1.0.1.0" : "1.0.0.0";
        const std::string to = older ? "0.9.0.0" : "1.0.1.0";
        // The bin folder given is the one taken, and said without more.
        EXPECT_TRUE(BeginsWith(result.output, "new files: " + bin + "\n")) << result.output;
        EXPECT_TRUE(LinesBeginWith(
            result.output,
            {"new files: ", "the service qvignition has stopped",
             "replaced qvignition-service.exe " + (older ? from : "1.0.1.0") + " with " + to,
             "replaced qvignition.dll " + (older ? from : "1.0.1.0") + " with " + to,
             "replaced qvignition-cli.exe " + from + " with " + to,
             "kept QvGeneralIo.dll 1.0.0.0: " + bin + " has none",
             "the configuration, state and log in ", "the service qvignition is running ("}));
        for (const wchar_t* name : kSdkFiles) {
            EXPECT_EQ(Bytes(folder_.Path(name)), Bytes(InSdk(name))) << Narrow(name);
        }
        EXPECT_FALSE(LeftTemporaryFiles());
    }
    EXPECT_EQ(folder_.Read(L"qvignition-service.json"), config);
    EXPECT_EQ(ServiceState(), static_cast<DWORD>(SERVICE_RUNNING));
}

// Each refusal leaves the installed files as they were and the service running.
TEST_F(UpgradeTest, RefusesWhatItCannotPutInPlaceAndLeavesTheServiceAsItWas) {
    LayOutSdk(kNewer);
    ProgramResult result = Service({"upgrade", Narrow(Sdk())});
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_EQ(result.errors,
              "qvignition-cli: the service qvignition is not installed: nothing to upgrade "
              "(qvignition-cli service install installs it)\n");

    InstallAndStart();
    const std::vector<std::string> before = Installed();
    const std::string sdk = Narrow(Sdk());
    const std::string bin = Narrow(SdkBin());
    const std::string newFiles = "new files: " + bin + " (the bin folder of " + sdk + ")";
    const std::string faults = "qvignition-cli: the new files have ";
    const std::string leftAsItWas = ": nothing replaced, and the service is left as it was\n";
    const std::string library = "fault: " + bin + "\\qvignition.dll ";
    // Held open by another program, without letting it be moved.
    HANDLE inUse = INVALID_HANDLE_VALUE;
    const struct {
        const char* what;
        std::function<void()> prepare;  // on the SDK laid out anew
        std::vector<std::string> arguments;
        DWORD exitCode;
        std::vector<std::string> lines;
        std::string errors;  // the beginning of standard error
    } cases[] = {
        {"no such folder",
         [] {},
         {PathOf("nowhere")},
         2,
         {},
         "qvignition-cli: cannot open " + PathOf("nowhere") +
             ": no such folder; nothing replaced\n"},
        {"no program in the folder or its bin",
         [&] { DeleteFileW(InSdk(L"qvignition-service.exe").c_str()); },
         {sdk},
         2,
         {},
         "qvignition-cli: " + sdk +
             " holds no qvignition-service.exe, neither in bin\\ nor itself: give the new SDK's "
             "folder or its bin folder; nothing replaced\n"},
        {"the service's own folder",
         [] {},
         {folder_.NarrowFolder()},
         2,
         {},
         "qvignition-cli: " + folder_.NarrowFolder() +
             " is the service's own folder: give the folder of the new files, such as the new "
             "SDK's; nothing replaced\n"},
        {"no library",
         [&] { DeleteFileW(InSdk(L"qvignition.dll").c_str()); },
         {sdk},
         1,
         {newFiles, library + "is missing"},
         faults + "1 fault" + leftAsItWas},
        {"a library that is no image",
         [&] { WriteBytes(InSdk(L"qvignition.dll"), "MZ but nothing more"); },
         {sdk},
         1,
         {newFiles, library + "is no Windows program or DLL"},
         faults + "1 fault" + leftAsItWas},
        {"a library for 32-bit Windows",
         [&] { SetMachine(InSdk(L"qvignition.dll"), IMAGE_FILE_MACHINE_I386); },
         {sdk},
         1,
         {newFiles, library + "is built for 32-bit x86 machine 0x14c, not for 64-bit x64 Windows"},
         faults + "1 fault" + leftAsItWas},
        {"a DLL as the program and a program as the library",
         [&] {
             CopyFileW(BuiltFile(L"qvignition.dll").c_str(),
                       InSdk(L"qvignition-service.exe").c_str(), FALSE);
             CopyFileW(BuiltFile(L"qvignition-cli.exe").c_str(), InSdk(L"qvignition.dll").c_str(),
                       FALSE);
         },
         {sdk},
         1,
         {newFiles, "fault: " + bin + "\\qvignition-service.exe is a DLL, not a program",
          library + "is a program, not a DLL"},
         faults + "2 faults" + leftAsItWas},
        {"older files",
         [&] {
             for (const wchar_t* name : kSdkFiles) Stamp(InSdk(name), kOlder);
         },
         {sdk},
         1,
         {newFiles,
          "fault: " + bin +
              "\\qvignition-service.exe 0.9.0.0 is older than the installed 1.0.0.0 "
              "(--allow-older replaces it all the same)",
          library + "0.9.0.0 is older than the installed 1.0.0.0 (--allow-older replaces it all "
                    "the same)"},
         faults + "2 faults" + leftAsItWas},
        // The program is put in place first, and back again.
        {"an installed library in use",
         [&] {
             inUse = CreateFileW(folder_.Path(L"qvignition.dll").c_str(), GENERIC_READ,
                                 FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
         },
         {sdk},
         1,
         {newFiles, "the service qvignition has stopped", "the service qvignition is running ("},
         "qvignition-cli: " + PathOf("qvignition.dll") + " is in use ("},
    };
    for (const auto& [what, prepare, arguments, exitCode, lines, errors] : cases) {
        SCOPED_TRACE(what);
        LayOutSdk(kNewer);
        prepare();
        std::vector<std::string> line = {"upgrade"};
        line.insert(line.end(), arguments.begin(), arguments.end());
        result = Service(line);
        if (inUse != INVALID_HANDLE_VALUE) CloseHandle(inUse);
        inUse = INVALID_HANDLE_VALUE;
        EXPECT_EQ(result.exitCode, exitCode) << result.errors;
        EXPECT_TRUE(LinesBeginWith(result.output, lines));
        EXPECT_EQ(result.errors.substr(0, errors.size()), errors);
        EXPECT_TRUE(Installed() == before) << "an installed file was changed";
        EXPECT_FALSE(LeftTemporaryFiles());
        EXPECT_EQ(ServiceState(), static_cast<DWORD>(SERVICE_RUNNING));
    }
    EXPECT_TRUE(Contains(result.errors,
                         "): end the program that has it open, such as an "
                         "application started from that folder, and upgrade "
                         "again; nothing replaced\n"))
        << result.errors;
}

// On a vehicle, the board maker's QvGeneralIo.dll is never replaced by the
// desk simulator. Another DLL stands in for the board maker's here.
TEST_F(UpgradeTest, RefusesTheDeskSimulatorInPlaceOfTheBoardMakersLibrary) {
    InstallQuietly();
    ASSERT_TRUE(CopyFileW(BuiltFile(L"qvignition.dll").c_str(),
                          folder_.Path(L"QvGeneralIo.dll").c_str(), FALSE));
    LayOutSdk(kNewer);
    const std::wstring bin = SdkBin();
    const std::wstring simulator =
        ThisFolder().substr(0, ThisFolder().rfind(L'\\')) + L"\\sim\\QvGeneralIo.dll";
    ASSERT_TRUE(CopyFileW(simulator.c_str(), InSdk(L"QvGeneralIo.dll").c_str(), FALSE));
    const std::vector<std::string> before = Installed();
    const ProgramResult result = Service({"upgrade", Narrow(bin)});
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_TRUE(LinesBeginWith(
        result.output,
        {"new files: " + Narrow(bin),
         "fault: " + Narrow(bin) +
             "\\QvGeneralIo.dll is the desk simulator, which touches no hardware, and the "
             "installed one is not: the service would read simulated inputs"}));
    EXPECT_TRUE(Installed() == before);
    EXPECT_EQ(ServiceState(), static_cast<DWORD>(SERVICE_STOPPED));
}

// A service that does not stop keeps its files; one that was stopped stays so.
TEST_F(UpgradeTest, ReplacesNothingWhileTheServiceDoesNotStop) {
    const std::wstring helper = L"\"" + folder_.Path(L"service_helper.exe") + L"\" unstoppable";
    const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    const SC_HANDLE service =
        CreateServiceW(manager, L"qvignition", L"qvignition", SERVICE_ALL_ACCESS,
                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                       helper.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr) << GetLastError();
    ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
    SERVICE_STATUS_PROCESS status{};
    DWORD size = 0;
    do {
        ASSERT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                         reinterpret_cast<BYTE*>(&status), sizeof status, &size));
    } while (status.dwCurrentState == SERVICE_START_PENDING);
    ASSERT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    LayOutSdk(kNewer);
    const std::vector<std::string> before = Installed();
    ProgramResult result = Service({"upgrade", Narrow(Sdk())});
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_TRUE(LinesBeginWith(result.output, {"new files: "}));
    EXPECT_TRUE(BeginsWith(result.errors, "qvignition-cli: cannot stop the service: "))
        << result.errors;
    EXPECT_TRUE(
        Contains(result.errors, "\nqvignition-cli: the service did not stop: nothing replaced\n"))
        << result.errors;
    EXPECT_TRUE(Installed() == before);
    EXPECT_FALSE(LeftTemporaryFiles());

    const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, status.dwProcessId);
    ASSERT_NE(process, nullptr);
    TerminateProcess(process, 0);
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
    DeleteService(service);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);

    // Installed and stopped: the files are replaced, and the service is not started.
    InstallQuietly();
    result = Service({"upgrade", Narrow(Sdk())});
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    EXPECT_TRUE(Contains(result.output,
                         "\nthe service qvignition was not running and stays stopped "
                         "(qvignition-cli service start starts it)\n"))
        << result.output;
    EXPECT_FALSE(Contains(result.output, "has stopped")) << result.output;
    EXPECT_EQ(Bytes(folder_.Path(L"qvignition-service.exe")),
              Bytes(InSdk(L"qvignition-service.exe")));
    EXPECT_EQ(ServiceState(), static_cast<DWORD>(SERVICE_STOPPED));
}

}  // namespace
}  // namespace qvignition::test
