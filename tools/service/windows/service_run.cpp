#include "tools/service/windows/service_run.h"

#include <chrono>
#include <ctime>
#include <iterator>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "tools/common/windows/desk_simulator.h"
#include "tools/common/windows/protected_file.h"
#include "tools/common/windows/service_files.h"
#include "tools/common/windows/unique_handle.h"
#include "tools/common/windows/windows_text.h"
#include "tools/contract/control_protocol.h"
#include "tools/contract/log_words.h"
#include "tools/contract/service_config.h"
#include "tools/contract/service_exit_codes.h"
#include "tools/contract/service_names.h"
#include "tools/contract/service_state.h"
#include "tools/contract/windows/power_capabilities.h"
#include "tools/contract/windows/service_trust.h"
#include "tools/service/client_line_limit.h"
#include "tools/service/service_engine.h"
#include "tools/service/service_log_text.h"
#include "tools/service/windows/action_table.h"
#include "tools/service/windows/command_files.h"
#include "tools/service/windows/command_runner.h"
#include "tools/service/windows/control_pipe.h"
#include "tools/service/windows/event_pipe.h"
#include "tools/service/windows/inbox.h"
#include "tools/service/windows/input_reader.h"
#include "tools/service/windows/pipe_client.h"
#include "tools/service/windows/service_log.h"
#include "tools/service/windows/session_messages.h"

