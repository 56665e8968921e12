#include "tools/cli/windows/service_control.h"

#include <vector>

#include "tools/common/windows/windows_text.h"
#include "tools/contract/service_exit_codes.h"
#include "tools/contract/service_names.h"

namespace qvignition::cli {

using service::kServiceDescription;
using service::kServiceDisplayName;
using service::kServiceName;
using service::kServiceNameNarrow;

using tools::WindowsErrorText;

namespace {

// A failed service is restarted after 5 seconds. Windows repeats the last action once the list is
// used up, so a fourth failure is followed by a restart too; the failure count starts again after
// a day without one.
constexpr DWORD kRestartDelayMilliseconds = 5000;
constexpr DWORD kRestarts = 3;
constexpr DWORD kFailureCountResetSeconds = 24 * 3600;

// `failure` is written only when the handle is empty, so callers test the handle and not
// `failure`.
ServiceHandle OpenManager(DWORD access, const std::string& step, ServiceFailure& failure) {
    ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, access));
    if (!manager) failure = {step, GetLastError()};
    return manager;
}

// The executable's path quoted, so that a folder with blanks cannot be taken
// for a program and its arguments.
std::wstring QuotedPath(const std::wstring& path) {
    return L"\"" + path + L"\"";
}

// Sets what neither CreateServiceW nor ChangeServiceConfigW takes. InstallService calls it for a
// new and for an existing service, so both end up with the same settings.
bool ConfigureExtras(SC_HANDLE service, ServiceFailure& failure) {
    SERVICE_DESCRIPTIONW description{const_cast<wchar_t*>(kServiceDescription)};
    SC_ACTION restart{SC_ACTION_RESTART, kRestartDelayMilliseconds};
    SC_ACTION restarts[kRestarts] = {restart, restart, restart};
    // The two null pointers are the reboot message and the command to run, neither of which a
    // restart uses.
    SERVICE_FAILURE_ACTIONSW actions{kFailureCountResetSeconds, nullptr, nullptr, kRestarts,
                                     restarts};
    // At a shutdown the service ends a running command and keeps its state: it
    // gets as long as it asks for when it stops.
    SERVICE_PRESHUTDOWN_INFO preshutdown{service::kStopWaitHint};
    // The chain stops at the first call that fails, so GetLastError belongs to that call; settings
    // made before it stay.
    if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description) ||
        !ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &actions) ||
        !ChangeServiceConfig2W(service, SERVICE_CONFIG_PRESHUTDOWN_INFO, &preshutdown)) {
        failure = {"configure the service", GetLastError()};
        return false;
    }
    return true;
}

}  // namespace

// The step has to read well after both "cannot" and "needed to": "start the service" with
// ERROR_ACCESS_DENIED gives "access denied: administrator rights are needed to start the service".
// Two of the errors explain themselves better by the state of the service than by the Windows
// text.
std::string Describe(const ServiceFailure& failure) {
    switch (failure.error) {
        case ERROR_ACCESS_DENIED:
            return "access denied: administrator rights are needed to " + failure.step;
        case ERROR_SERVICE_DOES_NOT_EXIST:
            return "the service " + std::string(kServiceNameNarrow) + " is not installed";
        case ERROR_SERVICE_MARKED_FOR_DELETE:
            return "cannot " + failure.step +
                   ": the service is marked for removal, which ends when every program that "
                   "holds it open (such as the Services console) has closed it";
        default:
            return "cannot " + failure.step + ": " + WindowsErrorText(failure.error);
    }
}

// Creates first and updates only if the name is taken, so no separate query is needed that could
// be out of date by the time of the create. If ConfigureExtras fails, the service stays
// registered, and the next install takes the update path.
std::optional<InstallOutcome> InstallService(const std::wstring& executable,
                                             ServiceFailure& failure) {
    const std::string step = "install the service";
    const ServiceHandle manager = OpenManager(SC_MANAGER_CREATE_SERVICE, step, failure);
    if (!manager) return std::nullopt;
    const std::wstring binary = QuotedPath(executable);
    // No account and no password: LocalSystem.
    ServiceHandle service(CreateServiceW(manager.get(), kServiceName, kServiceDisplayName,
                                         SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                         SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, binary.c_str(),
                                         nullptr, nullptr, nullptr, nullptr, nullptr));
    InstallOutcome outcome = InstallOutcome::Created;
    if (!service) {
        const DWORD error = GetLastError();
        // Other errors end the install, including a service marked for removal, for which Describe
        // has its own words.
        if (error != ERROR_SERVICE_EXISTS) {
            failure = {step, error};
            return std::nullopt;
        }
        outcome = InstallOutcome::Updated;
        service.reset(OpenServiceW(manager.get(), kServiceName, SERVICE_ALL_ACCESS));
        // Null leaves a setting unchanged in this call, whereas in CreateServiceW a null account
        // means LocalSystem. The account is therefore named here, so that an installed service
        // that ran under another one is brought back to it.
        if (!service ||
            !ChangeServiceConfigW(service.get(), SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                  SERVICE_ERROR_NORMAL, binary.c_str(), nullptr, nullptr, nullptr,
                                  L"LocalSystem", L"", kServiceDisplayName)) {
            failure = {"update the installed service", GetLastError()};
            return std::nullopt;
        }
    }
    if (!ConfigureExtras(service.get(), failure)) return std::nullopt;
    return outcome;
}

