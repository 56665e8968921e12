// The service's run apart from the platform. It takes what happens (a poll's
// readings at a moment, a before-action command that ended, the acting call
// announced and ended, a resume, a stop) and returns what to do, in order: log
// lines, pipe lines, the state to keep, a command to run, the action to call.
// The program carries the steps out in that order, tells the engine how each
// command and call ended, and waits as WaitFrom() says. A command to run or a
// call to make is always the last step of what one call returns.
//
// An action in its steps: the "action" event; the before-action commands one
// after the other (each one's end told before the next is asked for); the
// acting call, announced just before it is made, when the state with the
// action is kept (a shutdown may end the service at once); then its end.
// Until the call is announced the kept state holds the off moment, so a stop
// meanwhile leaves a countdown that the next start resumes.
//
// Holds (through the control pipe, or a yes to the warning's offer to postpone)
// never change the countdown: once the delay has run out while one is active,
// the action waits until none is, or until max_hold_seconds have passed, one
// budget for all of them. One user (SYSTEM and administrators aside) has at
// most kMostConnectionsPerUser connections and kMostHoldsPerUser holds of the
// control pipe at once, and a connection without a hold that sends nothing for
// kIdleConnectionLimit is closed. The warning comes warn_seconds before the action.
// After a shutdown is initiated, the vehicle on again within the grace aborts
// it. A hibernate or sleep that fails is followed by the fallback shutdown.
// The kept state says when the run began and was last known alive and how it
// stopped, so the next start tells how this run ended, and keeps the endings
// of the last kRunsKept runs.
//
// At start a kept countdown resumes. With none kept, the engine is armed unless
// the last recorded action was taken in this boot: then nothing acts until the
// vehicle has been seen on, so one switch-off never brings a second action
// through a restart (a crash during the action's command included), while a
// reboot with the ignition still off acts again after the delay.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "tools/contract/control_protocol.h"
#include "tools/contract/log_kind.h"
#include "tools/contract/service_config.h"
#include "tools/contract/service_events.h"
#include "tools/contract/service_state.h"
#include "tools/service/session_answer.h"

namespace qvignition::service {

// A line of the log; one of a kind that goes to the event log carries its
// fields too, as the strings after the text in the order its ID fixes. A line
// that a client caused (a hold made or ended by it, its postpone or a refusal
// of it) names the client's user ("" when unknown), so that the log can limit
// how many of them one user causes; the engine's own lines name none.
struct LogLine {
    std::string text;
    LogKind kind = LogKind::None;
    std::vector<std::string> fields{};
    std::optional<std::string> causedBy{};
};

// Publish to the event clients: the hello for those that connect from now on,
// and the event (if any) for those connected now, each as its reader reads it.
using PipeLine = EventTexts;

// Send `line` (ending in "\n") to control connection `connection` unasked,
// behind the replies it is owed; nothing once it has closed.
struct ControlLine {
    uint64_t connection = 0;
    std::string line;
};

// Write the state file with `text`.
struct KeepState {
    std::string text;
};

// Run a before-action command, once its file has passed the check: write
// `starting` then, and tell CommandEnded how it ended (a refused file is a
// command that did not start), or Stop when the stop ended it.
struct RunBeforeAction {
    std::string role;  // "before-action command 1"
    std::string commandLine;
    std::chrono::seconds timeout{0};
    LogLine starting;
};

// Make the acting call (for the action "command", run its command), telling
// ActionAnnounced just before it, then ActionEnded, or Stop when the stop
// ended the command. In a dry run the call is only announced.
// The action to call is `action`: the configured one, or the fallback shutdown.
struct CallAction {
    ServiceAction action = ServiceAction::Shutdown;
    bool dryRun = false;
    int64_t offForSeconds = 0;
};

// Show the warning in every active user session, each for `timeoutSeconds`;
// with `postponeSeconds` above 0 as a question whether to postpone that long
// (saying it is the most allowed when `postponeCapped`), put only to the
// sessions of administrators when `postponeByAdministrators`, the others
// getting the notice. Tell SessionAnswered how many sessions it goes to, then
// how each answered.
struct WarnSessions {
    ServiceAction action = ServiceAction::Shutdown;
    TimePoint actionAt;
    int32_t timeoutSeconds = 0;
    int32_t postponeSeconds = 0;
    bool postponeCapped = false;
    bool postponeByAdministrators = false;
};

// Abort the shutdown initiated, and tell AbortEnded how it went.
struct AbortShutdown {};

// Close the control connection: send `line` (if any, ending in "\n") in place of
// any reply still owed, read nothing more, and close it once the line is
// written. Disconnected follows as for any connection that closes.
struct CloseConnection {
    uint64_t connection = 0;
    std::string line;
};

// A countdown has begun (`guard`), or it has ended: cancelled, acted on, or
// cut by the stop. From its beginning to its end the program checks the files
// that the action's commands run, logs a refusal at once, and holds them so
// that nobody can change or replace them before they run. Asked for only when
// the configuration runs commands.
struct GuardCommandFiles {
    bool guard = false;
};

using EngineStep =
    std::variant<LogLine, PipeLine, ControlLine, KeepState, WarnSessions, AbortShutdown,
                 CloseConnection, GuardCommandFiles, RunBeforeAction, CallAction>;
using EngineSteps = std::vector<EngineStep>;

// How the acting call ended.
struct ActionEnd {
    std::optional<std::string> refused;    // the command's file was refused (why): not run
    std::optional<CommandResult> command;  // the action "command" as it ended
    std::string failure;                   // why the call failed; empty when it succeeded
};

// The other end of a control connection.
struct ControlPeer {
    uint64_t connection = 0;
    std::string user;  // "" when unknown
    uint32_t processId = 0;
    std::string image;
    bool administrator = false;  // SYSTEM or an administrator: no limits per user
};

// The reply to a control request, to send before the steps are carried out.
struct ControlOutcome {
    std::string reply;
    EngineSteps steps;
};

// The most holds active at once: the hello lists them all.
constexpr size_t kMostHolds = 64;
// What one user may have at once, unless it is SYSTEM or an administrator: so
// that one user never takes every connection of the control pipe or every hold.
constexpr size_t kMostConnectionsPerUser = 8;
constexpr size_t kMostHoldsPerUser = 8;
// A control connection without a hold is closed once it has sent nothing for this long.
constexpr std::chrono::seconds kIdleConnectionLimit{60};

class ServiceEngine {
  public:
    // `kept`: the state file as read at start. `bootTime`: when the running
    // boot of the system began, on the clock of every `now`.
    ServiceEngine(ServiceConfig config, ServiceState kept, TimePoint bootTime, std::string version);