namespace qvignition::service {

namespace {

using std::chrono::system_clock;
using tools::Utf8;
using tools::Wide;

constexpr char kVersion[] = QVIGNITION_VERSION;
// Whether the environment variable `name` is "1".
bool VariableIsOne(const wchar_t* name) {
    wchar_t value[2] = {};
    return GetEnvironmentVariableW(name, value, 2) == 1 && value[0] == L'1';
}

constexpr char kOnlyTrusted[] =
    "; only SYSTEM, Administrators, TrustedInstaller and the local administrators may change "
    "what the service loads, reads, runs or writes, since it runs as LocalSystem";

// Both callers deal with Stopped before they come here, so in practice NotStarted stands for
// Failed and carries its error. The timeout is used for TimedOut alone.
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

// "14:05:30", the moment in the PC's own time zone, for the users' sessions.
std::string LocalClockTime(TimePoint moment) {
    const std::time_t time = system_clock::to_time_t(moment);
    std::tm local{};
    // A time that cannot be converted is shown in UTC, so the warning still names a moment.
    if (localtime_s(&local, &time) != 0) return FormatUtc(moment);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

// Says so at start when the QvGeneralIo.dll beside the service is the desk
// simulator; without a dry run also in the event log, as the PC then acts on
// inputs that no vehicle gave.
void NoteDeskSimulator(const std::wstring& folder, bool dryRun, ServiceLog& log) {
    if (!tools::IsDeskSimulator(folder + L"\\QvGeneralIo.dll")) return;
    log.Write("QvGeneralIo.dll is the desk simulator: it touches no hardware");
    if (dryRun) return;
    log.Write(
        "the service runs on the desk simulator without dry run: the PC it runs on acts "
        "on simulated inputs",
        LogKind::DeskSimulatorWithoutDryRun);
}

class Service {
  public:
    Service(const RunOptions& options, ServiceHost& host)
        : options_(options),
          host_(host),
          log_(options.console,
               [this](LogKind kind, const std::string& text,
                      const std::vector<std::string>& fields) {
                   eventLog_.Report(kind, text, fields);
               }),
          folder_(tools::ExecutableFolder()),
          nobodyIsAdministrator_(options.console && VariableIsOne(kNobodyIsAdministrator)),
          trust_(folder_),
          commandFiles_(trust_),
          reader_(log_, trust_) {}

    int Run();

  private:
    int Stop(int exitCode);
    // Logs the refusal; returns the exit code it stops with.
    int Refuse(const Refusal& refusal);
    // The checks at start, in their order; each returns the exit code it
    // stops with, kExitStopped to go on.
    int CheckFolder();
    int ReadConfiguration();
    int UseLog();
    int CheckCommands();
    int ReadState();
    int CheckLibraryFiles();
    int CheckPower();
    int Loop();
    // A control connection's coming, request or end, on the loop's thread.
    void TakeControl(const ControlMessage& message);
    // Logs a pipe server's line, a fault as an error.
    void PipeLog(const std::string& line);
    // Right before `command` runs: what it runs, held in `held`; logs a refusal.
    std::optional<Refusal> CheckCommandFile(const ConfiguredCommand& command,
                                            std::vector<tools::UniqueHandle>& held);
    // From a countdown's beginning (`guard`) to its end: the commands' files held.
    void GuardCommands(bool guard);
    // Carries out the engine's steps, and the steps that their outcomes bring.
    void Carry(EngineSteps steps);
    // Each returns the engine's steps that follow from how it ended.
    EngineSteps RunBeforeActionCommand(const RunBeforeAction& command);
    EngineSteps Act(const CallAction& call);
    void Warn(const WarnSessions& warning);
    void KeepStateFile(const std::string& text);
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
    const bool nobodyIsAdministrator_;
    ServiceTrust trust_;
    CommandFiles commandFiles_;
    InputReader reader_;
    // Whether the log may be written where it lies, and whether it has been chosen.
    bool logAllowed_ = false;
    bool logChosen_ = false;
    ServiceConfig config_;
    ServiceState state_;                    // as read at start
    std::optional<std::string> unwritten_;  // a state the file could not take yet
    std::string lastStateFault_;
    std::optional<ServiceEngine> engine_;
    // Between the engine and the log: the lines one user's clients cause, limited.
    ClientLineFilter clientLines_;
    std::unique_ptr<EventPipeServer> pipe_;
    // Work from the sessions' threads; what posts to it goes before it.
    Inbox inbox_;
    std::unique_ptr<ControlPipeServer> control_;
    // Last, so destroyed first: its destructor waits for an answer being delivered and shuts out
    // later ones, so none is posted to an inbox that is gone.
    SessionWarner warner_;
};

int Service::Run() {
    if (folder_.empty()) {
        log_.Write("fault: the folder of qvignition-service.exe cannot be had",
                   LogKind::OtherError);
        return kExitWindowsFault;
    }
    log_.Write(kStartingWords + std::string(kVersion) + " in " + Utf8(folder_) +
                   (options_.console ? ", in a console" : "") +
                   (options_.dryRun ? ", dry run" : ""),
               LogKind::Started);
    // Everything is checked before the service reports running, so that a
    // start either runs with its checks passed or stops with its exit code.
    constexpr int (Service::*kStartSteps[])() = {&Service::CheckFolder, &Service::ReadConfiguration,
                                                 &Service::UseLog,      &Service::CheckCommands,
                                                 &Service::ReadState,   &Service::CheckLibraryFiles,
                                                 &Service::CheckPower};
    // The report before the run began, each step, and making the pipes after
    // them: all within the CLI's wait.
    static_assert((std::size(kStartSteps) + 2) * kStartStepWaitHint <= kStartWaitLimit);
    for (int (Service::*step)() : kStartSteps) {
        host_.ReportStarting();
        if (const int exitCode = (this->*step)(); exitCode != kExitStopped) return Stop(exitCode);
    }
    host_.ReportStarting();
    NoteDeskSimulator(folder_, config_.dryRun, log_);
    // The boot began this long before now: GetTickCount64 counts from it.
    const TimePoint now = system_clock::now();
    engine_.emplace(config_, state_, now - std::chrono::milliseconds(GetTickCount64()), kVersion);
    Carry(engine_->Start());
    if (nobodyIsAdministrator_) {
        log_.Write(
            "console run: no client of the pipes and no user session counts as an "
            "administrator (" +
            Utf8(kNobodyIsAdministrator) + " is 1)");
    }
    pipe_ = std::make_unique<EventPipeServer>(
        engine_->Hello(), [this](const std::string& line) { PipeLog(line); },
        nobodyIsAdministrator_);
    control_ = std::make_unique<ControlPipeServer>(
        config_.holdBy == HoldBy::Users, [this](const std::string& line) { PipeLog(line); });
    host_.ReportRunning();
    const int exitCode = Loop();
    host_.ReportStopping(kStopWaitHint);
    control_.reset();
    pipe_.reset();
    return Stop(exitCode);
}

int Service::Stop(int exitCode) {
    // Stopped before the configuration named its log: the default one.
    if (logAllowed_ && !logChosen_) log_.UseFile(ResolveInFolder(folder_, kServiceDefaultLog));
    // What the last minute left out of the log, before the last line.
    Carry(clientLines_.Rest());
    log_.Write(
        exitCode == kExitStopped ? "stopped" : "stopped with exit code " + std::to_string(exitCode),
        exitCode == kExitStopped ? LogKind::Stopped : LogKind::StoppedWithError);
    return exitCode;
}

int Service::Refuse(const Refusal& refusal) {
    log_.Write(refusal.Text() + kOnlyTrusted + refusal.Mend(), LogKind::UnsafeAccess);
    return kExitUnsafeAccess;
}

// Nothing is read from the folder, and no log written there, before it passed.
int Service::CheckFolder() {
    if (auto refusal = trust_.CheckFolder()) return Refuse(*refusal);
    logAllowed_ = true;
    return kExitStopped;
}

// Returns kExitStopped once config_ can be used. A missing file is an ordinary case and leaves the
// defaults, but a file that is there and cannot be read ends the start, as the defaults might
// differ from what it asks for.
int Service::ReadConfiguration() {
    const std::wstring path = folder_ + L"\\" + kServiceConfigFile;
    std::string text;
    Refusal refusal;
    switch (trust_.ReadOwnFile(kServiceConfigFile, kConfigSizeLimit, text, refusal)) {
        case ServiceTrust::Read::Refused:
            return Refuse(refusal);
        case ServiceTrust::Read::Unreadable:
            log_.Write(
                "refused: the configuration " + Utf8(path) + " cannot be read: " + refusal.why,
                LogKind::ConfigurationRefused);
            return kExitConfigurationRefused;
        case ServiceTrust::Read::Missing:
            log_.Write("configuration: no file " + Utf8(path) + ", so every key has its default",
                       LogKind::Configuration);
            break;
        case ServiceTrust::Read::Read: {
            const ConfigReading reading = ParseServiceConfig(text);
            std::vector<std::string> faults;
            for (const ConfigFault& fault : reading.faults) {
                faults.push_back(ConfigurationFaultLogText(Utf8(path), fault));
            }
            // The total given below is counted from reading.faults, so it holds whatever number of
            // lines ShownFaults returns.
            for (const std::string& fault : ShownFaults(std::move(faults))) {
                log_.Write(fault, LogKind::ConfigurationRefused);
            }
            if (!reading.Clean()) {
                log_.Write("refused: the configuration has " +
                               std::to_string(reading.faults.size()) +
                               (reading.faults.size() == 1 ? " fault" : " faults") +
                               "; nothing acts until it is mended and the service started again",
                           LogKind::ConfigurationRefused);
                return kExitConfigurationRefused;
            }
            config_ = reading.config;
            break;
        }
    }
    // The command line can turn a dry run on but not off: a configuration with dry run stays so
    // without the option. This is reached with a missing file too.
    config_.dryRun = config_.dryRun || options_.dryRun;
    return kExitStopped;
}

// The log goes where the configuration says once that place has passed; a
// refused log is never written, and the refusal goes to the event log.
int Service::UseLog() {
    std::optional<Refusal> refusal = trust_.CheckLogFolder(config_.logFile);
    if (!refusal) {
        if (const auto notItsOwn = trust_.CheckLogIsItsOwn(config_)) {
            // The configuration names the wrong file: nothing of the log is written anywhere.
            logAllowed_ = false;
            log_.Write(notItsOwn->Text() + notItsOwn->Mend(), LogKind::ConfigurationRefused);
            return kExitConfigurationRefused;
        }
        refusal = trust_.CheckLogFile(config_.logFile);
    }
    if (refusal) {
        logAllowed_ = false;
        return Refuse(*refusal);
    }
    logChosen_ = true;
    if (!log_.UseFile(ResolveInFolder(folder_, config_.logFile)).empty()) {
        logAllowed_ = false;
        return kExitUnsafeAccess;
    }
    log_.Write(ConfigurationLogText(config_), LogKind::Configuration);
    return kExitStopped;
}

std::optional<Refusal> Service::CheckCommandFile(const ConfiguredCommand& command,
                                                 std::vector<tools::UniqueHandle>& held) {
    std::optional<Refusal> refusal = commandFiles_.Check(command, held);
    if (refusal) Refuse(*refusal);
    return refusal;
}

// What the commands run is checked at start too, so a configuration that
// would run a file others may change never starts.
int Service::CheckCommands() {
    std::vector<tools::UniqueHandle> held;
    for (const ConfiguredCommand& command : CommandsOf(config_)) {
        if (auto refusal = trust_.CheckCommand(command.commandLine, command.role, held).refusal) {
            return Refuse(*refusal);
        }
    }
    return kExitStopped;
}

// A refusal is logged as the countdown begins, and the command checked again
// right before it runs, so that a file mended meanwhile still runs.
void Service::GuardCommands(bool guard) {
    if (!guard) {
        commandFiles_.Release();
        return;
    }
    for (const Refusal& refusal : commandFiles_.Guard(CommandsOf(config_))) Refuse(refusal);
}

// Unlike the configuration, a state that cannot be read or parsed does not end the start: it is
// logged as a warning and the service begins with an empty state. Only a refused file stops it.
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
        log_.Write(UnreadableStateLogText(Utf8(path), error), LogKind::OtherWarning);
        // Drops whatever the parser filled in before it met the fault, so no half-read state
        // reaches the engine.
        state_ = ServiceState{};
    }
    if (state_.lastAction) log_.Write(LastActionLogText(*state_.lastAction));
    return kExitStopped;
}

void Service::PipeLog(const std::string& line) {
    // A search backwards from position 0 can match only at the start: "fault: x" gives 0, "no
    // fault" gives npos.
    const bool fault = line.rfind("fault", 0) == 0;
    log_.Write(line, fault ? LogKind::OtherError : LogKind::None);
}

// What the library loads and reads is checked at start too, so that a profile
// or an identity cache that others may change keeps the service from starting;
// held from here, it serves the input reader's first attempt to load the
// library, which checks it again before each later one.
int Service::CheckLibraryFiles() {
    if (const std::optional<Refusal> refusal = trust_.CheckLibraryFiles()) {
        trust_.ReleaseLibraryFiles();
        return Refuse(*refusal);
    }
    reader_.TakeCheckedFiles();
    return kExitStopped;
}

// Hibernate and sleep are checked at start too, so a PC that cannot do them
// says so, and what follows instead, long before the action. Never a reason
// to stop.
int Service::CheckPower() {
    const tools::ActionAvailability availability = tools::CheckActionAvailability(config_.action);
    if (availability.words.empty()) return kExitStopped;
    if (!availability.unavailable) {
        log_.Write(availability.words, LogKind::ActionUnavailable);
        return kExitStopped;
    }
    log_.Write(std::string("the action ") + ActionName(config_.action) +
                   " cannot be done on this PC: " + availability.words + "; at the action, " +
                   (config_.fallbackAction == FallbackAction::Shutdown
                        ? "the PC shuts down instead (fallback_action \"shutdown\")"
                        : "nothing is done instead (fallback_action \"none\")"),
               LogKind::ActionUnavailable);
    return kExitStopped;
}

void Service::TakeControl(const ControlMessage& message) {
    if (engine_->stopped()) return;
    const TimePoint now = system_clock::now();
    if (message.kind == ControlMessage::Kind::Closed) {
        Carry(engine_->Disconnected(now, message.client.connection));
        return;
    }
    if (message.kind == ControlMessage::Kind::ProcessEnded) {
        Carry(engine_->ProcessEnded(now, message.client.connection));
        return;
    }
    const ControlPeer peer{message.client.connection, message.client.user, message.client.processId,
                           message.client.image,
                           message.client.administrator && !nobodyIsAdministrator_};
    if (message.kind == ControlMessage::Kind::Connected) {
        // A refusal ends the connection among the steps, and then it is not admitted.
        Carry(engine_->Connected(now, peer));
        control_->Admit(message.client.connection);
        return;
    }
    ControlOutcome outcome = engine_->Control(now, peer, ParseControlRequest(message.line));
    // The reply goes first: the steps may end in the action.
    control_->Reply(message.client.connection, outcome.reply);
    Carry(std::move(outcome.steps));
}

void Service::Warn(const WarnSessions& warning) {
    SessionWarning message;
    message.title = Wide(kWarningTitle);
    const std::string at = LocalClockTime(warning.actionAt);
    message.text = Wide(
        WarningMessageText(warning.action, at, warning.postponeSeconds, warning.postponeCapped));
    message.timeoutSeconds = static_cast<uint32_t>(warning.timeoutSeconds);
    message.askToPostpone = warning.postponeSeconds > 0;
    message.postponeByAdministrators = warning.postponeByAdministrators;
    message.notice = Wide(WarningMessageText(warning.action, at, 0, false));
    message.nobodyIsAdministrator = nobodyIsAdministrator_;
    warner_.Warn(message, [this](const SessionAnswer& answer) {
        const bool posted = inbox_.Post([this, answer] {
            if (!engine_->stopped()) Carry(engine_->SessionAnswered(system_clock::now(), answer));
        });
        if (!posted) {
            log_.Write("fault: the answer of session " + std::to_string(answer.session) +
                           " to the warning is dropped: " + std::to_string(Inbox::kMostWaiting) +
                           " answers wait already",
                       LogKind::OtherError);
        }
    });
}

int Service::Loop() {
    const HANDLE waits[] = {host_.stopEvent(), host_.resumeEvent(), inbox_.ready(),
                            control_->ready()};
    const DWORD count = waits[3] ? 4 : 3;
    while (!engine_->stopped()) {
        const ULONGLONG tick = GetTickCount64();
        DWORD wait = 0;
        if (reader_.Ready(tick)) {
            if (unwritten_) KeepStateFile(*unwritten_);
            Carry(engine_->Poll(system_clock::now(), reader_.Read()));
            if (engine_->stopped()) break;
            wait = static_cast<DWORD>(engine_->WaitFrom(system_clock::now()).count());
        } else if (reader_.refusal()) {
            return Refuse(*reader_.refusal());
        } else {
            if (!reader_.fault().empty()) Carry(engine_->LibraryNotReady(reader_.fault()));
            wait =
                static_cast<DWORD>(reader_.nextAttempt() > tick ? reader_.nextAttempt() - tick : 0);
        }
        const DWORD signalled = WaitForMultipleObjects(count, waits, FALSE, wait);
        const TimePoint woken = system_clock::now();
        if (signalled == WAIT_OBJECT_0) Carry(engine_->Stop(woken, host_.stopWhy()));
        if (signalled == WAIT_OBJECT_0 + 1) Carry(engine_->Resume(woken));
        if (signalled == WAIT_OBJECT_0 + 2) {
            for (const auto& work : inbox_.Take()) work();
        }
        if (signalled == WAIT_OBJECT_0 + 3) {
            for (const ControlMessage& message : control_->Take()) TakeControl(message);
        }
    }
    return kExitStopped;
}

void Service::Carry(EngineSteps steps) {
    steps = clientLines_.Pass(system_clock::now(), std::move(steps));
    while (!steps.empty()) {
        EngineSteps next;
        for (const EngineStep& step : steps) {
            if (const auto* line = std::get_if<LogLine>(&step)) {
                log_.Write(line->text, line->kind, line->fields);
            } else if (const auto* pipeLine = std::get_if<PipeLine>(&step)) {
                pipe_->Publish(*pipeLine);
            } else if (const auto* controlLine = std::get_if<ControlLine>(&step)) {
                control_->Send(controlLine->connection, controlLine->line);
            } else if (const auto* state = std::get_if<KeepState>(&step)) {
                KeepStateFile(state->text);
            } else if (const auto* warning = std::get_if<WarnSessions>(&step)) {
                Warn(*warning);
            } else if (const auto* close = std::get_if<CloseConnection>(&step)) {
                control_->End(close->connection, close->line);
            } else if (const auto* guard = std::get_if<GuardCommandFiles>(&step)) {
                GuardCommands(guard->guard);
            } else if (std::holds_alternative<AbortShutdown>(step)) {
                const std::string failure = AbortInitiatedShutdown();
                next = engine_->AbortEnded(system_clock::now(), failure);
            } else if (const auto* command = std::get_if<RunBeforeAction>(&step)) {
                next = RunBeforeActionCommand(*command);
            } else if (const auto* call = std::get_if<CallAction>(&step)) {
                next = Act(*call);
            }
        }
        steps = clientLines_.Pass(system_clock::now(), std::move(next));
    }
}

EngineSteps Service::RunBeforeActionCommand(const RunBeforeAction& command) {
    // Held since the countdown began, or checked now, and held while it runs.
    std::vector<tools::UniqueHandle> held;
    if (auto refusal = CheckCommandFile({command.role, command.commandLine}, held)) {
        CommandResult result;
        result.command = command.commandLine;
        result.outcome = CommandResult::Outcome::NotStarted;
        result.error = refusal->Text();
        return engine_->CommandEnded(system_clock::now(), result);
    }
    log_.Write(command.starting.text, command.starting.kind);
    CommandRequest request = Request(command.role);
    request.commandLine = command.commandLine;
    request.timeout = command.timeout;
    const CommandOutcome outcome = RunCommand(request);
    const TimePoint now = system_clock::now();
    if (outcome.end == CommandOutcome::End::Stopped) return engine_->Stop(now, host_.stopWhy());
    return engine_->CommandEnded(
        now, ResultOf(command.commandLine, static_cast<int32_t>(command.timeout.count()), outcome));
}

// The action's "action" event has gone out and the before-action commands have
// run; the call itself, announced to the engine just before it is made.
EngineSteps Service::Act(const CallAction& call) {
    ActionEnd end;
    std::vector<tools::UniqueHandle> held;
    if (call.action == ServiceAction::Command) {
        // Held since the countdown began, or checked now, and held while it runs.
        if (auto refusal = CheckCommandFile({kActionCommandRole, config_.command}, held)) {
            end.refused = refusal->Text();
            return engine_->ActionEnded(system_clock::now(), end);
        }
    }
    const ActionOutcome outcome =
        PerformAction(call.action, config_, call.dryRun, call.offForSeconds,
                      Request("action command"), [&](const std::string& described) {
                          Carry(engine_->ActionAnnounced(system_clock::now(), described));
                      });
    const TimePoint now = system_clock::now();
    if (outcome.command && outcome.command->end == CommandOutcome::End::Stopped) {
        return engine_->Stop(now, host_.stopWhy());
    }
    if (outcome.command) end.command = ResultOf(config_.command, 0, *outcome.command);
    end.failure = outcome.failure;
    return engine_->ActionEnded(now, end);
}

// Writes the state file; a fault is logged once, and the state is tried again
// after the next poll until it is written or a newer one replaces it.
void Service::KeepStateFile(const std::string& text) {
    std::string error;
    if (!tools::ReplaceProtectedFile(folder_ + L"\\" + kServiceStateFile, text, error)) {
        // Compared with the last fault, so the retries from Loop do not fill the log; a different
        // fault is logged at once.
        if (error != lastStateFault_) {
            log_.Write("fault: the state file cannot be written: " + error, LogKind::OtherError);
        }
        lastStateFault_ = error;
        unwritten_ = text;
        return;
    }
    // Forgets the fault on success, so the same one is logged again if it returns after a good
    // write.
    lastStateFault_.clear();
    // On a retry `text` refers to the string inside unwritten_, so it must not be used after this
    // reset.
    unwritten_.reset();
}

}  // namespace

// The Service lives for this one call and is destroyed before the exit code reaches the caller,
// which closes the log file. It keeps a reference to `host`, which must therefore last through the
// call.
int RunService(const RunOptions& options, ServiceHost& host) {
    return Service(options, host).Run();
}

}  // namespace qvignition::service
