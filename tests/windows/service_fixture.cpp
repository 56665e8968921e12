/*
 * Builds a folder in which the service program can run on its own, drives its inputs through files
 * and watches what it does through its log and other files. Tests set the folder up first, then
 * start the program from it in a console or register it with the service control manager, change
 * the inputs, and wait. The waits share one polling loop with a time limit, so a condition that
 * does not come about ends in false and not in a hang. The rest changes access lists of files and
 * of a registry key, and runs sc.exe for the registered service.
 */
#include "tests/windows/service_fixture.h"

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "tests/windows/test_folder.h"
#include "tools/common/windows/checked_file.h"

namespace qvignition::test {

namespace {

using Clock = std::chrono::steady_clock;

// build/windows/bin, where the tests and the programs are built.
std::wstring BuiltFile(const std::wstring& name) {
    return ThisFolder() + L"\\" + name;
}

std::wstring SimulatorFile() {
    // The simulator is built in a folder beside that of the tests: from build\windows\bin the last
    // part is cut off, which gives build\windows\sim\QvGeneralIo.dll.
    const std::wstring bin = ThisFolder();
    return bin.substr(0, bin.rfind(L'\\')) + L"\\sim\\QvGeneralIo.dll";
}

// FALSE lets the copy replace a file that is already there. A failed copy marks the test as failed
// but does not end it.
void Copy(const std::wstring& from, const std::wstring& to) {
    EXPECT_TRUE(CopyFileW(from.c_str(), to.c_str(), FALSE)) << Narrow(from) << " -> " << Narrow(to);
}

// Checks `done` until it holds, at most for `timeout`.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    // The condition comes before the clock, so it is checked at least once, even with a timeout of
    // zero, and once more after the last sleep. The wait can overrun the limit by one sleep and
    // one check.
    while (!done()) {
        if (Clock::now() >= end) return false;
        Sleep(20);
    }
    return true;
}

std::string WithoutCarriageReturns(const std::string& text) {
    std::string out;
    for (const char character : text) {
        if (character != '\r') out += character;
    }
    return out;
}

}  // namespace

// The two flags decide only about the simulator and the sample profile. The profile folder and the
// state file are made in either case, so a test can call AddGeneralIo or AddProfile later, even
// while the service runs.
ServiceFolder::ServiceFolder(bool withGeneralIo, bool withProfile)
    : folder_(MakeTempFolder(L"qvsvc")) {
    // The service refuses a folder that others may change, or one below a
    // folder that lets others rename what lies in it (as Wine shows a folder
    // of mode 1777): a test of it here would prove nothing.
    std::vector<tools::UniqueHandle> held;
    // The failure is recorded and the set-up goes on, as a constructor cannot leave through one of
    // gtest's ASSERT macros.
    if (const auto refusal = tools::CheckFolderChain(folder_, "the test's service folder", held)) {
        ADD_FAILURE() << "no place for the service's tests where only administrators may "
                         "change the folders: "
                      << refusal->Text();
    }
    for (const wchar_t* program :
         {L"qvignition-service.exe", L"qvignition.dll", L"service_helper.exe"}) {
        Copy(BuiltFile(program), Path(program));
    }
    CreateDirectoryW(Path(L"QvignitionProfile").c_str(), nullptr);
    SetSimulator("");
    if (withGeneralIo) AddGeneralIo();
    if (withProfile) AddProfile();
}

// Programs started from the folder must have ended by now, since Windows does not delete the file
// of a running program.
ServiceFolder::~ServiceFolder() {
    RemoveTree(folder_);
}

void ServiceFolder::AddGeneralIo() const {
    Copy(SimulatorFile(), Path(L"QvGeneralIo.dll"));
}

void ServiceFolder::AddProfile() const {
    const std::string sample =
        std::string(QV_SAMPLE_PROFILES) + "\\QvignitionProfile[KESTREL700].json";
    // Widens the path one char at a time, which is right for ASCII paths only.
    Copy(std::wstring(sample.begin(), sample.end()),
         Path(L"QvignitionProfile\\QvignitionProfile[KESTREL700].json"));
}