    // What the start itself says: how the previous run ended, whether it is
    // disarmed and why. The first poll keeps the state that marks this run as
    // alive, so a start refused before it leaves the state as it was.
    EngineSteps Start();
    // A poll: GetIgnitionData of every input of the count, by index.
    EngineSteps Poll(TimePoint now, const std::vector<int32_t>& readings);
    // The before-action command asked for ended.
    EngineSteps CommandEnded(TimePoint now, const CommandResult& result);
    // The acting call is about to be made (in a dry run: instead of it); `call`
    // names it with its arguments.
    EngineSteps ActionAnnounced(TimePoint now, const std::string& call);
    EngineSteps ActionEnded(TimePoint now, const ActionEnd& end);
    // A control connection came. The host reads none of its lines before this
    // returns; a connection beyond its user's most is refused and closed.
    EngineSteps Connected(TimePoint now, const ControlPeer& peer);
    // A request line of a control connection, as read. A connection that
    // Connected was not told of counts as connected from its first request.
    ControlOutcome Control(TimePoint now, const ControlPeer& peer, const ControlRequest& request);
    // A control connection closed: its holds end.
    EngineSteps Disconnected(TimePoint now, uint64_t connection);
    // The process that opened control connection `connection` ended while
    // the connection is still open (a child holds its handle): its holds
    // end, and it may make no more.
    EngineSteps ProcessEnded(TimePoint now, uint64_t connection);
    // How many sessions the warning goes to, or a session's answer to it.
    EngineSteps SessionAnswered(TimePoint now, const SessionAnswer& answer);
    // The abort asked for was made; `failure` is why it failed, or empty.
    EngineSteps AbortEnded(TimePoint now, const std::string& failure);
    // The inputs cannot be read: the library is not ready, and `why` (as the
    // log says it) is why the vehicle is unknown until a poll reads it.
    EngineSteps LibraryNotReady(const std::string& why);
    // The system resumed from sleep or hibernation: armed again.
    EngineSteps Resume(TimePoint now);
    // The service stops, also when the stop ended a running command.
    EngineSteps Stop(TimePoint now, StopWhy why);

    // How long from `now` the program may wait before the next poll: until the
    // next one of the fixed rate, or the moment the action falls due if that
    // comes first; never longer than one interval (the clock may go back).
    std::chrono::milliseconds WaitFrom(TimePoint now) const;
    // The first line for event clients, as of now, as administrators read it
    // (at the start, with no hold yet, as everyone does).
    std::string Hello() const;
    bool stopped() const { return Is<Stopped>(); }

