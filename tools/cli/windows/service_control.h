// The ignition service as the service control manager knows it: registering,
// removing, starting, stopping and querying it. Every failure comes back as the
// step and the Windows error, for the CLI's line.
#pragma once

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>

#include "tools/common/windows/unique_handle.h"

namespace qvignition::cli {

using tools::ServiceHandle;

// A call that failed: the step ("start the service") and the Windows error.
struct ServiceFailure {
    std::string step;
    DWORD error = 0;
};

// The line for a failure: administrator rights for access denied, "not
// installed" for a missing service, otherwise the Windows error in words.
std::string Describe(const ServiceFailure& failure);

enum class InstallOutcome { Created, Updated };

// Registers `executable` as the service, or brings an existing registration up
// to date: binary path, display name, description, own process, automatic
// start, LocalSystem, restart on failure.
std::optional<InstallOutcome> InstallService(const std::wstring& executable,
                                             ServiceFailure& failure);

// The state the service control manager reports.
struct ServiceStatus {
    DWORD state = SERVICE_STOPPED;  // SERVICE_RUNNING, ...
    DWORD processId = 0;
    DWORD exitCode = 0;          // dwWin32ExitCode
    DWORD specificExitCode = 0;  // the service's own code, with ERROR_SERVICE_SPECIFIC_ERROR
};

// "stopped", "start pending", "running", ...
std::string StateName(DWORD state);
// How a stopped service ended: "the service's own exit code 3", or the Windows error.
std::string DescribeExit(const ServiceStatus& state);

// The installed service, opened with the rights the command needs.
class InstalledService {
  public:
    // Empty, with `failure` set, when the service is not installed or cannot
    // be opened with `access`.
    static std::optional<InstalledService> Open(DWORD access, const std::string& step,
                                                ServiceFailure& failure);

    std::optional<ServiceStatus> State(ServiceFailure& failure) const;
    // The folder of the registered executable, without a trailing backslash.
    std::optional<std::wstring> Folder(ServiceFailure& failure) const;
    // Asks for a start or a stop; already there when the service was running,
    // or stopped.
    enum class Request { Asked, AlreadyThere, Failed };
    Request Start(ServiceFailure& failure) const;
    Request Stop(ServiceFailure& failure) const;
    bool Delete(ServiceFailure& failure) const;
    // Waits until the service is in `target` or stopped, at most `timeout`.
    // The state then (which may still be pending at the timeout).
    std::optional<ServiceStatus> WaitFor(DWORD target, std::chrono::milliseconds timeout,
                                         ServiceFailure& failure) const;

  private:
    InstalledService(ServiceHandle manager, ServiceHandle service)
        : manager_(std::move(manager)), service_(std::move(service)) {}

    ServiceHandle manager_;
    ServiceHandle service_;
};

}  // namespace qvignition::cli
