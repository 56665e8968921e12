#include "tools/cli/windows/service_config_check.h"

#include <windows.h>

#include <iostream>
#include <vector>

#include "tools/cli/exit_codes.h"
#include "tools/cli/report.h"
#include "tools/cli/windows/service_actions.h"
#include "tools/cli/windows/service_console.h"
#include "tools/cli/windows/service_control.h"
#include "tools/service/service_config.h"
#include "tools/service/service_names.h"
#include "tools/service/windows/service_files.h"
#include "tools/service/windows/write_access.h"

namespace qvignition::cli {

using service::kServiceConfigFile;

ConfigCheck CheckConfigFile(const std::wstring& path, bool installed, std::string& text,
                            std::string& error, std::ostream& out) {
    switch (service::ReadWholeFile(path, text, error)) {
        case service::FileRead::Read:
            break;
        case service::FileRead::Missing:
            return ConfigCheck::Missing;
        case service::FileRead::Unreadable:
            return ConfigCheck::Unreadable;
    }
    std::vector<std::string> faults;
    for (const service::ConfigFault& fault : service::ParseServiceConfig(text).faults) {
        faults.push_back(service::DescribeFault(fault));
    }
    if (const std::string others = installed ? service::WhoElseMayWrite(path) : std::string();
        !others.empty()) {
        faults.push_back(others + ": the service refuses a configuration that others may change");
    }
    for (const std::string& fault : faults) out << "fault: " << fault << "\n";
    if (faults.empty()) {
        out << "result: " << ConsoleText(path) << " is clean\n";
        return ConfigCheck::Clean;
    }
    out << "result: " << Counted(faults.size(), "fault", "faults") << " in " << ConsoleText(path)
        << "\n";
    return ConfigCheck::Faults;
}

int RunServiceCheckConfig(const std::optional<std::string>& file) {
    std::wstring path;
    if (file) {
        path = FromArgument(*file);
    } else {
        ServiceFailure failure;
        const std::optional<InstalledService> service = InstalledService::Open(
            SERVICE_QUERY_CONFIG, "find the installed configuration", failure);
        const std::optional<std::wstring> folder =
            service ? service->Folder(failure) : std::nullopt;
        if (!folder) return Fail(failure);
        path = *folder + L"\\" + kServiceConfigFile;
    }
    std::string text;
    std::string error;
    switch (CheckConfigFile(path, !file, text, error, std::cout)) {
        case ConfigCheck::Clean:
            return kExitOk;
        case ConfigCheck::Faults:
            return kExitFailed;
        case ConfigCheck::Missing:
            // The installed service runs on its defaults without a file.
            if (!file) {
                std::cout << "result: no file " << ConsoleText(path)
                          << ": the service uses every key's default\n";
                return kExitOk;
            }
            error = "no such file";
            break;
        case ConfigCheck::Unreadable:
            break;
    }
    std::cerr << "qvignition-cli: cannot open " << ConsoleText(path) << ": " << error << "\n";
    return kExitUsage;
}

}  // namespace qvignition::cli
