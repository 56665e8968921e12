#include "tools/service/windows/service_run.h"

#include <chrono>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "tools/common/windows/protected_file.h"
#include "tools/common/windows/unique_handle.h"
#include "tools/common/windows/windows_text.h"
#include "tools/service/ignition_monitor.h"
#include "tools/service/service_config.h"
#include "tools/service/service_events.h"
#include "tools/service/service_log_text.h"
#include "tools/service/service_names.h"
#include "tools/service/service_state.h"
#include "tools/service/windows/action_table.h"
#include "tools/service/windows/command_runner.h"
#include "tools/service/windows/event_pipe.h"
#include "tools/service/windows/input_reader.h"
#include "tools/service/windows/service_exit_codes.h"
#include "tools/service/windows/service_files.h"
#include "tools/service/windows/service_log.h"
#include "tools/service/windows/service_trust.h"

namespace qvignition::service {

namespace {

using tools::Utf8;

constexpr char kVersion[] = QVIGNITION_VERSION;
constexpr char kOnlyTrusted[] =
    "; only SYSTEM, Administrators, TrustedInstaller and the local administrators may change "
    "what the service loads, reads, runs or writes, since it runs as LocalSystem";

// Which monitor events also go to the event log.
Notice NoticeFor(const MonitorEvent& event) {
    struct Visitor {
        Notice operator()(const InputChanged&) const { return Notice::None; }
        Notice operator()(const CountdownStarted&) const { return Notice::Information; }
        Notice operator()(const CountdownTick&) const { return Notice::None; }
        Notice operator()(const CountdownCancelled&) const { return Notice::Information; }
        Notice operator()(const ActionDue&) const { return Notice::Information; }
        Notice operator()(const OffMomentInFuture&) const { return Notice::Warning; }
        Notice operator()(const CannotWatch&) const { return Notice::Error; }
    };
    return std::visit(Visitor{}, event.detail);
}

CommandResult ResultOf(const std::string& command, int32_t timeoutSeconds,
                       const CommandOutcome& outcome) {
    CommandResult result;
    result.command = command;
    switch (outcome.end) {
        case CommandOutcome::End::Exited:
            result.outcome = CommandResult::Outcome::Exited;
            result.exitCode = outcome.exitCode;
            break;
        case CommandOutcome::End::TimedOut:
            result.outcome = CommandResult::Outcome::TimedOut;
            result.timeoutSeconds = timeoutSeconds;
            break;
        case CommandOutcome::End::Stopped:
        case CommandOutcome::End::Failed:
            result.outcome = CommandResult::Outcome::NotStarted;
            result.error = outcome.error;
            break;
    }
    return result;
}

class Service {
  public:
    Service(const RunOptions& options, ServiceHost& host)
        : options_(options),
          host_(host),
          log_(options.console,
               [this](Notice notice, const std::string& text) { eventLog_.Report(notice, text); }),
          folder_(tools::ExecutableFolder()),
          trust_(folder_),
          reader_(log_, trust_) {}

    int Run();

  private:
    int Stop(int exitCode);
    // Logs the refusal; returns the exit code it stops with.
    int Refuse(const Refusal& refusal);
    int ReadConfiguration();
    int UseLog();
    int CheckCommands();
    int ReadState();
    int Loop();
    // Checks the file a command runs and holds it in `held`; logs a refusal.
    std::optional<Refusal> CheckCommandFile(const std::string& commandLine,
                                            const std::string& role,
                                            std::vector<tools::UniqueHandle>& held);
    void Handle(const std::vector<MonitorEvent>& events);
    void Act(const ActionDue& due, TimePoint time);
    bool RunBeforeActionCommands(LastAction& action);
    void KeepState();
    CommandRequest Request(const std::string& role) {
        CommandRequest request;
        request.folder = folder_;
        request.stop = host_.stopEvent();
        request.output = [this, role](const std::string& line) { log_.Write(role + " | " + line); };
        return request;
    }

