// hold: holds the service's action back through its control pipe while a
// command runs, or until Ctrl+C or the hold's seconds have passed; the control
// connection tells when the service ends the hold sooner (its budget).
#include <chrono>
#include <iostream>
#include <variant>

#include "tools/cli/exit_codes.h"
#include "tools/cli/hold_request.h"
#include "tools/cli/report.h"
#include "tools/cli/windows/service_console.h"
#include "tools/cli/windows/service_control.h"
#include "tools/cli/windows/service_pipe_client.h"
#include "tools/cli/windows/service_subcommands.h"
#include "tools/common/windows/checked_file.h"
#include "tools/common/windows/console_stop.h"
#include "tools/common/windows/service_files.h"
#include "tools/common/windows/shell_command.h"
#include "tools/common/windows/windows_text.h"
#include "tools/contract/control_protocol.h"
#include "tools/contract/service_config.h"
#include "tools/contract/service_names.h"
#include "tools/contract/utc_time.h"

namespace qvignition::cli {

namespace {

using Clock = std::chrono::steady_clock;
using tools::Utf8;
using tools::WindowsErrorText;

// The reason of a hold without a command, unless one is given.
constexpr char kHoldWithoutCommand[] = "qvignition-cli service hold";
// How long the service may take to reply: it replies at once.
constexpr std::chrono::seconds kReplyTimeout{10};
// How often a hold is asked for again after the service closed the pipe.
constexpr DWORD kHoldAgainEveryMs = 1000;

// max_hold_seconds of the configuration in `folder` (the default one without a
// file); nothing, with `why`, when it cannot be read or is 0.
std::optional<int64_t> DefaultSeconds(const std::wstring& folder, std::string& why) {
    const std::wstring path = folder + L"\\" + service::kServiceConfigFile;
    std::string text;
    std::string error;
    switch (service::ReadFileUpTo(path, service::kConfigSizeLimit, text, error)) {
        case service::FileRead::Missing:
            return service::ServiceConfig{}.maxHoldSeconds;
        case service::FileRead::Unreadable:
            why = "cannot read " + ConsoleText(path) + " for the hold's default seconds (" + error +
                  "): give --seconds";
            return std::nullopt;
        case service::FileRead::Read:
            break;
    }
    const int64_t seconds = service::ParseServiceConfig(text).config.maxHoldSeconds;
    if (seconds == 0) {
        why = "holds are refused: max_hold_seconds is 0 in " + ConsoleText(path);
        return std::nullopt;
    }
    return seconds;
}

// A hold of the service's action through a connection of its control pipe
// (of a console run when `service`, the installed one, is null or does not
// run), which also tells when the service ends it. Its lines go to `lines`.
class ServiceHold {
  public:
    ServiceHold(const InstalledService* service, std::string reason, std::ostream& lines)
        : service_(service), reason_(std::move(reason)), lines_(lines) {}

    enum class Taken { Held, Refused, Failed };
    // Connects and asks for a hold of `seconds` (none given: what the console
    // run's configuration allows); unless held, `why` says why not.
    Taken Take(std::optional<int64_t> seconds, std::string& why) {
        ServiceFailure failure;
        const std::optional<ServiceStatus> status =
            service_ ? service_->State(failure) : std::nullopt;
        if (service_ && !status) {
            why = Describe(failure);
            return Taken::Failed;
        }
        pipe_ = ConnectToService(kControlPipe, status, why);
        if (!pipe_) return Taken::Failed;
        if (pipe_->server().consoleRun) {
            lines_ << ConsoleRunText(pipe_->server()) << std::endl;
            if (!seconds) seconds = DefaultSeconds(tools::ParentOf(pipe_->server().program), why);
        }
        if (!seconds) {
            pipe_.reset();
            return Taken::Failed;
        }
        std::string line;
        if (!Ask(HoldRequestLine(reason_, *seconds), line, why)) return Taken::Failed;
        const service::ControlReply reply = service::ParseControlReply(line);
        if (const auto* held = std::get_if<service::ReplyHeld>(&reply)) {
            id_ = held->id;
            // Cut to the budget's end, the hold still lasts its seconds should
            // the countdown be cancelled: the service says when the budget ends it.
            const bool cut = held->budgetUntil && *held->budgetUntil == held->until;
            until_ = cut ? std::chrono::system_clock::now() + std::chrono::seconds(*seconds)
                         : held->until;
            end_ = Clock::now() + (until_ - std::chrono::system_clock::now());
            lines_ << "held: id " << id_ << " until " << service::FormatUtc(held->until)
                   << " (reason " << Quoted(ConsoleText(tools::Wide(reason_))) << ")" << std::endl;
            // The service gives the earlier of the hold's end and the budget's.
            if (cut) {
                lines_ << "the holds' budget ends this hold then, unless the countdown is cancelled"
                       << std::endl;
            }
            return Taken::Held;
        }
        Drop();
        if (const auto* refused = std::get_if<service::ReplyRefused>(&reply)) {
            why = "refused: " + refused->why;
            return Taken::Refused;
        }
        why = "the service's reply is not understood: " + line;
        return Taken::Failed;
    }

