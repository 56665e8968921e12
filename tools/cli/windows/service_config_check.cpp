#include "tools/cli/windows/service_config_check.h"

#include <windows.h>

#include <iostream>

#include "tools/cli/exit_codes.h"
#include "tools/cli/report.h"
#include "tools/cli/windows/service_actions.h"
#include "tools/cli/windows/service_console.h"
#include "tools/cli/windows/service_control.h"
#include "tools/cli/windows/service_names.h"
#include "tools/cli/windows/whole_file.h"
#include "tools/service/service_config.h"
#include "tools/service/windows/write_access.h"

namespace qvignition::cli {

ConfigCheck CheckConfigFile(const std::wstring& path, bool installed, std::string& text,
                            std::ostream& out) {
    if (!ReadWholeFile(path, text)) return ConfigCheck::Unreadable;
    std::vector<std::string> faults;
    for (const service::ConfigFault& fault : service::ParseServiceConfig(text).faults) {
        faults.push_back(service::DescribeFault(fault));
    }
    if (const std::string others = installed ? service::WhoElseMayWrite(path) : std::string();
        !others.empty()) {
        faults.push_back(others + ": the service refuses a configuration that others may change");
    }
    for (const std::string& fault : faults) out << "fault: " << fault << "\n";
    const std::string shown = ConsoleText(path);
    if (faults.empty()) {
        out << "result: " << shown << " is clean\n";
        return ConfigCheck::Clean;
    }
    out << "result: " << Counted(faults.size(), "fault", "faults") << " in " << shown << "\n";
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
    switch (CheckConfigFile(path, !file, text, std::cout)) {
        case ConfigCheck::Clean:
            return kExitOk;
        case ConfigCheck::Faults:
            return kExitFailed;
        case ConfigCheck::Unreadable:
            break;
    }
    std::cerr << "qvignition-cli: cannot open " << ConsoleText(path) << "\n";
    return kExitUsage;
}

}  // namespace qvignition::cli