    const RunOptions options_;
    ServiceHost& host_;
    ApplicationEventLog eventLog_;
    ServiceLog log_;
    const std::wstring folder_;
    ServiceTrust trust_;
    InputReader reader_;
    // Whether the log may be written where it lies, and whether it has been chosen.
    bool logAllowed_ = false;
    bool logChosen_ = false;
    ServiceConfig config_;
    ServiceState state_;
    std::string writtenState_;  // the text of the state file as last written
    std::string lastStateFault_;
    std::optional<IgnitionMonitor> monitor_;
    std::unique_ptr<EventPipeServer> pipe_;
    bool stopping_ = false;  // seen while a command ran
};

int Service::Run() {
    if (folder_.empty()) {
        log_.Write("fault: the folder of qvignition-service.exe cannot be had", Notice::Error);
        return kExitWindowsFault;
    }
    log_.Write("starting: qvignition-service " + std::string(kVersion) + " in " + Utf8(folder_) +
                   (options_.console ? ", in a console" : "") +
                   (options_.dryRun ? ", dry run" : ""),
               Notice::Information);
    // Nothing is read from the folder, and no log written there, before it passed.
    if (auto refusal = trust_.CheckFolder()) return Stop(Refuse(*refusal));
    logAllowed_ = true;
    for (int (Service::*step)() :
         {&Service::ReadConfiguration, &Service::UseLog, &Service::CheckCommands,
          &Service::ReadState}) {
        if (const int exitCode = (this->*step)(); exitCode != kExitStopped) return Stop(exitCode);
    }
    monitor_.emplace(std::chrono::seconds(config_.offDelaySeconds), config_.inputs,
                     state_.offSince);
    pipe_ = std::make_unique<EventPipeServer>(
        HelloLine(*monitor_, kVersion), [this](const std::string& line) {
            const bool fault = line.rfind("fault", 0) == 0;
            log_.Write(line, fault ? Notice::Error : Notice::None);
        });
    host_.ReportRunning();
    const int exitCode = Loop();
    host_.ReportStopping(kStopWaitHint);
    pipe_.reset();
    return Stop(exitCode);
}

int Service::Stop(int exitCode) {
    // Stopped before the configuration named its log: the default one.
    if (logAllowed_ && !logChosen_) log_.UseFile(ResolveInFolder(folder_, kServiceDefaultLog));
    log_.Write(
        exitCode == kExitStopped ? "stopped" : "stopped with exit code " + std::to_string(exitCode),
        exitCode == kExitStopped ? Notice::Information : Notice::Error);
    return exitCode;
}

int Service::Refuse(const Refusal& refusal) {
    log_.Write(refusal.Text() + kOnlyTrusted, Notice::Error);
    return kExitUnsafeAccess;
}

int Service::ReadConfiguration() {
    const std::wstring path = folder_ + L"\\" + kServiceConfigFile;
    std::string text;
    Refusal refusal;
    switch (trust_.ReadOwnFile(kServiceConfigFile, kConfigSizeLimit, text, refusal)) {
        case ServiceTrust::Read::Refused:
            return Refuse(refusal);
        case ServiceTrust::Read::Unreadable:
            log_.Write("refused: the configuration " + Utf8(path) + " cannot be read: " +
                           refusal.why,
                       Notice::Error);
            return kExitConfigurationRefused;
        case ServiceTrust::Read::Missing:
            log_.Write("configuration: no file " + Utf8(path) + ", so every key has its default",
                       Notice::Information);
            break;
        case ServiceTrust::Read::Read: {
            const ConfigReading reading = ParseServiceConfig(text);
            std::vector<std::string> faults;
            for (const ConfigFault& fault : reading.faults) {
                faults.push_back(ConfigurationFaultLogText(Utf8(path), fault));
            }
            for (const std::string& fault : ShownFaults(std::move(faults))) {
                log_.Write(fault, Notice::Error);
            }
            if (!reading.Clean()) {
                log_.Write("refused: the configuration has " +
                               std::to_string(reading.faults.size()) +
                               (reading.faults.size() == 1 ? " fault" : " faults") +
                               "; nothing acts until it is mended and the service started again",
                           Notice::Error);
                return kExitConfigurationRefused;
            }
            config_ = reading.config;
            break;
        }
    }
    config_.dryRun = config_.dryRun || options_.dryRun;
    return kExitStopped;
}

// The log goes where the configuration says once that place has passed; a
// refused log is never written, and the refusal goes to the event log.
int Service::UseLog() {
    if (auto refusal = trust_.CheckLogFolder(config_.logFile)) {
        logAllowed_ = false;
        return Refuse(*refusal);
    }
    logChosen_ = true;
    if (!log_.UseFile(ResolveInFolder(folder_, config_.logFile)).empty()) {
        logAllowed_ = false;
        return kExitUnsafeAccess;
    }
    log_.Write(ConfigurationLogText(config_), Notice::Information);
    return kExitStopped;
}

std::optional<Refusal> Service::CheckCommandFile(const std::string& commandLine,
                                                 const std::string& role,
                                                 std::vector<tools::UniqueHandle>& held) {
    std::optional<Refusal> refusal = trust_.CheckCommand(commandLine, role, held);
    if (refusal) Refuse(*refusal);
    return refusal;
}

// What the commands run is checked at start too, so a configuration that
// would run a file others may change never starts.
int Service::CheckCommands() {
    std::vector<tools::UniqueHandle> held;
    if (config_.action == ServiceAction::Command &&
        CheckCommandFile(config_.command, "the action command", held)) {
        return kExitUnsafeAccess;
    }
    for (size_t index = 0; index < config_.beforeAction.size(); ++index) {
        if (CheckCommandFile(config_.beforeAction[index].command,
                             "before-action command " + std::to_string(index + 1), held)) {
            return kExitUnsafeAccess;
        }
    }
    return kExitStopped;
}

int Service::ReadState() {
    const std::wstring path = folder_ + L"\\" + kServiceStateFile;
    std::string text;
    Refusal refusal;
    std::string error;
    switch (trust_.ReadOwnFile(kServiceStateFile, kStateSizeLimit, text, refusal)) {
        case ServiceTrust::Read::Missing:
            return kExitStopped;
        case ServiceTrust::Read::Refused:
            return Refuse(refusal);
        case ServiceTrust::Read::Unreadable:
            error = refusal.why;
            break;
        case ServiceTrust::Read::Read: {
            StateReading reading = ParseServiceState(text);
            error = reading.fault;
            state_ = reading.state;
            break;
        }
    }
    if (!error.empty()) {
        log_.Write(UnreadableStateLogText(Utf8(path), error), Notice::Warning);
        state_ = ServiceState{};
    }
    if (state_.lastAction) log_.Write(LastActionLogText(*state_.lastAction));
    return kExitStopped;
}

int Service::Loop() {
    const HANDLE waits[] = {host_.stopEvent(), host_.resumeEvent()};
    while (!stopping_) {
        const ULONGLONG tick = GetTickCount64();
        DWORD wait = static_cast<DWORD>(config_.pollIntervalMs);
        if (reader_.Ready(tick)) {
            Handle(monitor_->Observe(std::chrono::system_clock::now(), reader_.Read()));
        } else if (reader_.refusal()) {
            return Refuse(*reader_.refusal());
        } else {
            wait =
                static_cast<DWORD>(reader_.nextAttempt() > tick ? reader_.nextAttempt() - tick : 0);
        }
        if (stopping_) break;
        const DWORD signalled = WaitForMultipleObjects(2, waits, FALSE, wait);
        if (signalled == WAIT_OBJECT_0) break;
        if (signalled == WAIT_OBJECT_0 + 1) {
            monitor_->Arm();
            log_.Write("resumed from sleep or hibernation: armed again", Notice::Information);
        }
    }
    return kExitStopped;
}

void Service::Handle(const std::vector<MonitorEvent>& events) {
    for (const MonitorEvent& event : events) {
        log_.Write(EventLogText(event, config_), NoticeFor(event));
        pipe_->Publish(HelloLine(*monitor_, kVersion), EventLine(event, config_));
        if (const auto* due = std::get_if<ActionDue>(&event.detail)) Act(*due, event.time);
        if (stopping_) return;
    }
    KeepState();
}

// The action's "action" event has gone out; the before-action commands run,
// then the action itself, and what happened is kept in the state file.
void Service::Act(const ActionDue& due, TimePoint time) {
    LastAction action;
    action.time = time;
    action.offForSeconds = due.offFor.count();
    action.action = config_.action;
    action.dryRun = config_.dryRun;
    if (!RunBeforeActionCommands(action)) return;

    const std::string name = ActionName(config_.action);
    // Checked again now and held while it runs: it may have changed since the start.
    std::vector<tools::UniqueHandle> held;
    if (config_.action == ServiceAction::Command) {
        if (auto refusal = CheckCommandFile(config_.command, "the action command", held)) {
            action.failure = refusal->Text() + "; it was not run";
            log_.Write("fault: action " + name + ": " + action.failure, Notice::Error);
            state_.lastAction = action;
            KeepState();
            return;
        }
    }
    const ActionOutcome outcome = PerformAction(
        config_, config_.dryRun, action.offForSeconds, Request("action command"),
        [&](const std::string& call) {
            if (config_.dryRun) {
                log_.Write("dry run: action " + name + " would call " + call, Notice::Information);
            } else {
                log_.Write("action " + name + ": calling " + call, Notice::Information);
            }
            // Kept before the call: a shutdown may end the service at once.
            state_.lastAction = action;
            KeepState();
        });
    if (outcome.command && outcome.command->end == CommandOutcome::End::Stopped) {
        action.failure = "the service stopped while the command ran; it was ended";
        stopping_ = true;
    } else if (outcome.command) {
        action.commandResult = ResultOf(config_.command, 0, *outcome.command);
        log_.Write(CommandResultLogText("action command", *action.commandResult));
    }
    if (!outcome.failure.empty()) action.failure = outcome.failure;
    if (!action.failure.empty()) {
        log_.Write("fault: action " + name + ": " + action.failure, Notice::Error);
    }
    state_.lastAction = action;
    KeepState();
}

// False when the service stops meanwhile: then no action follows.
bool Service::RunBeforeActionCommands(LastAction& action) {
    for (size_t index = 0; index < config_.beforeAction.size(); ++index) {
        const BeforeActionCommand& command = config_.beforeAction[index];
        const std::string role = "before-action command " + std::to_string(index + 1);
        std::vector<tools::UniqueHandle> held;
        if (auto refusal = CheckCommandFile(command.command, role, held)) {
            CommandResult result;
            result.command = command.command;
            result.outcome = CommandResult::Outcome::NotStarted;
            result.error = refusal->Text();
            action.beforeAction.push_back(result);
            continue;
        }
        log_.Write(role + ": running " + command.command);
        CommandRequest request = Request(role);
        request.commandLine = command.command;
        request.timeout = std::chrono::seconds(command.timeoutSeconds);
        const CommandOutcome outcome = RunCommand(request);
        if (outcome.end == CommandOutcome::End::Stopped) {
            log_.Write(role + " was ended: the service is stopping, so no action follows",
                       Notice::Warning);
            stopping_ = true;
            return false;
        }
        const CommandResult result = ResultOf(command.command, command.timeoutSeconds, outcome);
        log_.Write(
            CommandResultLogText(role, result),
            result.outcome == CommandResult::Outcome::Exited ? Notice::None : Notice::Warning);
        action.beforeAction.push_back(result);
    }
    return true;
}

// Writes the state file when what it keeps has changed; a fault is logged once.
void Service::KeepState() {
    ServiceState next = state_;
    next.offSince = monitor_->OffSince();
    const std::string text = SerializeServiceState(next);
    if (text == writtenState_) return;
    std::string error;
    if (!tools::ReplaceProtectedFile(folder_ + L"\\" + kServiceStateFile, text, error)) {
        if (error != lastStateFault_) {
            log_.Write("fault: the state file cannot be written: " + error, Notice::Error);
        }
        lastStateFault_ = error;
        return;
    }
    lastStateFault_.clear();
    writtenState_ = text;
    state_ = next;
}

}  // namespace

int RunService(const RunOptions& options, ServiceHost& host) {
    return Service(options, host).Run();
}

}  // namespace qvignition::service