    // The whole seconds that the hold has left, 0 once it has run out.
    int64_t SecondsLeft() const {
        return std::max<int64_t>(
            std::chrono::floor<std::chrono::seconds>(end_ - Clock::now()).count(), 0);
    }

    enum class Waited { WokenUp, RanOut, EndedByService, Lost };
    // Waits until `wakeUp` is signalled, the hold runs out, the service ends
    // it (the holds' budget, or its process seen as ended), or the service
    // closes the pipe (then the connection is gone).
    Waited Wait(HANDLE wakeUp) {
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - Clock::now());
            if (left.count() <= 0) return RanOut();
            std::string line;
            DWORD error = 0;
            switch (pipe_->ReadLine(line, left, error, wakeUp)) {
                case ServicePipeClient::Read::Woken:
                    return Waited::WokenUp;
                case ServicePipeClient::Read::TimedOut:
                    return RanOut();
                case ServicePipeClient::Read::Line:
                    // Only the end of this hold is asked for: another line is passed over.
                    if (const std::optional<Waited> ended = Follow(line)) return *ended;
                    continue;
                case ServicePipeClient::Read::Closed:
                case ServicePipeClient::Read::TooLong:
                case ServicePipeClient::Read::Failed:
                    Drop();
                    return Waited::Lost;
            }
        }
    }

    // Asks the service to end the hold. Closing the connection ends it too:
    // a failed release is said and the connection closed.
    void Release() {
        std::string line;
        std::string why;
        if (Ask(ReleaseRequestLine(id_), line, why)) {
            const service::ControlReply reply = service::ParseControlReply(line);
            const auto* released = std::get_if<service::ReplyReleased>(&reply);
            const auto* refused = std::get_if<service::ReplyRefused>(&reply);
            if (released && released->id == id_) {
                lines_ << "released: id " << id_ << std::endl;
            } else {
                why = refused ? "refused: " + refused->why
                              : "the service's reply is not understood: " + line;
            }
        }
        if (!why.empty()) Fail("the release of hold " + std::to_string(id_) + ": " + why);
        Drop();
    }

    // "ended: id 7 ran out at <until>".
    void SayRanOut() const {
        lines_ << "ended: id " << id_ << " ran out at " << service::FormatUtc(until_) << std::endl;
    }

  private:
    Waited RanOut() {
        SayRanOut();
        Drop();
        return Waited::RanOut;
    }

    void Drop() { pipe_.reset(); }

    // What a line unasked for says of this hold: its end by the service.
    std::optional<Waited> Follow(const std::string& line) {
        const service::ControlReply read = service::ParseControlReply(line);
        const auto* ended = std::get_if<service::HoldEndedUnasked>(&read);
        if (!ended || ended->id != id_) return std::nullopt;
        if (ended->why == service::hold_end::kExpired) return RanOut();
        // "ended: id 7 by the holds' budget at <ISO>: the action waits no longer"
        lines_ << "ended: id " << id_
               << (ended->why == service::hold_end::kBudget
                       ? " by the holds' budget at " +
                             service::FormatUtc(std::chrono::system_clock::now()) +
                             ": the action waits no longer"
                       : " by the service (" + ended->why + ")")
               << std::endl;
        Drop();
        return Waited::EndedByService;
    }

    // Writes `request` and reads its reply into `reply`; false with `why`.
    bool Ask(const std::string& request, std::string& reply, std::string& why) {
        DWORD error = 0;
        if (!pipe_->WriteLine(request, error)) {
            why = "cannot write to the control pipe: " + WindowsErrorText(error);
        } else {
            switch (pipe_->ReadLine(reply, kReplyTimeout, error)) {
                case ServicePipeClient::Read::Line:
                    return true;
                case ServicePipeClient::Read::TimedOut:
                    why = "the service sent no reply within " +
                          std::to_string(kReplyTimeout.count()) + " s";
                    break;
                case ServicePipeClient::Read::Closed:
                    why = "the service closed the control pipe";
                    break;
                case ServicePipeClient::Read::TooLong:
                    why = "refused: the service sent a line of more than " +
                          std::to_string(kLongestServiceLine) + " bytes";
                    break;
                case ServicePipeClient::Read::Woken:  // nothing to wake it
                case ServicePipeClient::Read::Failed:
                    why = "cannot read the control pipe: " + WindowsErrorText(error);
                    break;
            }
        }
        Drop();
        return false;
    }

    const InstalledService* service_;
    const std::string reason_;
    std::ostream& lines_;
    std::optional<ServicePipeClient> pipe_;
    uint64_t id_ = 0;
    service::TimePoint until_;
    Clock::time_point end_;
};