void ServiceFolder::WriteConfiguration(const std::string& json) const {
    Write(L"qvignition-service.json", json);
}

// The new state is written to a file beside the old one and then moved over it, so that a reader
// finds either the old state or the new one, not half of one.
void ServiceFolder::SetSimulator(const std::string& state) const {
    const std::wstring next = Path(L"QvGeneralIo.state.next");
    // The unnamed stream is closed at the end of this statement, before the move needs the file.
    std::ofstream(next.c_str(), std::ios::binary | std::ios::trunc) << state << "\n";
    // The service may hold the old file open for a moment; try again then.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Tried up to 100 times with 10 ms between, so about a second passes before the test is
        // marked as failed.
        if (MoveFileExW(next.c_str(), Path(L"QvGeneralIo.state").c_str(),
                        MOVEFILE_REPLACE_EXISTING)) {
            return;
        }
        Sleep(10);
    }
    ADD_FAILURE() << "cannot replace the simulator's state file";
}

// Both ports go into one replacement, so the three inputs change together. For example, true,
// false, true gives "0x2e0 = 1" and "0x2e1 = 0x10"; with all three true the first becomes 3.
void ServiceFolder::SetInputs(bool input0, bool input1, bool input2) const {
    const int low = (input0 ? 0x01 : 0) | (input1 ? 0x02 : 0);
    SetSimulator("0x2e0 = " + std::to_string(low) + "\n0x2e1 = " + (input2 ? "0x10" : "0"));
}

std::string ServiceFolder::NarrowFolder() const {
    return Narrow(folder_);
}

// Only the program's path is quoted here. Arguments that contain spaces, such as a path, must
// bring their own quotes.
std::string ServiceFolder::Helper(const std::string& arguments) const {
    return "\"" + Narrow(Path(L"service_helper.exe")) + "\" " + arguments;
}