std::string StateName(DWORD state) {
    switch (state) {
        case SERVICE_STOPPED:
            return "stopped";
        case SERVICE_START_PENDING:
            return "start pending";
        case SERVICE_STOP_PENDING:
            return "stop pending";
        case SERVICE_RUNNING:
            return "running";
        case SERVICE_CONTINUE_PENDING:
            return "continue pending";
        case SERVICE_PAUSE_PENDING:
            return "pause pending";
        case SERVICE_PAUSED:
            return "paused";
        default:
            return "state " + std::to_string(state);
    }
}

// ERROR_SERVICE_SPECIFIC_ERROR only says that the real code is in `specificExitCode`; any other
// value is a Windows error and is described as one.
std::string DescribeExit(const ServiceStatus& state) {
    if (state.exitCode == ERROR_SERVICE_SPECIFIC_ERROR) {
        const std::string code =
            "the service's own exit code " + std::to_string(state.specificExitCode);
        switch (static_cast<int>(state.specificExitCode)) {
            case service::kExitConfigurationRefused:
                return code + ": its configuration cannot be read or has faults";
            case service::kExitUnsafeAccess:
                return code +
                       ": others than SYSTEM and Administrators may change what it loads, reads, "
                       "runs or writes";
            case service::kExitWindowsFault:
                return code + ": Windows refused something it needs";
            default:
                return code;
        }
    }
    return WindowsErrorText(state.exitCode);
}

// `access` must cover the methods called later: SERVICE_QUERY_STATUS for State and WaitFor,
// SERVICE_QUERY_CONFIG for Folder, SERVICE_START, SERVICE_STOP and DELETE for the requests. `step`
// names the caller's purpose, so a refusal here is reported in terms of what was wanted.
std::optional<InstalledService> InstalledService::Open(DWORD access, const std::string& step,
                                                       ServiceFailure& failure) {
    ServiceHandle manager = OpenManager(SC_MANAGER_CONNECT, step, failure);
    if (!manager) return std::nullopt;
    ServiceHandle service(OpenServiceW(manager.get(), kServiceName, access));
    if (!service) {
        failure = {step, GetLastError()};
        return std::nullopt;
    }
    return InstalledService(std::move(manager), std::move(service));
}

namespace {
ServiceStatus StateOf(const SERVICE_STATUS_PROCESS& status) {
    // The values are placed by position and must follow the order of ServiceStatus's members.
    return {status.dwCurrentState, status.dwProcessId, status.dwWin32ExitCode,
            status.dwServiceSpecificExitCode};
}
}  // namespace

std::optional<ServiceStatus> InstalledService::State(ServiceFailure& failure) const {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service_.get(), SC_STATUS_PROCESS_INFO,
                              reinterpret_cast<BYTE*>(&status), sizeof status, &needed)) {
        failure = {"query the service", GetLastError()};
        return std::nullopt;
    }
    return StateOf(status);
}