enum class Again { Held, WokenUp, Ended };
// After the service closed the pipe (it restarted, and a restart drops every
// hold): asks for the hold's time left again every moment until the service
// holds it, `wakeUp` is signalled, the time has run out or the service refuses.
Again HoldAgain(ServiceHold& hold, HANDLE wakeUp, std::ostream& lines) {
    lines << "the service closed the control pipe: holding again once it is back" << std::endl;
    for (;;) {
        if (WaitForSingleObject(wakeUp, kHoldAgainEveryMs) == WAIT_OBJECT_0) return Again::WokenUp;
        const int64_t seconds = hold.SecondsLeft();
        if (seconds == 0) {
            hold.SayRanOut();
            return Again::Ended;
        }
        std::string why;
        switch (hold.Take(seconds, why)) {
            case ServiceHold::Taken::Held:
                return Again::Held;
            case ServiceHold::Taken::Refused:
                Fail(why);
                return Again::Ended;
            case ServiceHold::Taken::Failed:
                break;
        }
    }
}

// Without a command: until Ctrl+C, until the hold has run out, or until the
// service ends it (exit 4).
int HoldUntilStopped(ServiceHold& hold, std::ostream& lines) {
    const tools::ConsoleStopSignal stop;
    for (;;) {
        switch (hold.Wait(stop.event())) {
            case ServiceHold::Waited::WokenUp:
                hold.Release();
                return kExitOk;
            case ServiceHold::Waited::RanOut:
                return kExitOk;
            case ServiceHold::Waited::EndedByService:
                return kExitHoldEndedByBudget;
            case ServiceHold::Waited::Lost:
                if (HoldAgain(hold, stop.event(), lines) != Again::Held) return kExitOk;
                break;
        }
    }
}

// Runs `commandLine` in this console, holding until it ends; its exit code.
// Ctrl+C reaches the command, which decides whether to end: the hold lasts
// until it does.
int HoldWhileRunning(ServiceHold& hold, const std::string& commandLine, std::ostream& lines) {
    const tools::ConsoleStopSignal leftToTheCommand;
    const tools::UniqueHandle input = tools::InheritableCopy(STD_INPUT_HANDLE);
    const tools::UniqueHandle output = tools::InheritableCopy(STD_OUTPUT_HANDLE);
    const tools::UniqueHandle errors = tools::InheritableCopy(STD_ERROR_HANDLE);
    STARTUPINFOW startup = tools::StartupWithHandles(input.get(), output.get(), errors.get());
    std::wstring line = tools::Wide(commandLine);
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &started)) {
        const DWORD error = GetLastError();
        hold.Release();
        return Fail("cannot start " + ConsoleText(line) + ": " + WindowsErrorText(error));
    }
    CloseHandle(started.hThread);
    const tools::UniqueHandle command(started.hProcess);
    bool held = true;
    while (held) {
        switch (hold.Wait(command.get())) {
            case ServiceHold::Waited::WokenUp:
                hold.Release();
                held = false;
                break;
            case ServiceHold::Waited::RanOut:
            case ServiceHold::Waited::EndedByService:
                held = false;
                break;
            case ServiceHold::Waited::Lost:
                held = HoldAgain(hold, command.get(), lines) == Again::Held;
                break;
        }
    }
    WaitForSingleObject(command.get(), INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(command.get(), &exitCode);
    return static_cast<int>(exitCode);
}

}  // namespace

std::string HoldReasonFault(const std::string& reason) {
    const service::ControlRequest request =
        service::ParseControlRequest(HoldRequestLine(Utf8(FromArgument(reason)), 1));
    const auto* refused = std::get_if<service::RequestRefused>(&request);
    return refused ? refused->why : "";
}

int RunServiceHold(const std::optional<std::string>& reason, std::optional<int64_t> seconds,
                   const std::vector<std::string>& command) {
    ServiceFailure failure;
    const std::optional<InstalledService> service = InstalledService::Open(
        SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG, "query the service", failure);
    if (!service && failure.error != ERROR_SERVICE_DOES_NOT_EXIST) return Fail(failure);
    // Without a service installed, a console run's configuration gives them once connected.
    if (service && !seconds) {
        const std::optional<std::wstring> folder = service->Folder(failure);
        if (!folder) return Fail(failure);
        std::string why;
        if (!(seconds = DefaultSeconds(*folder, why))) return Fail(why);
    }
    std::vector<std::string> arguments;
    for (const std::string& argument : command) arguments.push_back(Utf8(FromArgument(argument)));
    const std::string commandLine = WindowsCommandLine(arguments);
    std::string holdReason = reason            ? Utf8(FromArgument(*reason))
                             : command.empty() ? kHoldWithoutCommand
                                               : ReasonFrom(commandLine);
    // With a command, its standard output stays its own.
    std::ostream& lines = command.empty() ? std::cout : std::cerr;
    ServiceHold hold(service ? &*service : nullptr, std::move(holdReason), lines);
    std::string why;
    if (hold.Take(seconds, why) != ServiceHold::Taken::Held) return Fail(why);
    return command.empty() ? HoldUntilStopped(hold, lines)
                           : HoldWhileRunning(hold, commandLine, lines);
}

}  // namespace qvignition::cli