// A missing file and an empty one both give ""; Exists tells them apart.
std::string ServiceFolder::Read(const std::wstring& name) const {
    std::ifstream file(Path(name).c_str(), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return WithoutCarriageReturns(text.str());
}

void ServiceFolder::Write(const std::wstring& name, const std::string& text) const {
    // Empties and refills the file in place, unlike SetSimulator, so a program that reads it
    // meanwhile may see only part of the text.
    std::ofstream(Path(name).c_str(), std::ios::binary | std::ios::trunc) << text;
}

bool ServiceFolder::Exists(const std::wstring& name) const {
    return GetFileAttributesW(Path(name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Reads the whole log anew at each check and counts lines, not occurrences: a line that holds
// `part` twice counts once. Lines from before the call count too, so waiting for a second such
// line takes a count of 2.
bool ServiceFolder::WaitForLog(const std::string& part, size_t count,
                               std::chrono::milliseconds timeout) const {
    return WaitUntil(
        [&] {
            std::istringstream lines(Log());
            size_t found = 0;
            for (std::string line; std::getline(lines, line);) {
                if (line.find(part) != std::string::npos) ++found;
            }
            return found >= count;
        },
        timeout);
}

bool ServiceFolder::WaitForContent(const std::wstring& name, const std::string& part,
                                   std::chrono::milliseconds timeout) const {
    return WaitUntil([&] { return Read(name).find(part) != std::string::npos; }, timeout);
}

// The file may still be empty or half written when this returns; WaitForContent waits for its
// text.
bool ServiceFolder::WaitForFile(const std::wstring& name, std::chrono::milliseconds timeout) const {
    return WaitUntil([&] { return Exists(name); }, timeout);
}

std::unique_ptr<RunningProgram> ServiceFolder::Start(
    const std::vector<std::string>& arguments) const {
    // Returns without waiting for the service to be ready, so a test waits for a line of the log
    // or another sign before it relies on it.
    return std::make_unique<RunningProgram>(Path(L"qvignition-service.exe"), arguments);
}

void LetEveryoneWrite(const std::wstring& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // WD stands for Everyone and SY for the local system, which keeps full access. The rights
    // given to Everyone are those the log's refusal lists, from write data to delete.
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:(A;;FA;;;SY)(A;;0x1301ff;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    // `dacl` points into the descriptor, so the descriptor is freed only after the list has been
    // set.
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    EXPECT_EQ(SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    LocalFree(descriptor);
}

std::string IdentityCacheAccess() {
    HKEY key = nullptr;
    // KEY_WOW64_64KEY picks the 64-bit view whether the tests are built for 32 or 64 bits. A key
    // that cannot be opened gives "".
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\VELK", 0, READ_CONTROL | KEY_WOW64_64KEY,
                      &key) != ERROR_SUCCESS) {
        return "";
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    GetSecurityInfo(key, SE_REGISTRY_KEY, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                    nullptr, nullptr, nullptr, nullptr, &descriptor);
    RegCloseKey(key);
    wchar_t* sddl = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorW(
        descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &sddl,
        nullptr);
    // `sddl` stays null when the conversion fails, and LocalFree accepts null.
    const std::string text = sddl ? Narrow(sddl) : "";
    LocalFree(sddl);
    LocalFree(descriptor);
    return text;
}

// `sddl` must name both an owner and an access list, as both are replaced. It takes the form that
// IdentityCacheAccess returns, so a test can put back what it read before.
void SetIdentityCacheAccess(const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                                     &descriptor, nullptr));
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    PSID owner = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
    HKEY key = nullptr;
    // Changing the list needs WRITE_DAC and changing the owner needs WRITE_OWNER, so the key is
    // opened with both.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\VELK", 0,
                            WRITE_DAC | WRITE_OWNER | KEY_WOW64_64KEY, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(SetSecurityInfo(key, SE_REGISTRY_KEY,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, owner,
                              nullptr, dacl, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    RegCloseKey(key);
    LocalFree(descriptor);
}

ProgramResult RunSc(const std::vector<std::string>& arguments) {
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    // The full path makes sure that the system's own sc.exe runs and not another one found on the
    // search path.
    return RunningProgram(std::wstring(system) + L"\\sc.exe", arguments).Wait();
}

InstalledService::InstalledService(const ServiceFolder& folder) {
    // sc expects the value after "binPath=" and "start=" as an argument of its own. With "demand"
    // the service runs only when it is started explicitly.
    const ProgramResult created =
        RunSc({"create", "qvignition",
               "binPath=", folder.NarrowFolder() + "\\qvignition-service.exe", "start=", "demand"});
    EXPECT_EQ(created.exitCode, 0u) << created.output << created.errors;
}

InstalledService::~InstalledService() {
    // Stopped first, because deleting a running service only marks it for deletion and its name
    // would stay taken for the next test.
    if (Query().dwCurrentState != SERVICE_STOPPED) {
        Stop();
        WaitForState(SERVICE_STOPPED);
    }
    const ProgramResult deleted = RunSc({"delete", "qvignition"});
    EXPECT_EQ(deleted.exitCode, 0u) << deleted.output << deleted.errors;
}

bool InstalledService::Start() const {
    // Success means that the start was accepted; the service may still be starting, so
    // WaitForState(SERVICE_RUNNING) has to follow where that matters. The same holds for Stop.
    return RunSc({"start", "qvignition"}).exitCode == 0;
}

bool InstalledService::Stop() const {
    return RunSc({"stop", "qvignition"}).exitCode == 0;
}

SERVICE_STATUS_PROCESS InstalledService::Query() const {
    // Stays all zero when the service cannot be opened or queried. State 0 is none of the service
    // states, which begin with SERVICE_STOPPED as 1, so a WaitForState for one of them goes on
    // waiting.
    SERVICE_STATUS_PROCESS status{};
    const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    const SC_HANDLE service =
        manager ? OpenServiceW(manager, L"qvignition", SERVICE_QUERY_STATUS) : nullptr;
    DWORD size = 0;
    if (service) {
        QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                             sizeof status, &size);
        CloseServiceHandle(service);
    }
    if (manager) CloseServiceHandle(manager);
    return status;
}

bool InstalledService::WaitForState(DWORD state, std::chrono::milliseconds timeout) const {
    return WaitUntil([&] { return Query().dwCurrentState == state; }, timeout);
}

}  // namespace qvignition::test
