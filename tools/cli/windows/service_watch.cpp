// status and events: what the running service tells through its pipe, and what
// it keeps in its state file.
#include <iostream>
#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "tools/cli/exit_codes.h"
#include "tools/cli/windows/event_pipe.h"
#include "tools/cli/windows/service_actions.h"
#include "tools/cli/windows/service_control.h"
#include "tools/cli/windows/service_names.h"
#include "tools/common/windows/windows_text.h"

namespace qvignition::cli {

using tools::WindowsErrorText;

namespace {

// How long status waits for the service's first line.
constexpr std::chrono::seconds kHelloTimeout{5};

int Fail(const std::string& line) {
    std::cout.flush();
    std::cerr << "qvignition-cli: " << line << "\n";
    return kExitFailed;
}

// Connects, or says why not: not installed, not running, no rights.
std::optional<EventPipe> ConnectOrSay() {
    DWORD error = 0;
    std::optional<EventPipe> pipe = EventPipe::Connect(error);
    if (pipe) return pipe;
    if (error == ERROR_FILE_NOT_FOUND) {
        ServiceFailure failure;
        const std::optional<InstalledService> service =
            InstalledService::Open(SERVICE_QUERY_STATUS, "query the service", failure);
        if (!service) {
            Fail(Describe(failure));
        } else {
            Fail("the service " + std::string(kServiceNameNarrow) + " is not running");
        }
        return std::nullopt;
    }
    Fail(Describe(ServiceFailure{"read the service's events", error}));
    return std::nullopt;
}

}  // namespace

int RunServiceEvents(std::optional<int> count) {
    std::optional<EventPipe> pipe = ConnectOrSay();
    if (!pipe) return kExitFailed;
    for (int printed = 0; !count || printed < *count; ++printed) {
        std::string line;
        DWORD error = 0;
        switch (pipe->ReadLine(line, std::nullopt, error)) {
            case EventPipe::Read::Line:
                std::cout << line << std::endl;
                break;
            case EventPipe::Read::Closed:
                return Fail("the service closed the event pipe");
            case EventPipe::Read::TimedOut:
            case EventPipe::Read::Failed:
                return Fail("cannot read the event pipe: " + WindowsErrorText(error));
        }
    }
    return kExitOk;
}

}  // namespace qvignition::cli
