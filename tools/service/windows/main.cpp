// qvignition-service.exe: started by the service control manager, or in the
// foreground with --console [--dry-run].
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>

#include "tools/common/windows/console_stop.h"
#include "tools/common/windows/system_library.h"
#include "tools/common/windows/unique_handle.h"
#include "tools/common/windows/windows_text.h"
#include "tools/contract/service_exit_codes.h"
#include "tools/contract/service_names.h"
#include "tools/service/windows/service_host.h"
#include "tools/service/windows/service_run.h"

namespace {

using namespace qvignition::service;
using qvignition::tools::UniqueHandle;

constexpr char kUsage[] =
    "qvignition-service.exe is the ignition service: the service control manager starts it.\n"
    "Install it with:      qvignition-cli service install [--config FILE]\n"
    "Run it in a console:  qvignition-service.exe --console [--dry-run]\n"
    "  --console   the same loop in the foreground, its log also on standard output; Ctrl+C "
    "ends it\n"
    "  --dry-run   log the action instead of doing it\n";

// The stop event is manual-reset: once set it stays set, so a wait begun later still sees it. The
// resume event resets itself when a wait takes it, so one resume wakes the loop once.
class Events {
  public:
    Events()
        : stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          resume_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
    bool ready() const { return stop_ && resume_; }
    HANDLE stop() const { return stop_.get(); }
    HANDLE resume() const { return resume_.get(); }

  private:
    UniqueHandle stop_;
    UniqueHandle resume_;
};

// In a console: Ctrl+C, Ctrl+Break and closing the console stop the loop.
class ConsoleHost : public ServiceHost {
  public:
    bool ready() const { return stop_.ready() && resume_; }
    HANDLE stopEvent() const override { return stop_.event(); }
    StopWhy stopWhy() const override { return StopWhy::Stop; }
    // A console run gets no power events.
    HANDLE resumeEvent() const override { return resume_.get(); }
    void ReportStarting() override {}
    void ReportRunning() override {}
    void ReportStopping(DWORD) override {}

  private:
    qvignition::tools::ConsoleStopSignal stop_;
    UniqueHandle resume_{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
};

// Under the service control manager: the states it is told, and the controls
// it sends (STOP, PRESHUTDOWN, power events).
class ControlManagerHost : public ServiceHost {
  public:
    // Two threads use this host: the one running the service reports states, while the control
    // manager's calls arrive in OnControl on the dispatcher's thread. The lock guards the status
    // they share, and the events carry the controls over to the loop.
    ControlManagerHost() = default;

    // The handler is given this object's address, so the host must stay in place while controls
    // can arrive. The handle it returns is what every later status report needs.
    bool Register() {
        handle_ = RegisterServiceCtrlHandlerExW(kServiceName, &ControlManagerHost::OnControl, this);
        return handle_ != nullptr && events_.ready();
    }
    HANDLE stopEvent() const override { return events_.stop(); }
    // Worth asking once the stop event is set: the handler stores the reason before it sets the
    // event.
    StopWhy stopWhy() const override { return shuttingDown_ ? StopWhy::Shutdown : StopWhy::Stop; }
    HANDLE resumeEvent() const override { return events_.resume(); }

    void ReportStarting() override { Report(SERVICE_START_PENDING, kStartStepWaitHint); }
    void ReportRunning() override { Report(SERVICE_RUNNING, 0); }
    void ReportStopping(DWORD waitHint) override { Report(SERVICE_STOP_PENDING, waitHint); }
    void ReportStopped(int exitCode) {
        std::lock_guard lock(mutex_);
        // Any code but kExitStopped is put in the service-specific field, and
        // ERROR_SERVICE_SPECIFIC_ERROR tells the control manager to look there. With NO_ERROR that
        // field is ignored.
        status_.dwWin32ExitCode =
            exitCode == kExitStopped ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
        status_.dwServiceSpecificExitCode = static_cast<DWORD>(exitCode);
        SetStatus(SERVICE_STOPPED, 0);
    }

  private:
    void Report(DWORD state, DWORD waitHint) {
        std::lock_guard lock(mutex_);
        SetStatus(state, waitHint);
    }
    // With the lock held. A pending state counts its checkpoints up.
    void SetStatus(DWORD state, DWORD waitHint) {
        const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
        status_.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        // The control manager takes a rising checkpoint as progress within a pending state. Two
        // start reports give 1 and 2, running sets 0, and the first stop report gives 1 again.
        status_.dwCheckPoint = pending ? status_.dwCheckPoint + 1 : 0;
        status_.dwCurrentState = state;
        status_.dwWaitHint = waitHint;
        // Controls are accepted only while running, so the control manager sends no stop,
        // preshutdown or power event during a pending state or after the end.
        status_.dwControlsAccepted =
            state == SERVICE_RUNNING
                ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PRESHUTDOWN | SERVICE_ACCEPT_POWEREVENT
                : 0;
        SetServiceStatus(handle_, &status_);
    }

