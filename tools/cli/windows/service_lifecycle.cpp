// install, uninstall, start and stop: the service control manager's side.
#include <chrono>
#include <iostream>

#include "platform/platform.h"
#include "tools/cli/exit_codes.h"
#include "tools/cli/report.h"
#include "tools/cli/windows/kept_state.h"
#include "tools/cli/windows/service_config_check.h"
#include "tools/cli/windows/service_console.h"
#include "tools/cli/windows/service_control.h"
#include "tools/cli/windows/service_subcommands.h"
#include "tools/common/windows/checked_file.h"
#include "tools/common/windows/event_log_source.h"
#include "tools/common/windows/protected_file.h"
#include "tools/common/windows/service_files.h"
#include "tools/common/windows/windows_text.h"
#include "tools/contract/service_config.h"
#include "tools/contract/service_exit_codes.h"
#include "tools/contract/service_names.h"
#include "tools/contract/utc_time.h"
#include "tools/contract/windows/service_trust.h"

namespace qvignition::cli {

using service::kServiceConfigFile;
using service::kServiceExecutable;
using service::kServiceNameNarrow;

using tools::WindowsErrorText;

namespace {

// How long start and stop wait for the state they asked for; the service's
// checks at start stay within it.
constexpr std::chrono::seconds kStateTimeout{service::kStartWaitLimit / 1000};
// Starts with a semicolon because it is appended to a clause that DescribeExit has already ended,
// both in OwnEnd and in ReportWait.
constexpr char kWhereToLook[] = "; its log and the Application event log say why";

// Why the service stopped while it started: its own exit code and what it
// means. For a configuration it refused or an object that others may change
// (3, 4), the service's own checks run from here, and each fault is printed
// with its object and its fix; a folder that others may change gets no log of
// the service's, so this is what tells it.
std::string WhyItStopped(const InstalledService& service, const ServiceStatus& state) {
    const std::string described = DescribeExit(state);
    const auto code = static_cast<int>(state.specificExitCode);
    ServiceFailure ignored;
    const std::optional<std::wstring> folder =
        state.exitCode == ERROR_SERVICE_SPECIFIC_ERROR &&
                (code == service::kExitConfigurationRefused || code == service::kExitUnsafeAccess)
            ? service.Folder(ignored)
            : std::nullopt;
    if (!folder) return described + kWhereToLook;
    const FoundFaults found = StartFaults(*folder);
    if (found.lines.empty()) {
        return described + "; the same checks find no fault from here" + kWhereToLook;
    }
    for (const std::string& fault : service::ShownFaults(found.lines)) std::cout << fault << "\n";
    std::string why = described + "; what keeps it from starting is above: " + found.Summary();
    if (found.inConfiguration) {
        why += "; mend a copy of " + ConsoleText(*folder + L"\\" + kServiceConfigFile) +
               " and install it with qvignition-cli service install --config COPY, then start "
               "the service again";
    }
    return why;
}

// The end a stopped service reports with an exit code of its own, for a start
// that failed: a service that ends at once may end before its start is
// acknowledged, and then its own code tells why.
std::string OwnEnd(const InstalledService& service) {
    ServiceFailure ignored;
    const std::optional<ServiceStatus> state = service.State(ignored);
    if (!state || state->state != SERVICE_STOPPED ||
        state->exitCode != ERROR_SERVICE_SPECIFIC_ERROR) {
        return "";
    }
    return "; it reports " + WhyItStopped(service, *state);
}

// Waits for `target` after a start or stop was asked for and says where it ended.
int ReportWait(const InstalledService& service, DWORD target) {
    ServiceFailure failure;
    const std::optional<ServiceStatus> state = service.WaitFor(target, kStateTimeout, failure);
    if (!state) return Fail(failure);
    if (state->state == target) {
        std::cout << "the service " << kServiceNameNarrow
                  << (target == SERVICE_RUNNING ? " is running" : " has stopped");
        if (target == SERVICE_RUNNING) std::cout << " (process " << state->processId << ")";
        std::cout << "\n";
        return kExitOk;
    }
    if (state->state == SERVICE_STOPPED) {
        return Fail("the service stopped while starting: " + WhyItStopped(service, *state));
    }
    return Fail("the service is still " + StateName(state->state) + " after " +
                std::to_string(kStateTimeout.count()) + " s");
}

using Ask = InstalledService::Request (InstalledService::*)(ServiceFailure&) const;

// Asks `service` for a start or a stop and waits for its state; a service
// already there is a success.
int AskAndWait(const InstalledService& service, Ask ask, const std::string& alreadyThere,
               DWORD target) {
    ServiceFailure failure;
    // Start and Stop share one signature, so a member pointer lets this function serve both. Asked
    // means only that the request was accepted; the outcome comes from ReportWait. AlreadyThere
    // returns at once, without a wait.
    switch ((service.*ask)(failure)) {
        case InstalledService::Request::Failed:
            return Fail(Describe(failure) + OwnEnd(service));
        case InstalledService::Request::AlreadyThere:
            std::cout << "the service " << kServiceNameNarrow << " " << alreadyThere << "\n";
            return kExitOk;
        case InstalledService::Request::Asked:
            break;
    }
    return ReportWait(service, target);
}

// Opens the service with `access` for `step`, or says why it cannot.
std::optional<InstalledService> OpenOrSay(DWORD access, const std::string& step) {
    ServiceFailure failure;
    // The right to query the status is added for every caller, because OwnEnd and ReportWait read
    // the state through this same handle and would be denied without it.
    std::optional<InstalledService> service =
        InstalledService::Open(access | SERVICE_QUERY_STATUS, step, failure);
    // The failure is reported here, so callers only return kExitFailed and print nothing more.
    if (!service) Fail(failure);
    return service;
}

constexpr char kAlreadyRunning[] = "is already running";
constexpr char kNotRunning[] = "is not running";

// The configuration installed beside the service, which install without
// --config keeps.
struct InstalledConfiguration {
    std::wstring path;
    service::FileRead read = service::FileRead::Missing;
    std::string error;               // why it cannot be read
    service::ConfigReading reading;  // the defaults unless it was read
};

InstalledConfiguration ReadInstalledConfiguration(const std::wstring& folder) {
    InstalledConfiguration installed;
    installed.path = folder + L"\\" + kServiceConfigFile;
    std::string text;
    installed.read =
        service::ReadFileUpTo(installed.path, service::kConfigSizeLimit, text, installed.error);
    if (installed.read == service::FileRead::Read) {
        installed.reading = service::ParseServiceConfig(text);
    }
    return installed;
}

// What install says of the configuration it keeps.
std::string KeptConfigurationLine(const InstalledConfiguration& installed) {
    const std::string path = ConsoleText(installed.path);
    switch (installed.read) {
        case service::FileRead::Missing:
            return "configuration: no file " + path + ": the service uses every key's default";
        case service::FileRead::Unreadable:
            return "configuration: keeping the installed " + path + ", which cannot be read (" +
                   installed.error + "): the service refuses to start on it";
        case service::FileRead::Read:
            break;
    }
    if (installed.reading.Clean()) return "configuration: keeping the installed " + path;
    return "configuration: keeping the installed " + path + ", which has " +
           Counted(installed.reading.faults.size(), "fault", "faults") +
           ": the service refuses to start on it (qvignition-cli service check-config names "
           "them)";
}

// The countdown a state file keeps, which the service resumes when it starts.
void SayKeptCountdown(const std::wstring& folder) {
    const KeptState kept = ReadKeptState(folder);
    if (!kept.state.offSince) return;
    std::cout << "kept countdown: the vehicle off since "
              << service::FormatUtc(*kept.state.offSince) << " (" << ConsoleText(kept.path)
              << "): the service resumes it when it next starts, unless it reads the vehicle on "
                 "by then\n";
}

}  // namespace

int RunServiceInstall(const std::optional<std::string>& configFile) {
    const std::wstring folder = tools::ExecutableFolder();
    if (folder.empty()) return Fail("cannot find this program's own folder: nothing installed");
    const std::wstring executable = folder + L"\\" + kServiceExecutable;
    if (!tools::IsFile(executable)) {
        return Fail(ConsoleText(kServiceExecutable) + " is not beside qvignition-cli.exe in " +
                    ConsoleText(folder) + ": nothing installed");
    }
    const ServicePlace place{folder, std::nullopt};
    std::string config;
    InstalledConfiguration installed;
    if (configFile) {
        std::string error;
        switch (CheckConfigFile(FromArgument(*configFile), place, config, error, std::cout)) {
            case ConfigCheck::Clean:
                break;
            case ConfigCheck::Faults:
                return Fail("the configuration has faults: nothing installed");
            case ConfigCheck::Missing:
                error = "no such file";
                [[fallthrough]];
            case ConfigCheck::Unreadable:
                std::cout.flush();
                std::cerr << "qvignition-cli: cannot open " << *configFile << ": " << error
                          << "; nothing installed\n";
                return kExitUsage;
        }
    } else {
        installed = ReadInstalledConfiguration(folder);
    }
    // The configuration the service will run on: the new one replaces the installed one.
    const service::ServiceConfig toRun =
        configFile ? service::ParseServiceConfig(config).config : installed.reading.config;
    // The service refuses to start from a folder where others may change what
    // it depends on.
    const std::vector<tools::Refusal> refusals =
        service::ReviewServiceFiles(folder, toRun, {true, !configFile});
    if (!refusals.empty()) {
        for (const tools::Refusal& refusal : refusals) {
            std::cout << refusal.Text() << refusal.Mend() << "\n";
        }
        return Fail(
            "the service would refuse to start: mend each object above as its line says; nothing "
            "installed");
    }

    ServiceFailure failure;
    const std::optional<InstallOutcome> outcome = InstallService(executable, failure);
    if (!outcome) return Fail(failure);
    if (const DWORD error = tools::RegisterEventLogSource(executable); error != ERROR_SUCCESS) {
        return Fail(ServiceFailure{"register the event log source", error});
    }
    std::cout << (*outcome == InstallOutcome::Created ? "installed" : "updated") << " the service "
              << kServiceNameNarrow << ": " << ConsoleText(executable)
              << ", automatic start as LocalSystem\n";
    if (configFile) {
        const std::wstring path = folder + L"\\" + kServiceConfigFile;
        std::string error;
        if (!tools::ReplaceProtectedFile(path, config, error)) {
            return Fail("the service is installed, but its configuration is not: " + error);
        }
        std::cout << "configuration: " << ConsoleText(path)
                  << " (only SYSTEM and Administrators may change it)\n";
    } else {
        std::cout << KeptConfigurationLine(installed) << "\n";
        for (const std::string& warning : service::ConfigWarnings(toRun)) {
            std::cout << warning << "\n";
        }
        for (const std::string& warning : BoardInputWarnings(toRun, folder)) {
            std::cout << warning << "\n";
        }
    }
    // The service writes the board identity there; whoever may change it picks the profile.
    if (const uint32_t error = platform::ProtectIdentityCache(); error != 0) {
        return Fail("the service is installed, but the identity cache HKEY_LOCAL_MACHINE\\" +
                    tools::Utf8(reinterpret_cast<const wchar_t*>(platform::kIdentityKey)) +
                    " cannot be protected: " + WindowsErrorText(error));
    }
    std::cout << "identity cache: HKEY_LOCAL_MACHINE\\"
              << tools::Utf8(reinterpret_cast<const wchar_t*>(platform::kIdentityKey))
              << " (only SYSTEM and Administrators may change it)\n";
    SayKeptCountdown(folder);
    // The service reads its settings when it starts.
    const std::optional<InstalledService> service =
        InstalledService::Open(SERVICE_QUERY_STATUS, "query the service", failure);
    const std::optional<ServiceStatus> status = service ? service->State(failure) : std::nullopt;
    if (status && status->state == SERVICE_RUNNING) {
        std::cout << "the service runs on with its old settings until it is started again "
                     "(qvignition-cli service restart)\n";
    }
    return kExitOk;
}

int RunServiceUninstall() {
    ServiceFailure failure;
    const std::optional<InstalledService> service =
        InstalledService::Open(DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG,
                               "remove the service", failure);
    // Removing what is not there leaves the machine as asked.
    if (!service && failure.error == ERROR_SERVICE_DOES_NOT_EXIST) {
        std::cout << "the service " << kServiceNameNarrow
                  << " is not installed: nothing to remove\n";
        return kExitOk;
    }
    if (!service) return Fail(failure);
    const std::optional<std::wstring> folder = service->Folder(failure);
    if (!folder) return Fail(failure);
    switch (service->Stop(failure)) {
        case InstalledService::Request::Failed:
            return Fail(failure);
        case InstalledService::Request::AlreadyThere:
            break;
        case InstalledService::Request::Asked:
            if (ReportWait(*service, SERVICE_STOPPED) != kExitOk) return Fail("nothing removed");
    }
    if (!service->Delete(failure)) return Fail(failure);
    if (const DWORD error = tools::RemoveEventLogSource(); error != ERROR_SUCCESS) {
        return Fail("the service is removed, but not its event log source: " +
                    WindowsErrorText(error));
    }
    std::cout << "removed the service " << kServiceNameNarrow
              << "; its configuration, state and log stay in " << ConsoleText(*folder) << "\n";
    // Read once the service has stopped, which keeps its countdown as it ends.
    const KeptState kept = ReadKeptState(*folder);
    if (!kept.state.offSince) return kExitOk;
    std::string error;
    if (!EndKeptCountdown(kept, error)) {
        return Fail("the service is removed, but the countdown kept in " + ConsoleText(kept.path) +
                    " is not ended: " + error);
    }
    std::cout << "ended the countdown kept since " << service::FormatUtc(*kept.state.offSince)
              << ": installed again, the service counts from when it first sees the vehicle off; "
              << ConsoleText(kept.path) << " keeps the last action and the last run\n";
    return kExitOk;
}

int RunServiceStart() {
    // The configuration tells where the service lies, for a start it refuses.
    const std::optional<InstalledService> service =
        OpenOrSay(SERVICE_START | SERVICE_QUERY_CONFIG, "start the service");
    if (!service) return kExitFailed;
    return AskAndWait(*service, &InstalledService::Start, kAlreadyRunning, SERVICE_RUNNING);
}

int RunServiceStop() {
    const std::optional<InstalledService> service = OpenOrSay(SERVICE_STOP, "stop the service");
    if (!service) return kExitFailed;
    return AskAndWait(*service, &InstalledService::Stop, kNotRunning, SERVICE_STOPPED);
}

int RunServiceRestart() {
    const std::optional<InstalledService> service =
        OpenOrSay(SERVICE_START | SERVICE_STOP | SERVICE_QUERY_CONFIG, "restart the service");
    if (!service) return kExitFailed;
    if (AskAndWait(*service, &InstalledService::Stop, "was not running", SERVICE_STOPPED) !=
        kExitOk) {
        return Fail("not started again");
    }
    return AskAndWait(*service, &InstalledService::Start, kAlreadyRunning, SERVICE_RUNNING);
}

}  // namespace qvignition::cli