std::optional<std::wstring> InstalledService::Folder(ServiceFailure& failure) const {
    DWORD needed = 0;
    // This call is expected to fail: with no buffer it only stores the size needed, which covers
    // the structure and the strings behind it.
    QueryServiceConfigW(service_.get(), nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    // An empty buffer means that no size was given; the second call is then skipped, and
    // GetLastError still tells why the first one failed.
    if (buffer.empty() || !QueryServiceConfigW(service_.get(), config, needed, &needed)) {
        failure = {"read the service's configuration", GetLastError()};
        return std::nullopt;
    }
    // The binary path as registered: quoted, or bare, possibly with arguments.
    std::wstring path = config->lpBinaryPathName;
    if (!path.empty() && path.front() == L'"') {
        // For "C:\a\b.exe" in quotes the closing quote is at index 11, so 10 characters from index
        // 1 are taken: C:\a\b.exe. Anything after the closing quote is dropped.
        path = path.substr(1, path.find(L'"', 1) - 1);
    }
    // Cuts at the last backslash and leaves it out: C:\a\b.exe becomes C:\a, so callers add their
    // own separator.
    return path.substr(0, path.find_last_of(L'\\'));
}

// Asked means that Windows accepted the request, not that the service runs; WaitFor tells how the
// start ended. A service that runs already is no failure.
InstalledService::Request InstalledService::Start(ServiceFailure& failure) const {
    if (StartServiceW(service_.get(), 0, nullptr)) return Request::Asked;
    const DWORD error = GetLastError();
    if (error == ERROR_SERVICE_ALREADY_RUNNING) return Request::AlreadyThere;
    failure = {"start the service", error};
    return Request::Failed;
}

InstalledService::Request InstalledService::Stop(ServiceFailure& failure) const {
    SERVICE_STATUS status{};
    if (ControlService(service_.get(), SERVICE_CONTROL_STOP, &status)) return Request::Asked;
    const DWORD error = GetLastError();
    if (error == ERROR_SERVICE_NOT_ACTIVE) return Request::AlreadyThere;
    // Stopping already: wait for it like for a stop asked now.
    if (error == ERROR_SERVICE_CANNOT_ACCEPT_CTRL) return Request::Asked;
    failure = {"stop the service", error};
    return Request::Failed;
}

// Windows only marks the service here; it disappears once it has stopped and every open handle to
// it is closed, the one in this object included.
bool InstalledService::Delete(ServiceFailure& failure) const {
    if (DeleteService(service_.get())) return true;
    failure = {"remove the service", GetLastError()};
    return false;
}

namespace {
// Runs as an APC of the waiting thread: the registration is used up.
void CALLBACK OnStatusChange(void* parameter) {
    // `pContext` points to `registered` in WaitFor; clearing it makes the loop register again
    // before its next sleep. Both run on one thread, so the flag needs no lock.
    auto* notify = static_cast<SERVICE_NOTIFYW*>(parameter);
    *static_cast<bool*>(notify->pContext) = false;
}

DWORD NotifyMask(DWORD state) {
    switch (state) {
        case SERVICE_RUNNING:
            return SERVICE_NOTIFY_RUNNING;
        case SERVICE_START_PENDING:
            return SERVICE_NOTIFY_START_PENDING;
        case SERVICE_STOP_PENDING:
            return SERVICE_NOTIFY_STOP_PENDING;
        // SERVICE_STOPPED comes here, and so does any state without a case above; WaitFor asks for
        // the stopped notification in any event.
        default:
            return SERVICE_NOTIFY_STOPPED;
    }
}
}  // namespace

// Returns the last state seen, also when the time has run out or the service stopped instead of
// reaching `target`; the caller must compare it. Nothing is returned only when the service cannot
// be queried or watched, and then `failure` is set.
std::optional<ServiceStatus> InstalledService::WaitFor(DWORD target,
                                                       std::chrono::milliseconds timeout,
                                                       ServiceFailure& failure) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // A registration lives until its handle is closed: the wait has a handle of
    // its own, closed while `notify` still exists.
    SERVICE_NOTIFYW notify{};
    bool registered = false;
    ServiceHandle watched(OpenServiceW(manager_.get(), kServiceName, SERVICE_QUERY_STATUS));
    if (!watched) {
        failure = {"watch the service", GetLastError()};
        return std::nullopt;
    }
    std::optional<ServiceStatus> now;
    for (;;) {
        // The state is read afresh on each pass, because a wake-up alone does not tell which state
        // was reached, or whether the time ran out.
        now = State(failure);
        if (!now) break;
        // Rounded up, so that 0.4 ms left counts as 1: the loop ends only once the deadline has
        // passed and does not spin on sleeps of 0.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // A stopped service ends every wait: a start that failed would otherwise be waited for
        // until the timeout.
        if (now->state == target || now->state == SERVICE_STOPPED || left.count() <= 0) break;
        // One registration gives one notification. If the sleep ends without the callback having
        // run, the registration still stands and must not be made again.
        if (!registered) {
            notify = SERVICE_NOTIFYW{};
            notify.dwVersion = SERVICE_NOTIFY_STATUS_CHANGE;
            notify.pfnNotifyCallback = &OnStatusChange;
            notify.pContext = &registered;
            const DWORD error = NotifyServiceStatusChangeW(
                watched.get(), NotifyMask(target) | SERVICE_NOTIFY_STOPPED, &notify);
            if (error != ERROR_SUCCESS) {
                failure = {"watch the service", error};
                // Drops the state read above, so that the caller sees a failure and not an
                // outdated state.
                now.reset();
                break;
            }
            registered = true;
        }
        // The sleep must be alertable (TRUE): the callback is delivered only while this thread
        // waits in that way, and its delivery ends the sleep early.
        SleepEx(static_cast<DWORD>(left.count()), TRUE);
    }
    watched.reset();
    // A notification queued before the close is delivered now, while `notify` lives.
    SleepEx(0, TRUE);
    return now;
}

}  // namespace qvignition::cli
