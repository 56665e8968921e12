// install, uninstall, start and stop: the service control manager's side.
#include <chrono>
#include <iostream>

#include "platform/platform.h"
#include "tools/cli/exit_codes.h"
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
#include "tools/contract/service_names.h"
#include "tools/contract/windows/service_trust.h"

namespace qvignition::cli {

using service::kServiceConfigFile;
using service::kServiceExecutable;
using service::kServiceNameNarrow;

using tools::WindowsErrorText;

namespace {

// How long start and stop wait for the state they asked for.
constexpr std::chrono::seconds kStateTimeout{30};
constexpr char kWhereToLook[] = "; its log and the Application event log say why";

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
    return "; it reports " + DescribeExit(*state) + kWhereToLook;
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
        return Fail("the service stopped while starting: " + DescribeExit(*state) + kWhereToLook);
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
    std::optional<InstalledService> service =
        InstalledService::Open(access | SERVICE_QUERY_STATUS, step, failure);
    if (!service) Fail(failure);
    return service;
}

constexpr char kAlreadyRunning[] = "is already running";
constexpr char kNotRunning[] = "is not running";

constexpr char kSuggestedFolder[] = "C:\\Program Files\\qvignition";

// The configuration the service will run on: the new one, else the installed
// one as far as it can be read, else the defaults.
service::ServiceConfig ConfigurationToRun(const std::wstring& folder,
                                          const std::optional<std::string>& configFile,
                                          const std::string& newText) {
    std::string text = newText;
    std::string error;
    if (!configFile && service::ReadWholeFile(folder + L"\\" + kServiceConfigFile, text, error) !=
                           service::FileRead::Read) {
        return service::ServiceConfig{};
    }
    return service::ParseServiceConfig(text).config;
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
    std::string config;
    if (configFile) {
        std::string error;
        switch (
            CheckConfigFile(FromArgument(*configFile), std::nullopt, config, error, std::cout)) {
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
    }
    // The service refuses to start from a folder where others may change what
    // it depends on; the new configuration replaces the installed one.
    const std::vector<tools::Refusal> refusals = service::ReviewServiceFiles(
        folder, ConfigurationToRun(folder, configFile, config), {true, !configFile});
    if (!refusals.empty()) {
        for (const tools::Refusal& refusal : refusals) std::cout << refusal.Text() << "\n";
        return Fail("the service would refuse to start from " + ConsoleText(folder) +
                    ": install it into a folder that only administrators may change, such as " +
                    kSuggestedFolder + "; nothing installed");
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
        const std::wstring installed = folder + L"\\" + kServiceConfigFile;
        std::string error;
        if (!tools::ReplaceProtectedFile(installed, config, error)) {
            return Fail("the service is installed, but its configuration is not: " + error);
        }
        std::cout << "configuration: " << ConsoleText(installed)
                  << " (only SYSTEM and Administrators may change it)\n";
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
    // The service reads its settings when it starts.
    const std::optional<InstalledService> service =
        InstalledService::Open(SERVICE_QUERY_STATUS, "query the service", failure);
    const std::optional<ServiceStatus> status = service ? service->State(failure) : std::nullopt;
    if (status && status->state == SERVICE_RUNNING) {
        std::cout << "the service runs on with its old settings until it is started again "
                     "(qvignition-cli service stop, then start)\n";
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
    return kExitOk;
}

int RunServiceStart() {
    const std::optional<InstalledService> service = OpenOrSay(SERVICE_START, "start the service");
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
        OpenOrSay(SERVICE_START | SERVICE_STOP, "restart the service");
    if (!service) return kExitFailed;
    if (AskAndWait(*service, &InstalledService::Stop, "was not running", SERVICE_STOPPED) !=
        kExitOk) {
        return Fail("not started again");
    }
    return AskAndWait(*service, &InstalledService::Start, kAlreadyRunning, SERVICE_RUNNING);
}

}  // namespace qvignition::cli
