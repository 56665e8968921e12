// The service program in a folder of its own, as it is installed on a vehicle
// PC: qvignition-service.exe with qvignition.dll, the simulator as
// QvGeneralIo.dll (reading QvGeneralIo.state beside it, as a service inherits
// no environment), a sample profile, the tests' helper, and its configuration.
// Run in a console, or registered with the prefix's service control manager.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/windows/cli_fixture.h"

namespace qvignition::test {

class ServiceFolder {
  public:
    // `withGeneralIo`, `withProfile`: whether the simulator and the KESTREL700
    // sample profile are put in place at once.
    explicit ServiceFolder(bool withGeneralIo = true, bool withProfile = true);
    ~ServiceFolder();
    ServiceFolder(const ServiceFolder&) = delete;
    ServiceFolder& operator=(const ServiceFolder&) = delete;

    void AddGeneralIo() const;
    void AddProfile() const;
    void WriteConfiguration(const std::string& json) const;
    // Replaces QvGeneralIo.state as a whole: the ports' values, or "read = fail".
    void SetSimulator(const std::string& state) const;
    // KESTREL700 serial 1: inputs 0 and 1 are bits 0 and 1 of 0x2E0, input 2 bit 4 of 0x2E1.
    void SetInputs(bool input0, bool input1, bool input2) const;

    std::wstring Path(const std::wstring& name) const { return folder_ + L"\\" + name; }
    const std::wstring& folder() const { return folder_; }
    std::string NarrowFolder() const;
    // The command line that runs the helper with `arguments`.
    std::string Helper(const std::string& arguments) const;

    std::string Read(const std::wstring& name) const;  // "" when missing
    void Write(const std::wstring& name, const std::string& text) const;
    bool Exists(const std::wstring& name) const;

    // The log (qvignition-service.log), with line ends as "\n".
    std::string Log() const { return Read(L"qvignition-service.log"); }
    // Waits until the log holds at least `count` lines that contain `part`.
    bool WaitForLog(const std::string& part, size_t count = 1,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    // Waits until the file `name` holds `part`.
    bool WaitForContent(const std::wstring& name, const std::string& part,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    // Waits until the file `name` exists.
    bool WaitForFile(const std::wstring& name,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

    std::unique_ptr<RunningProgram> Start(const std::vector<std::string>& arguments) const;

  private:
    std::wstring folder_;
};

// The service "qvignition" registered with `sc create` for the folder's
// program, stopped and deleted at the end. The test program itself is an
// ordinary process of the prefix, so the prefix's services live while it runs.
class InstalledService {
  public:
    explicit InstalledService(const ServiceFolder& folder);
    ~InstalledService();
    InstalledService(const InstalledService&) = delete;
    InstalledService& operator=(const InstalledService&) = delete;

    // sc start / sc stop; true when sc succeeded.
    bool Start() const;
    bool Stop() const;
    SERVICE_STATUS_PROCESS Query() const;
    // Waits until the service is in `state` (SERVICE_RUNNING, SERVICE_STOPPED, ...).
    bool WaitForState(DWORD state,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
};

// Gives Everyone write access to `path` (Wine keeps it as the file's mode bits).
void LetEveryoneWrite(const std::wstring& path);

// The owner and access list of HKLM\SOFTWARE\VELK (64-bit view) in SDDL, and
// setting them. Wine keeps a key's access list as it is set, though it
// enforces none of it.
std::string IdentityCacheAccess();
void SetIdentityCacheAccess(const wchar_t* sddl);

// Runs sc.exe with `arguments`.
ProgramResult RunSc(const std::vector<std::string>& arguments);

}  // namespace qvignition::test