    // Only marks and signals, then returns: the dispatcher's thread must be free for the next
    // control, and the stopping itself is done by the thread that runs the service.
    static DWORD WINAPI OnControl(DWORD control, DWORD eventType, void*, void* context) {
        auto* host = static_cast<ControlManagerHost*>(context);
        switch (control) {
            case SERVICE_CONTROL_PRESHUTDOWN:
                host->shuttingDown_ = true;
                [[fallthrough]];
            case SERVICE_CONTROL_STOP:
                // The pending state is reported before the loop is woken, so this report cannot
                // follow the loop's own, later ones.
                host->ReportStopping(kStopWaitHint);
                SetEvent(host->events_.stop());
                return NO_ERROR;
            case SERVICE_CONTROL_POWEREVENT:
                // Windows may send both notices for one wake-up. They set the same event, so two
                // that come before the loop waits count as one resume.
                if (eventType == PBT_APMRESUMEAUTOMATIC || eventType == PBT_APMRESUMESUSPEND) {
                    SetEvent(host->events_.resume());
                }
                return NO_ERROR;
            case SERVICE_CONTROL_INTERROGATE:
                return NO_ERROR;
            default:
                return ERROR_CALL_NOT_IMPLEMENTED;
        }
    }

    Events events_;
    // Written on the dispatcher's thread and read on the service's without the lock, hence atomic.
    std::atomic<bool> shuttingDown_{false};
    std::mutex mutex_;
    SERVICE_STATUS_HANDLE handle_ = nullptr;
    SERVICE_STATUS status_{};
};

using qvignition::tools::ServiceHandle;

// False only when the service control manager is surely not starting this
// process: no such service, or it is not starting, or starting another process.
// (The dispatcher would say so too, but under Wine only after a long wait.)
bool MayBeStartedByControlManager() {
    const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    // Without an answer from the control manager nothing is certain, so the caller goes on to try
    // the dispatcher.
    if (!manager) return true;
    const ServiceHandle service(OpenServiceW(manager.get(), kServiceName, SERVICE_QUERY_STATUS));
    if (!service) return GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST;
    SERVICE_STATUS_PROCESS status{};
    DWORD size = 0;
    if (!QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO,
                              reinterpret_cast<BYTE*>(&status), sizeof status, &size)) {
        return true;
    }
    // A process id of 0 means none is recorded yet, so it may still become this one. If the
    // service is starting as process 4120 and this is 5300, the answer is false.
    return status.dwCurrentState == SERVICE_START_PENDING &&
           (status.dwProcessId == 0 || status.dwProcessId == GetCurrentProcessId());
}

// Called by the dispatcher on a thread of its own. The host lives on this stack for the whole run,
// and RunService's exit code becomes part of the final stopped state, the last thing reported.
void WINAPI ServiceMain(DWORD, wchar_t**) {
    ControlManagerHost host;
    if (!host.Register()) return;
    host.ReportStarting();
    host.ReportStopped(RunService(RunOptions{}, host));
}

// The result of the run is the process's exit code here, as there is no control manager to report
// it to.
int RunInConsole(bool dryRun) {
    ConsoleHost host;
    if (!host.ready()) {
        std::fprintf(stderr, "qvignition-service: cannot make its events: %s\n",
                     qvignition::tools::WindowsErrorText(GetLastError()).c_str());
        return kExitWindowsFault;
    }
    RunOptions options;
    options.console = true;
    options.dryRun = dryRun;
    return RunService(options, host);
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before everything else, so that libraries loaded later in the run are already under
    // the restriction.
    qvignition::tools::RestrictDllSearchToSystemFolder("qvignition-service");
    const bool console = argc >= 2 && std::strcmp(argv[1], "--console") == 0;
    if (console && (argc == 2 || (argc == 3 && std::strcmp(argv[2], "--dry-run") == 0))) {
        // The condition above lets a third argument through only when it is --dry-run, so the
        // count alone tells the two forms apart.
        return RunInConsole(argc == 3);
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return kExitStopped;
    }
    if (argc > 1) {
        // The first argument that has no place here.
        const int wrong = console ? 2 : 1;
        // The hint is for --dry-run given first: "--dry-run --console" is refused at argument 1
        // with the hint, while "--console --fast" is refused at argument 2 without it.
        const bool dryRunAlone = std::strcmp(argv[wrong], "--dry-run") == 0 && !console;
        std::fprintf(stderr, "qvignition-service: argument %d \"%s\" is not understood%s\n%s",
                     wrong, argv[wrong], dryRunAlone ? " (it needs --console before it)" : "",
                     kUsage);
        return kExitUsage;
    }
    if (MayBeStartedByControlManager()) {
        // The service table wants a writable name, so the constant is copied, its terminating null
        // included.
        wchar_t name[std::size(kServiceName)];
        std::copy(std::begin(kServiceName), std::end(kServiceName), name);
        const SERVICE_TABLE_ENTRYW services[] = {{name, &ServiceMain}, {nullptr, nullptr}};
        // Blocks until the service has stopped. The process then exits with kExitStopped whatever
        // the run's outcome, since ServiceMain has already reported that to the control manager.
        if (StartServiceCtrlDispatcherW(services)) return kExitStopped;
        // This one error means that the process was started by hand or by another program; it
        // falls through to the usage text below. Other errors are real faults of Windows.
        if (GetLastError() != ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
            std::fprintf(stderr,
                         "qvignition-service: the service control manager cannot be reached: %s\n",
                         qvignition::tools::WindowsErrorText(GetLastError()).c_str());
            return kExitWindowsFault;
        }
    }
    // Reached when the query ruled out a start by the control manager, or when the dispatcher
    // could not connect to it.
    std::fprintf(stderr, "qvignition-service: not started by the service control manager\n%s",
                 kUsage);
    return kExitUsage;
}
