#include "tools/service/windows/service_run.h"

#include <chrono>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "tools/common/windows/windows_text.h"
#include "tools/service/ignition_monitor.h"
#include "tools/service/service_config.h"
#include "tools/service/service_events.h"
#include "tools/service/service_log_text.h"
#include "tools/service/service_names.h"
#include "tools/service/service_state.h"
#include "tools/service/windows/action_table.h"
#include "tools/service/windows/atomic_file.h"
#include "tools/service/windows/command_runner.h"
#include "tools/service/windows/event_pipe.h"
#include "tools/service/windows/input_reader.h"
#include "tools/service/windows/service_exit_codes.h"
#include "tools/service/windows/service_files.h"
#include "tools/service/windows/service_log.h"
#include "tools/service/windows/write_access.h"

namespace qvignition::service {

namespace {

using tools::Utf8;

constexpr char kVersion[] = QVIGNITION_VERSION;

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
          reader_(log_) {}

    int Run();

  private:
    int Stop(int exitCode);
    bool AccessIsSafe();
    bool ReadConfiguration();
    void ReadState();
    void Loop();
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
    InputReader reader_;
    std::wstring folder_;
    ServiceConfig config_;
    ServiceState state_;
    std::string writtenState_;  // the text of the state file as last written
    std::string lastStateFault_;
    std::optional<IgnitionMonitor> monitor_;
    std::unique_ptr<EventPipeServer> pipe_;
    bool stopping_ = false;  // seen while a command ran
};

int Service::Run() {
    folder_ = tools::ExecutableFolder();
    if (folder_.empty()) {
        log_.Write("fault: the folder of qvignition-service.exe cannot be had", Notice::Error);
        return kExitWindowsFault;
    }
    log_.Write("starting: qvignition-service " + std::string(kVersion) + " in " + Utf8(folder_) +
                   (options_.console ? ", in a console" : "") +
                   (options_.dryRun ? ", dry run" : ""),
               Notice::Information);
    if (!AccessIsSafe()) return Stop(kExitUnsafeAccess);
    if (!ReadConfiguration()) return Stop(kExitConfigurationRefused);
    ReadState();
    monitor_.emplace(std::chrono::seconds(config_.offDelaySeconds), config_.inputs,
                     state_.offSince);
    pipe_ = std::make_unique<EventPipeServer>(
        HelloLine(*monitor_, kVersion), [this](const std::string& line) {
            const bool fault = line.rfind("fault", 0) == 0;
            log_.Write(line, fault ? Notice::Error : Notice::None);
        });
    host_.ReportRunning();
    Loop();
    host_.ReportStopping(kStopWaitHint);
    pipe_.reset();
    return Stop(kExitStopped);
}

int Service::Stop(int exitCode) {
    // Refused before the configuration named its log: the default one.
    if (!log_.HasFile()) log_.UseFile(ResolveInFolder(folder_, kServiceDefaultLog));
    log_.Write(
        exitCode == kExitStopped ? "stopped" : "stopped with exit code " + std::to_string(exitCode),
        exitCode == kExitStopped ? Notice::Information : Notice::Error);
    return exitCode;
}

// The service runs its commands as LocalSystem: whoever may change its
// configuration or its folder decides what the machine runs.
bool Service::AccessIsSafe() {
    const std::wstring configuration = folder_ + L"\\" + kServiceConfigFile;
    std::vector<std::pair<std::string, std::wstring>> checked = {{"the service folder ", folder_}};
    if (GetFileAttributesW(configuration.c_str()) != INVALID_FILE_ATTRIBUTES) {
        checked.emplace_back("the configuration ", configuration);
    }
    for (const auto& [what, path] : checked) {
        const std::string why = WhoElseMayWrite(path);
        if (why.empty()) continue;
        log_.Write("refused: " + what + Utf8(path) + ": " + why +
                       "; only SYSTEM, Administrators, TrustedInstaller and its owner may write "
                       "it, since the service runs its commands as LocalSystem",
                   Notice::Error);
        return false;
    }
    return true;
}

bool Service::ReadConfiguration() {
    const std::wstring path = folder_ + L"\\" + kServiceConfigFile;
    std::string text;
    std::string error;
    switch (ReadWholeFile(path, text, error)) {
        case FileRead::Unreadable:
            log_.Write("refused: the configuration " + Utf8(path) + " cannot be read: " + error,
                       Notice::Error);
            return false;
        case FileRead::Missing:
            log_.Write("configuration: no file " + Utf8(path) + ", so every key has its default",
                       Notice::Information);
            break;
        case FileRead::Read: {
            const ConfigReading reading = ParseServiceConfig(text);
            for (const ConfigFault& fault : reading.faults) {
                log_.Write(ConfigurationFaultLogText(Utf8(path), fault), Notice::Error);
            }
            if (!reading.Clean()) {
                log_.Write("refused: the configuration has " +
                               std::to_string(reading.faults.size()) +
                               (reading.faults.size() == 1 ? " fault" : " faults") +
                               "; nothing acts until it is mended and the service started again",
                           Notice::Error);
                return false;
            }
            config_ = reading.config;
            break;
        }
    }
    config_.dryRun = config_.dryRun || options_.dryRun;
    log_.UseFile(ResolveInFolder(folder_, config_.logFile));
    log_.Write(ConfigurationLogText(config_), Notice::Information);
    return true;
}

void Service::ReadState() {
    const std::wstring path = folder_ + L"\\" + kServiceStateFile;
    std::string text;
    std::string error;
    const FileRead read = ReadWholeFile(path, text, error);
    if (read == FileRead::Missing) return;
    if (read == FileRead::Read) {
        StateReading reading = ParseServiceState(text);
        error = reading.fault;
        state_ = reading.state;
    }
    if (!error.empty()) {
        log_.Write(UnreadableStateLogText(Utf8(path), error), Notice::Warning);
        state_ = ServiceState{};
    }
    if (state_.lastAction) log_.Write(LastActionLogText(*state_.lastAction));
}

void Service::Loop() {
    const HANDLE waits[] = {host_.stopEvent(), host_.resumeEvent()};
    while (!stopping_) {
        const ULONGLONG tick = GetTickCount64();
        DWORD wait = static_cast<DWORD>(config_.pollIntervalMs);
        if (reader_.Ready(tick)) {
            Handle(monitor_->Observe(std::chrono::system_clock::now(), reader_.Read()));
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
    if (!ReplaceFileAtomically(folder_ + L"\\" + kServiceStateFile, text, error)) {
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