  private:
    // What the engine is doing, one phase at a time. The countdown itself is
    // the monitor's: it also runs beside a wait for holds or a shutdown when
    // the monitor is armed again then (a resume, the vehicle on and off again
    // after the shutdown's grace), and its end begins the action as it would.
    // A shutdown under way stays so through that action: its wait and action
    // carry it, and it is what the engine does again after them.
    //
    // Watching the vehicle: whether it is armed and whether a countdown runs,
    // with its moments, are the monitor's.
    struct Watching {};
    // A shutdown was initiated at `since` and not aborted; the vehicle on
    // again before the grace's end (if one runs) aborts it, once.
    struct ShuttingDown {
        TimePoint since;
        std::optional<TimePoint> graceEnd;
        bool abortAsked = false;
    };
    // The delay has run out and the action waits until no hold is active, or
    // until the budget's end.
    struct WaitingForHolds {
        TimePoint offSince;  // of the countdown that ran out
        TimePoint budgetEnd;
        std::optional<ShuttingDown> shutdown;  // under way since before the countdown
    };
    // The action has begun, and its before-action commands run one after the
    // other: the next is the one after those the record holds.
    struct BeforeAction {
        LastAction record;
        TimePoint offSince;
        std::optional<ShuttingDown> shutdown;
    };
    // The acting call is asked for, then announced, then made; it is the
    // fallback shutdown when the record says so.
    struct Acting {
        LastAction record;
        TimePoint offSince;
        std::optional<ShuttingDown> shutdown;
        bool announced = false;
    };
    using Live = std::variant<Watching, WaitingForHolds, BeforeAction, Acting, ShuttingDown>;
    // Nothing happens any more. `before` is what it was doing, as the kept
    // state and the hello still tell it: an action cut before its call keeps
    // the countdown that the next start resumes.
    struct Stopped {
        service::Stopped how;
        Live before;
    };
    using Phase =
        std::variant<Watching, WaitingForHolds, BeforeAction, Acting, ShuttingDown, Stopped>;

    // The warning that went out, of the countdown that began at `offSince`,
    // and the user sessions it was shown in as the program tells: those it
    // went to less those it could not be shown in; nothing until they are
    // listed.
    struct Warning {
        TimePoint offSince;
        TimePoint at;
        std::optional<uint32_t> sessions;
    };
    struct Hold {
        uint64_t id = 0;
        std::string reason;
        ControlPeer peer;  // connection 0: postponed at the warning in a session
        TimePoint until;
    };
    enum class HoldEnd { Released, Expired, Disconnected, Budget, ProcessEnded };
    // A control connection as the engine counts it, until it is disconnected.
    struct Connection {
        ControlPeer peer;
        TimePoint idleSince;   // connected, its last request, or the end of its last hold
        bool closing = false;  // closed by the engine, not yet disconnected
    };

    // The phase's moves.
    // Back from a countdown's wait or action: to the shutdown under way before
    // it, or to watching.
    void ReturnTo(std::optional<ShuttingDown> shutdown);
    // The delay has run out: the wait for holds, or the action at once.
    void Due(TimePoint now, TimePoint offSince, EngineSteps& steps);
    // The "action" event, as the wait (if any) has ended, then the action.
    void BeginAction(TimePoint now, TimePoint offSince, std::optional<ShuttingDown> shutdown,
                     EngineSteps& steps);
    // The action's next part: the next before-action command, or the call.
    void EnterAction(LastAction record, TimePoint offSince, std::optional<ShuttingDown> shutdown);
    // The acting call, and its fallback if any, returned: shutting down (this
    // action's shutdown, or one under way before it) or watching.
    void Acted(TimePoint now, EngineSteps& steps);

