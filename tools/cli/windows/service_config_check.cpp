#include "tools/cli/windows/service_config_check.h"

#include <windows.h>

#include <algorithm>
#include <iostream>
#include <vector>

#include "tools/cli/exit_codes.h"
#include "tools/cli/inputs.h"
#include "tools/cli/library_output.h"
#include "tools/cli/report.h"
#include "tools/cli/windows/service_console.h"
#include "tools/cli/windows/service_control.h"
#include "tools/cli/windows/service_subcommands.h"
#include "tools/common/windows/qvignition_library.h"
#include "tools/common/windows/service_files.h"
#include "tools/common/windows/windows_text.h"
#include "tools/contract/service_config.h"
#include "tools/contract/service_names.h"
#include "tools/contract/windows/power_capabilities.h"

namespace qvignition::cli {

using service::kServiceConfigFile;

namespace {

// A warning when the configured hibernation or sleep cannot be done on this
// PC, with what the service does instead, or when Windows cannot say; empty
// otherwise. The configuration itself is fine either way.
std::string PowerActionWarning(const service::ServiceConfig& config) {
    const tools::ActionAvailability availability = tools::CheckActionAvailability(config.action);
    // Empty words mean there is nothing to warn of. Words without `unavailable` mean that it could
    // not be found out, and then the fallback plays no part.
    if (availability.words.empty()) return std::string();
    // For example, an unavailable action with the Shutdown fallback ends in "; the service shuts
    // down instead", and with another fallback in "; nothing is done instead".
    const char* instead = !availability.unavailable ? "the service tries it all the same"
                          : config.fallbackAction == service::FallbackAction::Shutdown
                              ? "the service shuts down instead"
                              : "nothing is done instead";
    return "warning: " + availability.words + "; " + instead;
}

// "the board has 3 inputs (0 to 2)", as the service says it.
std::string BoardInputsText(int32_t count) {
    if (count == 0) return "the board has no ignition inputs";
    return "the board has " + std::to_string(count) +
           (count == 1 ? " input (0)" : " inputs (0 to " + std::to_string(count - 1) + ")");
}

bool SameFolder(const std::wstring& one, const std::wstring& other) {
    return CompareStringOrdinal(one.c_str(), -1, other.c_str(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

std::vector<std::string> BoardInputWarnings(const service::ServiceConfig& config,
                                            const std::wstring& serviceFolder) {
    if (!config.inputs) return {};
    const std::string skipped = "warning: the inputs are not checked against the board: ";
    if (!SameFolder(serviceFolder, tools::ExecutableFolder())) {
        return {skipped + "qvignition-cli.exe is not in the service's folder " +
                ConsoleText(serviceFolder) +
                ", and the library reads the profile beside the program that loads it"};
    }
    std::string failure;
    const std::unique_ptr<tools::QvignitionLibrary> library =
        tools::QvignitionLibrary::Load(serviceFolder, failure);
    if (!library) return {skipped + failure};
    int32_t count;
    {
        const LibraryOutputToStandardError redirect;
        count = library->functions().getIgnitionCount();
    }
    if (count < 0) return {skipped + kNotInitialised};
    std::vector<std::string> warnings;
    for (size_t at = 0; at < config.inputs->size(); ++at) {
        const int32_t input = (*config.inputs)[at];
        if (input < count) continue;
        warnings.push_back("warning: inputs[" + std::to_string(at) + "] is input " +
                           std::to_string(input) + ", but " + BoardInputsText(count) +
                           ": the service cannot watch it, and takes no action");
    }
    return warnings;
}

void FoundFaults::Add(std::string line, const std::wstring& place) {
    lines.push_back(std::move(line));
    if (std::none_of(places.begin(), places.end(),
                     [&](const std::wstring& known) { return SameFolder(known, place); })) {
        places.push_back(place);
    }
}

std::string FoundFaults::Summary() const {
    std::string text = Counted(lines.size(), "fault", "faults") + " in ";
    for (size_t at = 0; at < places.size(); ++at) {
        text += (at == 0 ? "" : ", ") + ConsoleText(places[at]);
    }
    return text;
}

FoundFaults ConfigurationFaults(const std::wstring& path, const service::ConfigReading* reading,
                                const ServicePlace& place) {
    FoundFaults found;
    if (reading) {
        for (const service::ConfigFault& fault : reading->faults) {
            found.Add("fault: " + service::DescribeFault(fault), path);
            found.inConfiguration = true;
        }
    }
    if (!place.review) return found;
    const service::ServiceConfig config = reading ? reading->config : service::ServiceConfig{};
    for (const tools::Refusal& refusal :
         service::ReviewServiceFiles(place.folder, config, *place.review)) {
        found.Add("fault: refused by the service: " + refusal.object + ": " + refusal.why +
                      refusal.Mend(),
                  refusal.path);
    }
    return found;
}

FoundFaults StartFaults(const std::wstring& folder) {
    const std::wstring path = folder + L"\\" + kServiceConfigFile;
    const ServicePlace place{folder, service::ReviewScope{}};
    std::string text;
    std::string error;
    if (service::ReadFileUpTo(path, service::kConfigSizeLimit, text, error) ==
        service::FileRead::Read) {
        const service::ConfigReading reading = service::ParseServiceConfig(text);
        return ConfigurationFaults(path, &reading, place);
    }
    // Without a file the service runs on its defaults; a file that cannot be
    // read, the review names.
    return ConfigurationFaults(path, nullptr, place);
}

ConfigCheck CheckConfigFile(const std::wstring& path, const ServicePlace& place, std::string& text,
                            std::string& error, std::ostream& out) {
    switch (service::ReadFileUpTo(path, service::kConfigSizeLimit, text, error)) {
        case service::FileRead::Read:
            break;
        case service::FileRead::Missing:
            return ConfigCheck::Missing;
        case service::FileRead::Unreadable:
            return ConfigCheck::Unreadable;
    }
    const service::ConfigReading reading = service::ParseServiceConfig(text);
    const FoundFaults found = ConfigurationFaults(path, &reading, place);
    for (const std::string& fault : service::ShownFaults(found.lines)) out << fault << "\n";
    if (const std::string warning = PowerActionWarning(reading.config); !warning.empty()) {
        out << warning << "\n";
    }
    for (const std::string& warning : service::ConfigWarnings(reading.config)) {
        out << warning << "\n";
    }
    for (const std::string& warning : BoardInputWarnings(reading.config, place.folder)) {
        out << warning << "\n";
    }
    if (found.lines.empty()) {
        out << "result: " << ConsoleText(path) << " is clean\n";
        return ConfigCheck::Clean;
    }
    out << "result: " << found.Summary() << "\n";
    return ConfigCheck::Faults;
}

int RunServiceCheckConfig(const std::optional<std::string>& file) {
    std::wstring path;
    ServicePlace place;
    if (file) {
        // Where `install` would put it: beside this program.
        path = FromArgument(*file);
        place = ServicePlace{tools::ExecutableFolder(), service::ReviewScope{false, false}};
    } else {
        ServiceFailure failure;
        const std::optional<InstalledService> service = InstalledService::Open(
            SERVICE_QUERY_CONFIG, "find the installed configuration", failure);
        const std::optional<std::wstring> folder =
            service ? service->Folder(failure) : std::nullopt;
        if (!folder) return Fail(failure);
        path = *folder + L"\\" + kServiceConfigFile;
        place = ServicePlace{*folder, service::ReviewScope{}};
    }
    std::string text;
    std::string error;
    switch (CheckConfigFile(path, place, text, error, std::cout)) {
        case ConfigCheck::Clean:
            return kExitOk;
        case ConfigCheck::Faults:
            return kExitFailed;
        case ConfigCheck::Missing:
            // The installed service runs on its defaults without a file.
            if (!file) {
                const FoundFaults found = ConfigurationFaults(path, nullptr, place);
                for (const std::string& fault : service::ShownFaults(found.lines)) {
                    std::cout << fault << "\n";
                }
                std::cout << "result: no file " << ConsoleText(path)
                          << ": the service uses every key's default";
                if (found.lines.empty()) {
                    std::cout << "\n";
                    return kExitOk;
                }
                std::cout << "; " << found.Summary() << "\n";
                return kExitFailed;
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
