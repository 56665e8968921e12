// status and events: what the running service tells through its pipe, and what
// it keeps in its state file.
#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>

#include "tools/cli/exit_codes.h"
#include "tools/cli/windows/kept_state.h"
#include "tools/cli/windows/service_console.h"
#include "tools/cli/windows/service_control.h"
#include "tools/cli/windows/service_pipe_client.h"
#include "tools/cli/windows/service_subcommands.h"
#include "tools/common/windows/checked_file.h"
#include "tools/common/windows/local_time.h"
#include "tools/common/windows/windows_text.h"
#include "tools/contract/log_words.h"
#include "tools/contract/service_events.h"
#include "tools/contract/service_names.h"
#include "tools/contract/service_state.h"
#include "tools/contract/utc_time.h"

namespace qvignition::cli {

using tools::WindowsErrorText;

namespace {

// How long status waits for the service's first line.
constexpr std::chrono::seconds kHelloTimeout{5};

// A member's text, or "?" when the member is missing or no string.
std::string TextOf(const nlohmann::json& object, const char* key) {
    const auto member = object.find(key);
    return member != object.end() && member->is_string() ? member->get<std::string>() : "?";
}

// The service's moments are in UTC; the text status shows them in local time
// with their offset, as the log does. A text that is no moment stays as it is.
std::string LocalText(const std::string& utc) {
    const std::optional<service::TimePoint> moment = service::ParseUtc(utc);
    return moment ? tools::LocalIsoTime(*moment) : utc;
}

// A moment member in local time, or "?".
std::string LocalTimeOf(const nlohmann::json& object, const char* key) {
    return LocalText(TextOf(object, key));
}

// The service's words (a report, the last action) with each moment in them,
// as "2024-05-01T12:00:00.250Z", in local time.
std::string LocalTimesIn(const std::string& text) {
    constexpr char kShape[] = "dddd-dd-ddTdd:dd:dd.dddZ";
    constexpr size_t kLength = sizeof kShape - 1;
    std::string local;
    size_t at = 0;
    while (at < text.size()) {
        const bool moment =
            text.size() - at >= kLength &&
            std::equal(kShape, kShape + kLength, text.begin() + at, [](char shape, char c) {
                return shape == 'd' ? c >= '0' && c <= '9' : shape == c;
            });
        if (moment) {
            local += LocalText(text.substr(at, kLength));
            at += kLength;
        } else {
            local += text[at++];
        }
    }
    return local;
}

// The countdown as the hello gives it: "none", or when and how soon the action is due.
std::string Countdown(const nlohmann::json& hello) {
    const auto member = hello.find(service::event_keys::kShutdownAt);
    if (member == hello.end() || member->is_null()) return "none";
    const std::string text = TextOf(hello, service::event_keys::kShutdownAt);
    const std::optional<service::TimePoint> due = service::ParseUtc(text);
    if (!due) return "the action is due at " + text;
    const auto left =
        std::chrono::ceil<std::chrono::seconds>(*due - std::chrono::system_clock::now());
    return "the action is due at " + tools::LocalIsoTime(*due) + ", in " +
           std::to_string(std::max<int64_t>(left.count(), 0)) + " s";
}

// How many holds are active, as the hello gives it: its count, or those it
// lists (a service before the count).
size_t HoldCount(const nlohmann::json& hello) {
    namespace keys = service::event_keys;
    const auto count = hello.find(keys::kHoldCount);
    if (count != hello.end() && count->is_number_unsigned()) return count->get<size_t>();
    const auto holds = hello.find(keys::kHolds);
    return holds != hello.end() && holds->is_array() ? holds->size() : 0;
}

// The action to come as the hello gives it: while holds keep it waiting, how
// many and until when at the latest; otherwise the countdown.
std::string ActionLine(const nlohmann::json& hello) {
    namespace keys = service::event_keys;
    if (TextOf(hello, keys::kPhase) != service::PhaseName(service::ServicePhase::WaitingForHolds)) {
        return "countdown: " + Countdown(hello);
    }
    const size_t count = HoldCount(hello);
    return "action: waiting for " + std::to_string(count) + (count == 1 ? " hold" : " holds") +
           ", at the latest at " + LocalTimeOf(hello, keys::kBudgetUntil);
}

// The warning of the action still to come, as the hello gives it: when it
// went out and how many user sessions show it; nothing when none is pending.
std::optional<std::string> WarningStatus(const nlohmann::json& hello) {
    namespace keys = service::event_keys;
    const auto warnedAt = hello.find(keys::kWarnedAt);
    if (warnedAt == hello.end() || !warnedAt->is_string()) return std::nullopt;
    const std::string at = LocalText(warnedAt->get<std::string>());
    const auto sessions = hello.find(keys::kWarnedSessions);
    if (sessions == hello.end() || !sessions->is_number_unsigned()) {
        // The service has not learnt it yet, or cannot list the sessions (its log says why).
        return "warning: sent at " + at + "; how many user sessions show it is not known";
    }
    const uint64_t count = sessions->get<uint64_t>();
    if (count == 0) return std::string("warning: no user session to show it in");
    return "warning: shown in " + std::to_string(count) + (count == 1 ? " session" : " sessions") +
           " at " + at;
}

// Whether a switch-off would act, the holds that keep the action waiting, and
// how the run before this one ended, as the hello gives them.
void PrintArmedAndHolds(const nlohmann::json& hello) {
    namespace keys = service::event_keys;
    const auto armed = hello.find(keys::kArmed);
    if (armed != hello.end() && armed->is_boolean()) {
        const auto cannotWatch = hello.find(keys::kCannotWatch);
        std::cout << "armed: "
                  << (armed->get<bool>() ? "yes"
                      : cannotWatch != hello.end() && cannotWatch->is_string()
                          ? "no (" + cannotWatch->get<std::string>() + ")"
                          : "no (until the ignition is seen on)")
                  << "\n";
    }
    if (const std::optional<std::string> warning = WarningStatus(hello)) {
        std::cout << *warning << "\n";
    }
    const auto holds = hello.find(keys::kHolds);
    if (holds != hello.end() && holds->is_array()) {
        const size_t count = HoldCount(hello);
        std::cout << "holds: " << (count == 0 ? "none" : std::to_string(count))
                  << (count > holds->size() ? ", of them yours: " + std::to_string(holds->size())
                                            : std::string())
                  << "\n";
        for (const nlohmann::json& hold : *holds) {
            if (!hold.is_object()) continue;
            const auto id = hold.find(keys::kId);
            const auto by = hold.find(keys::kBy);
            std::cout << "  hold " << (id != hold.end() ? id->dump() : "?") << " by "
                      << (by != hold.end() && by->is_string() ? by->get<std::string>()
                                                              : std::string("an unknown user"))
                      << " until " << LocalTimeOf(hold, keys::kUntil) << ": "
                      << TextOf(hold, keys::kReason) << "\n";
        }
    }
    const auto lastRun = hello.find(keys::kLastRun);
    if (lastRun != hello.end()) {
        std::cout << "last run: "
                  << (lastRun->is_object() ? LocalTimesIn(TextOf(*lastRun, keys::kReport))
                                           : std::string("not recorded"))
                  << "\n";
    }
}

// Whether the hello reads every input: the vehicle on or off, and each input too
// (a board without inputs reads none).
bool AllRead(const nlohmann::json& hello) {
    const std::string vehicle = TextOf(hello, service::event_keys::kVehicle);
    bool allRead = vehicle == "on" || vehicle == "off";
    const auto inputs = hello.find(service::event_keys::kInputs);
    if (inputs != hello.end() && inputs->is_array()) {
        for (const nlohmann::json& input : *inputs) {
            allRead = allRead && input.is_string() && (input == "on" || input == "off");
        }
    }
    return allRead;
}

// The service's hello: the vehicle (and why it is unknown), each input, the
// phase, the countdown or the wait for holds, whether it is armed, the holds
// and the last run.
void PrintHello(const nlohmann::json& hello) {
    namespace keys = service::event_keys;
    std::cout << "vehicle: " << TextOf(hello, keys::kVehicle);
    const auto because = hello.find(keys::kUnknownBecause);
    if (because != hello.end() && because->is_string()) {
        std::cout << " (" << because->get<std::string>() << ")";
    }
    std::cout << "\ninputs:";
    const auto inputs = hello.find(keys::kInputs);
    size_t index = 0;
    if (inputs != hello.end() && inputs->is_array()) {
        for (const nlohmann::json& input : *inputs) {
            const std::string state = input.is_string() ? input.get<std::string>() : "?";
            std::cout << (index == 0 ? " " : ", ") << index << " " << state;
            ++index;
        }
    }
    std::cout << (index == 0 ? " none\n" : "\n");
    std::cout << "phase: " << TextOf(hello, keys::kPhase) << "\n";
    std::cout << ActionLine(hello) << "\n";
    PrintArmedAndHolds(hello);
}

// How often the power went before the off-delay ran out, among the runs the
// state file keeps: "power lost before the off-delay: 3 of the last 10 runs".
void PrintPowerLostEarly(const KeptState& kept) {
    const std::vector<service::LastRun>& runs = kept.state.runs;
    if (runs.empty()) return;
    const auto early = std::count_if(runs.begin(), runs.end(), [](const service::LastRun& run) {
        return run.ending == service::LastRun::Ending::PowerLostBeforeDelay;
    });
    std::cout << service::EndingName(service::LastRun::Ending::PowerLostBeforeDelay) << ": "
              << early << " of the last " << runs.size() << (runs.size() == 1 ? " run" : " runs")
              << "\n";
}

// The last action the service kept in its state file beside it.
void PrintLastAction(const KeptState& kept) {
    if (!kept.fault.empty()) {
        std::cout << "last action: unknown: " << ConsoleText(kept.path) << " cannot be read ("
                  << kept.fault << ")\n";
    } else if (!kept.state.lastAction) {
        std::cout << "last action: none recorded\n";
    } else {
        // "last action: <action> at <time> after <n> s off; ..."
        std::cout << LocalTimesIn(service::LastActionLogText(*kept.state.lastAction)) << "\n";
    }
}

// The line for a line longer than a client takes.
std::string TooLongText() {
    return "refused: the service sent a line of more than " + std::to_string(kLongestServiceLine) +
           " bytes";
}

// The first line on `pipe`, the hello; nothing (said why) when it cannot be had.
std::optional<nlohmann::json> ReadHello(std::optional<ServicePipeClient>& pipe) {
    if (!pipe) return std::nullopt;
    std::string line;
    DWORD error = 0;
    switch (pipe->ReadLine(line, kHelloTimeout, error)) {
        case ServicePipeClient::Read::Line: {
            nlohmann::json hello = nlohmann::json::parse(line, nullptr, false);
            if (hello.is_object() &&
                TextOf(hello, service::event_keys::kEvent) == service::event_keys::kHello) {
                return hello;
            }
            Fail("the service's first line is no hello: " + line);
            return std::nullopt;
        }
        case ServicePipeClient::Read::TimedOut:
            Fail("the service sent nothing within " + std::to_string(kHelloTimeout.count()) + " s");
            return std::nullopt;
        case ServicePipeClient::Read::Closed:
            Fail("the service closed the event pipe");
            return std::nullopt;
        case ServicePipeClient::Read::TooLong:
            Fail(TooLongText());
            return std::nullopt;
        case ServicePipeClient::Read::Woken:  // nothing to wake it
        case ServicePipeClient::Read::Failed:
            break;
    }
    Fail("cannot read the event pipe: " + WindowsErrorText(error));
    return std::nullopt;
}

// A member of the hello as it is, or null.
nlohmann::json MemberOf(const std::optional<nlohmann::json>& hello, const char* key) {
    if (!hello) return nullptr;
    const auto member = hello->find(key);
    return member != hello->end() ? *member : nlohmann::json(nullptr);
}

// The one document of `status --json`, for fleet tools.
nlohmann::ordered_json StatusDocument(const std::optional<ServiceStatus>& state,
                                      const PipeServer* consoleRun,
                                      const std::optional<nlohmann::json>& hello,
                                      const KeptState& kept) {
    namespace keys = service::event_keys;
    nlohmann::ordered_json document;
    document["installed"] = state.has_value();
    document["state"] = state ? nlohmann::ordered_json(StateName(state->state)) : nullptr;
    document["pid"] =
        state && state->processId != 0 ? nlohmann::ordered_json(state->processId) : nullptr;
    document["console_run"] = nullptr;
    if (consoleRun) {
        document["console_run"] = {{"pid", consoleRun->process},
                                   {"program", tools::Utf8(consoleRun->program)}};
    }
    document["vehicle"] = MemberOf(hello, keys::kVehicle);
    document["inputs"] = hello ? MemberOf(hello, keys::kInputs) : nlohmann::json::array();
    document["phase"] = MemberOf(hello, keys::kPhase);
    document["armed"] = MemberOf(hello, keys::kArmed);
    document["unknown_because"] = MemberOf(hello, keys::kUnknownBecause);
    document["countdown"] = nullptr;
    const nlohmann::json shutdownAt = MemberOf(hello, keys::kShutdownAt);
    if (shutdownAt.is_string()) {
        const std::optional<service::TimePoint> due = service::ParseUtc(shutdownAt);
        const int64_t left = due ? std::max<int64_t>(std::chrono::ceil<std::chrono::seconds>(
                                                         *due - std::chrono::system_clock::now())
                                                         .count(),
                                                     0)
                                 : 0;
        // While holds keep the action waiting, it was due already: 0 s left.
        document["countdown"] = {{keys::kSecondsLeft, left},
                                 {keys::kShutdownAt, shutdownAt},
                                 {keys::kBudgetUntil, MemberOf(hello, keys::kBudgetUntil)}};
    }
    // The warning of the action still to come, with the user sessions that show it.
    document["warning"] = nullptr;
    const nlohmann::json warnedAt = MemberOf(hello, keys::kWarnedAt);
    if (warnedAt.is_string()) {
        document["warning"] = {{keys::kTime, warnedAt},
                               {"sessions", MemberOf(hello, keys::kWarnedSessions)}};
    }
    document["holds"] = hello ? MemberOf(hello, keys::kHolds) : nlohmann::json::array();
    document["last_action"] = kept.lastAction;
    document["last_run"] = MemberOf(hello, keys::kLastRun);
    document["runs"] = service::RunsJson(kept.state.runs);
    document["version"] = MemberOf(hello, keys::kVersion);
    return document;
}

}  // namespace

int RunServiceStatus(bool json) {
    ServiceFailure failure;
    const std::optional<InstalledService> service = InstalledService::Open(
        SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG, "query the service", failure);
    if (!service && failure.error != ERROR_SERVICE_DOES_NOT_EXIST) return Fail(failure);
    std::optional<ServiceStatus> state;
    std::optional<std::wstring> folder;
    if (service) {
        state = service->State(failure);
        folder = state ? service->Folder(failure) : std::nullopt;
        if (!folder) return Fail(failure);
    }
    const bool running = state && state->state == SERVICE_RUNNING;
    // The running service's pipe, or while it is stopped or not installed a
    // console run's; none while it starts or stops.
    std::string why;
    ConnectFailure::Reason reason = ConnectFailure::Reason::NotServed;
    std::optional<ServicePipeClient> pipe;
    if (running || !state || state->state == SERVICE_STOPPED) {
        pipe = ConnectToService(kEventPipe, state, why, &reason);
    }
    const PipeServer* consoleRun = pipe && pipe->server().consoleRun ? &pipe->server() : nullptr;
    if (!state && !pipe) {
        if (json) std::cout << StatusDocument(state, nullptr, std::nullopt, {}).dump(2) << "\n";
        return Fail(why);
    }
    if (!json) {
        std::cout << "service: " << (state ? StateName(state->state) : "not installed");
        if (running) std::cout << " (process " << state->processId << ")";
        // A service never started since the boot has no end to tell.
        if (state && state->state == SERVICE_STOPPED && state->exitCode != ERROR_SUCCESS &&
            state->exitCode != ERROR_SERVICE_NEVER_STARTED) {
            std::cout << ", ended with " << DescribeExit(*state);
        }
        if (consoleRun) std::cout << "; " << ConsoleRunText(*consoleRun);
        std::cout << "\n";
    }
    // A stopped service whose pipe nothing serves has nothing more to tell.
    if (!pipe && (running || reason != ConnectFailure::Reason::NotServed)) Fail(why);
    const std::optional<nlohmann::json> hello = ReadHello(pipe);
    // A console run keeps its state beside its program.
    const KeptState kept =
        ReadKeptState(consoleRun ? tools::ParentOf(consoleRun->program) : *folder);
    if (json) {
        std::cout << StatusDocument(state, consoleRun, hello, kept).dump(2) << "\n";
    } else {
        if (hello) PrintHello(*hello);
        PrintPowerLostEarly(kept);
        PrintLastAction(kept);
    }
    if (!hello) return kExitFailed;
    return AllRead(*hello) ? kExitOk : kExitReadFailed;
}

int RunServiceEvents(std::optional<int> count, std::optional<std::chrono::seconds> timeout) {
    ServiceFailure failure;
    const std::optional<InstalledService> service =
        InstalledService::Open(SERVICE_QUERY_STATUS, "query the service", failure);
    if (!service && failure.error != ERROR_SERVICE_DOES_NOT_EXIST) return Fail(failure);
    const std::optional<ServiceStatus> status = service ? service->State(failure) : std::nullopt;
    if (service && !status) return Fail(failure);
    std::string why;
    std::optional<ServicePipeClient> pipe = ConnectToService(kEventPipe, status, why);
    if (!pipe) return Fail(why);
    // Standard output carries the service's lines alone.
    if (pipe->server().consoleRun) std::cerr << ConsoleRunText(pipe->server()) << std::endl;
    for (int printed = 0; !count || printed < *count; ++printed) {
        std::string line;
        DWORD error = 0;
        switch (pipe->ReadLine(line, timeout, error)) {
            case ServicePipeClient::Read::Line:
                std::cout << line << std::endl;
                break;
            case ServicePipeClient::Read::Closed:
                return Fail("the service closed the event pipe");
            case ServicePipeClient::Read::TooLong:
                return Fail(TooLongText());
            case ServicePipeClient::Read::TimedOut:
                return Fail("nothing more from the service within " +
                            std::to_string(timeout->count()) + " s");
            case ServicePipeClient::Read::Woken:  // nothing to wake it
            case ServicePipeClient::Read::Failed:
                return Fail("cannot read the event pipe: " + WindowsErrorText(error));
        }
    }
    return kExitOk;
}

}  // namespace qvignition::cli