    // What the kept state resumes as of the first poll: a shutdown that lies
    // too far back in this boot did not happen; a wait's holders get their
    // time to hold again.
    void ResumeKept(TimePoint now, EngineSteps& steps);
    void Advance(TimePoint now);
    void AfterPoll(TimePoint now, EngineSteps& steps);
    // Asks for what the action under way needs next: a command or the call.
    void Continue(EngineSteps& steps);
    void Warn(TimePoint now, EngineSteps& steps);
    uint64_t MakeHold(TimePoint now, std::string reason, const ControlPeer& peer,
                      std::chrono::seconds seconds, EngineSteps& steps);
    // Why a hold of `peer` is refused now; nothing when it may be made.
    std::optional<std::string> HoldRefusal(const ControlPeer& peer);
    // Counts the connection in, or refuses it (the refusal and the close in `steps`).
    void Admit(TimePoint now, const ControlPeer& peer, EngineSteps& steps);
    // How many connections and holds of the control pipe `peer`'s user has;
    // none are counted for SYSTEM and administrators.
    size_t ConnectionsOfUser(const ControlPeer& peer) const;
    size_t HoldsOfUser(const ControlPeer& peer) const;
    bool Holds(uint64_t connection) const;
    // When the connection is closed for idleness, unless a hold or a request comes first.
    std::optional<TimePoint> IdleEnd(const Connection& connection) const;
    void CloseIdle(TimePoint now, EngineSteps& steps);
    // Ends the holds `which` picks, saying why; true when the action waiting
    // for them begins (the caller keeps the state and continues it).
    template <typename Which>
    bool EndHolds(TimePoint now, Which which, HoldEnd why, EngineSteps& steps);
    // Ends the holds of control connection `connection`, and the action
    // waiting for them follows.
    void EndHoldsOf(TimePoint now, uint64_t connection, HoldEnd why, EngineSteps& steps);
    // Tells the event clients the new hello, and the event that `event`
    // words for each reader (if any). `holdsOf`: the user of a hold that
    // the event tells of and that has ended, who reads it as their own.
    using ReaderEvent = std::function<std::optional<std::string>(const EventReader&)>;
    void Publish(EngineSteps& steps, const ReaderEvent& event,
                 const std::string& holdsOf = std::string()) const;
    void Publish(EngineSteps& steps, std::optional<std::string> event = std::nullopt) const;
    std::string HelloFor(const EventReader& reader) const;
    std::vector<HoldView> HoldViews() const;
    // The end of the holds' budget: the wait's, or during a countdown its due
    // moment and max_hold_seconds; nothing while neither runs.
    std::optional<TimePoint> BudgetEnd() const;
    // Keeps the state, after every change of what the engine does.
    void Keep(TimePoint now, EngineSteps& steps);
    // Asks for the commands' files to be held or let go when a countdown, its
    // wait or its action began or ended since it last asked.
    void GuardCommandFilesWhileCounting(EngineSteps& steps);

    // Whether the phase now is `Kind`.
    template <typename Kind>
    bool Is() const {
        return std::holds_alternative<Kind>(phase_);
    }
    // What the engine does, or did when it stopped, if that is `Kind`.
    template <typename Kind>
    const Kind* Doing() const;
    bool ActionUnderWay() const;
    // The shutdown under way: the phase (or the phase when it stopped), or
    // what a wait or an action carries.
    const ShuttingDown* ShutdownUnderWay() const;
    ShuttingDown* ShutdownUnderWay();
    std::optional<ShuttingDown>* CarriedShutdown();
    bool Running() const;
    // Whether a countdown runs, or its wait for holds or its action.
    bool Counting() const;
    // Whether the warning that went out is of the countdown running now.
    bool WarnedOfTheCountdown() const;
    bool WarningPending() const;
    std::optional<TimePoint> OffSinceToKeep() const;
    HelloPhase PhaseView() const;
    std::optional<std::string> UnknownBecause() const;

    const ServiceConfig config_;
    const std::string version_;
    const TimePoint bootTime_;
    IgnitionMonitor monitor_;
    Phase phase_;
    std::optional<Warning> warning_;
    // The budget of the wait for holds of a countdown: kept, so a restart
    // during the wait or the action after it never grants a new one.
    struct Budget {
        TimePoint offSince;
        TimePoint end;
        // A wait resumed after a restart waits until then, even with no hold
        // active, for the holds of before the restart to be asked again.
        std::optional<TimePoint> holdersBackBy;
    };
    std::optional<Budget> budget_;
    bool waitKept_ = false;  // the kept state was of a wait for holds
    std::optional<LastAction> lastAction_;
    std::optional<LastRun> lastRun_;
    std::vector<LastRun> runs_;           // the history kept: lastRun_ first
    std::optional<TimePoint> startedAt_;  // when this run first kept its state
    std::string notReady_;                // why the library cannot be read, until a poll reads it
    bool polled_ = false;
    std::vector<Hold> holds_;
    uint64_t lastHoldId_ = 0;
    // The open control connections whose process has ended: they hold no more.
    std::set<uint64_t> processEnded_;
    std::map<uint64_t, Connection> connections_;
    // The users whose connections reached their most, said once until one closes.
    std::set<std::string> usersAtMost_;
    std::optional<ServiceState> kept_;  // the state as last kept, without alive_at
    std::optional<TimePoint> aliveWritten_;
    std::optional<TimePoint> nextPoll_;
    bool commandFilesGuarded_ = false;
};

}  // namespace qvignition::service
