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
// RunServiceStatus calls this last, with the folder it got from the installed service, so the call
// does not depend on the pipe having answered. The declaration stands outside the unnamed
// namespace below; inside it, the name would mean a different function, local to that namespace.
void PrintLastAction(const std::wstring&);

using tools::WindowsErrorText;

namespace {

// How long status waits for the service's first line.
constexpr std::chrono::seconds kHelloTimeout{5};

// Standard output is flushed first so that what was already printed comes before the error line
// when both streams end up in the same place. The returned code lets a caller report and leave in
// one statement.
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
    // A pipe name that does not exist cannot tell an absent service from a stopped one, so the
    // service itself is opened to choose the message. Other errors, such as a refused connection,
    // skip this and are described with their own code.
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

// The service's hello: the vehicle, each input and the countdown. False when
// the line is not a hello; `allRead` false when an input reads unknown.
bool PrintHello(const std::string& line, bool& allRead) {
    // With exceptions switched off, malformed text yields a discarded value. That is not an
    // object, so the check below turns away broken JSON as well as other events.
    const nlohmann::json hello = nlohmann::json::parse(line, nullptr, false);
    if (!hello.is_object() || hello.value("event", "") != "hello") return false;
    std::cout << "vehicle: " << hello.value("vehicle", "?") << "\n";
    std::cout << "inputs:";
    const nlohmann::json inputs = hello.value("inputs", nlohmann::json::array());
    allRead = true;
    // Each input is printed with its index, so ["on", "unknown"] gives " 0 on, 1 unknown" and
    // clears allRead. An entry that is not a string prints as "?" and clears it too; an empty list
    // leaves it true.
    for (size_t index = 0; index < inputs.size(); ++index) {
        const std::string state =
            inputs[index].is_string() ? inputs[index].get<std::string>() : "?";
        std::cout << (index == 0 ? " " : ", ") << index << " " << state;
        allRead = allRead && (state == "on" || state == "off");
    }
    std::cout << (inputs.empty() ? " none\n" : "\n");
    // The null default makes an absent shutdown_at and one sent as null print the same "none".
    const nlohmann::json shutdownAt = hello.value("shutdown_at", nlohmann::json());
    std::cout << "countdown: "
              << (shutdownAt.is_string() ? "the action is due at " + shutdownAt.get<std::string>()
                                         : std::string("none"))
              << "\n";
    return true;
}

// What the running service says in its first line. False when it cannot be had.
bool PrintServiceView(bool& allRead) {
    std::optional<EventPipe> pipe = ConnectOrSay();
    if (!pipe) return false;
    std::string line;
    DWORD error = 0;
    // Each outcome but Failed returns from inside the switch, so `error` is put into words only
    // where a read has failed.
    switch (pipe->ReadLine(line, kHelloTimeout, error)) {
        case EventPipe::Read::Line:
            if (PrintHello(line, allRead)) return true;
            Fail("the service's first line is no hello: " + line);
            return false;
        case EventPipe::Read::TimedOut:
            Fail("the service sent nothing within " + std::to_string(kHelloTimeout.count()) + " s");
            return false;
        case EventPipe::Read::Closed:
            Fail("the service closed the event pipe");
            return false;
        case EventPipe::Read::Failed:
            break;
    }
    Fail("cannot read the event pipe: " + WindowsErrorText(error));
    return false;
}

}  // namespace

int RunServiceStatus() {
    ServiceFailure failure;
    const std::optional<InstalledService> service = InstalledService::Open(
        SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG, "query the service", failure);
    if (!service) return Fail(Describe(failure));
    const std::optional<ServiceState> state = service->State(failure);
    // The folder is asked for only once the state is known, so `failure` still describes the first
    // step that went wrong and the one test below covers both.
    const std::optional<std::wstring> folder = state ? service->Folder(failure) : std::nullopt;
    if (!folder) return Fail(Describe(failure));
    std::cout << "service: " << StateName(state->state);
    if (state->state == SERVICE_RUNNING) std::cout << " (process " << state->processId << ")";
    if (state->state == SERVICE_STOPPED && state->exitCode != ERROR_SUCCESS) {
        std::cout << ", ended with " << DescribeExit(*state);
    }
    std::cout << "\n";
    int exitCode = kExitFailed;
    bool allRead = true;
    // Only a running service is asked for its view. A stopped one, or one whose hello cannot be
    // had, leaves the code at kExitFailed, while a hello with an unknown input gives
    // kExitReadFailed.
    if (state->state == SERVICE_RUNNING && PrintServiceView(allRead)) {
        exitCode = allRead ? kExitOk : kExitReadFailed;
    }
    PrintLastAction(*folder);
    return exitCode;
}

// Without a count the lines are passed on until the pipe closes or fails. The first line a
// connection gets counts too, so a count of 1 prints that line alone, and 0 connects but prints
// nothing.
int RunServiceEvents(std::optional<int> count) {
    std::optional<EventPipe> pipe = ConnectOrSay();
    if (!pipe) return kExitFailed;
    for (int printed = 0; !count || printed < *count; ++printed) {
        std::string line;
        DWORD error = 0;
        switch (pipe->ReadLine(line, std::nullopt, error)) {
            case EventPipe::Read::Line:
                // std::endl flushes after each event, so a program reading this output through a
                // pipe gets the line at once and not when a buffer fills.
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
