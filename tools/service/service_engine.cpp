#include "tools/service/service_engine.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "tools/service/service_log_text.h"

namespace qvignition::service {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// While a countdown, a wait for holds or a shutdown runs, the state is kept at
// least this often, so a power cut is placed within this much.
constexpr seconds kAliveEvery(10);
// A kept shutdown whose grace's end (or call, without a grace) lies further
// back in the same boot did not happen: Windows would have stopped the
// service long before.
constexpr std::chrono::minutes kShutdownForgottenAfter(5);
// A wait for holds resumed after a restart waits this long for its holders,
// whose connections the restart closed, to ask again (`service hold` asks
// every second).
constexpr seconds kHoldersBackWithin(10);

// Which monitor events also go to the event log, and as what.
LogKind KindOf(const MonitorEvent& event) {
    // One overload stands for each kind of event and there is no catch-all, so a new kind in the
    // variant does not compile until its log kind is chosen here.
    struct Visitor {
        LogKind operator()(const InputChanged&) const { return LogKind::None; }
        LogKind operator()(const CountdownStarted&) const { return LogKind::CountdownStarted; }
        LogKind operator()(const CountdownTick&) const { return LogKind::None; }
        LogKind operator()(const CountdownCancelled&) const { return LogKind::CountdownCancelled; }
        LogKind operator()(const ActionDue&) const { return LogKind::Action; }
        LogKind operator()(const OffMomentInFuture&) const { return LogKind::ClockWentBack; }
        LogKind operator()(const CannotWatch&) const { return LogKind::InputsCannotBeWatched; }
        LogKind operator()(const Blip&) const { return LogKind::None; }
    };
    return std::visit(Visitor{}, event.detail);
}

// Armed at start unless the last action was taken in this boot and no
// countdown was kept since.
bool ArmedAtStart(const ServiceState& kept, TimePoint bootTime) {
    // An action at 10:00 with the boot at 09:00 leaves the service unarmed, so a mere restart of
    // the service does not act a second time; with the boot at 10:05 it is armed. A kept off_since
    // outweighs the last action, because that countdown has still to be acted on.
    return kept.offSince || !kept.lastAction || kept.lastAction->time < bootTime;
}

// The two settings have different units: the confirmation time is in milliseconds, the start grace
// in seconds.
tools::MonitorTiming TimingOf(const ServiceConfig& config) {
    return {milliseconds(config.onConfirmMs), seconds(config.startGraceSeconds)};
}

// Whether the action, or its fallback, initiated a shutdown.
bool ShutDownBy(const LastAction& action) {
    // An empty failure also describes an action whose outcome was never recorded, since
    // ActionAnnounced keeps the record before the call returns. A power cut during the call is
    // therefore still counted as following a shutdown. Dry runs are not sorted out here; the
    // callers check dryRun themselves.
    return action.action == ServiceAction::Shutdown
               ? action.failure.empty()
               : action.fallback && action.fallbackFailure.empty();
}

// How the previous run ended, from the state it left; nothing when it left no
// alive_at (a version before it). Its action is the last one when that was
// taken since the run began (a run of an older version did not say when).
std::optional<LastRun> LastRunOf(const ServiceState& kept, TimePoint bootTime,
                                 const ServiceConfig& config) {
    if (!kept.aliveAt) return std::nullopt;
    LastRun run;
    run.startedAt = kept.startedAt;
    run.aliveAt = *kept.aliveAt;
    const LastAction* action =
        kept.lastAction && (!kept.startedAt || kept.lastAction->time >= *kept.startedAt)
            ? &*kept.lastAction
            : nullptr;
    if (action && kept.startedAt) run.action = RunActionOf(*action);
    if (kept.stopped && kept.stopped->time >= run.aliveAt) {
        run.stopped = kept.stopped;
        run.report = PreviousRunStoppedText(*kept.stopped);
        return run;
    }
    if (run.aliveAt >= bootTime) {
        run.ending = LastRun::Ending::ServiceEnded;
        run.report = ServiceEndedText(run.aliveAt);
        return run;
    }
    if (kept.shutdown) {
        // The shutdown was under way, this run's or one it resumed: it began
        // with the action that made it.
        run.ending = LastRun::Ending::PowerLostInShutdown;
        run.powerLostBefore = run.aliveAt + kAliveEvery;
        run.shutdownAt = kept.lastAction ? kept.lastAction->time : kept.shutdown->since;
        run.report =
            PowerLostInShutdownText(run.aliveAt, kAliveEvery, *run.shutdownAt, config.graceSeconds);
        return run;
    }
    const bool called = !kept.offSince && action && action->time <= run.aliveAt;
    // The action's command still ran: the countdown it ended began when the
    // action says the vehicle went off.
    const bool commandRan =
        called && RunActionOf(*action).outcome == RunOutcome::NotEnded && action->offSince;
    if (!kept.offSince && !commandRan) {
        // Nothing ran, so the state was not kept every few seconds: the power
        // went some time before this boot.
        run.ending = LastRun::Ending::PowerLostWhileIdle;
        run.powerLostBefore = bootTime;
        run.report = PowerLostText(run.aliveAt);
        return run;
    }
    run.offSince = kept.offSince ? *kept.offSince : *action->offSince;
    if (run.aliveAt < *run.offSince + seconds(config.offDelaySeconds)) {
        run.ending = LastRun::Ending::PowerLostBeforeDelay;
        run.powerLostBefore = run.aliveAt + kAliveEvery;
        run.report = PowerLostBeforeDelayText(run.aliveAt, kAliveEvery, *run.offSince,
                                              config.offDelaySeconds);
        return run;
    }
    run.ending = LastRun::Ending::PowerLostAfterDelay;
    if (commandRan) {
        // It keeps no state while it runs, and no limit ends it.
        run.report =
            PowerLostInActionCommandText(run.aliveAt, *run.offSince, config.offDelaySeconds);
        return run;
    }
    // The wait keeps its state every few seconds, a before-action command at
    // its start only: the power went within the longest one's timeout.
    seconds within = kAliveEvery;
    for (const BeforeActionCommand& command : config.beforeAction) {
        within = std::max(within, kAliveEvery + seconds(command.timeoutSeconds));
    }
    run.powerLostBefore = run.aliveAt + within;
    run.report =
        PowerLostAfterDelayText(run.aliveAt, within, *run.offSince, config.offDelaySeconds);
    return run;
}

// The event of each ending; a stop goes to the service's own log only.
LogKind KindOf(LastRun::Ending ending) {
    switch (ending) {
        case LastRun::Ending::ServiceEnded:
            return LogKind::ServiceEndedUnexpectedly;
        case LastRun::Ending::PowerLostBeforeDelay:
            return LogKind::PowerLostEarly;
        case LastRun::Ending::PowerLostAfterDelay:
            return LogKind::PowerLostAfterDelay;
        case LastRun::Ending::PowerLostInShutdown:
            return LogKind::PowerLostInShutdown;
        case LastRun::Ending::PowerLostWhileIdle:
            return LogKind::PowerLostWhileIdle;
        case LastRun::Ending::Stopped:
            break;
    }
    return LogKind::None;
}

// The runs the state keeps: the one before this, then those it kept.
std::vector<LastRun> RunsOf(const ServiceState& kept, const std::optional<LastRun>& lastRun) {
    std::vector<LastRun> runs;
    if (lastRun) runs.push_back(*lastRun);
    for (const LastRun& run : kept.runs) {
        if (runs.size() == kRunsKept) break;
        runs.push_back(run);
    }
    return runs;
}

}  // namespace

ServiceEngine::ServiceEngine(ServiceConfig config, ServiceState kept, TimePoint bootTime,
                             std::string version)
    : config_(std::move(config)),
      version_(std::move(version)),
      bootTime_(bootTime),
      monitor_(seconds(config_.offDelaySeconds), config_.inputs, kept.offSince,
               ArmedAtStart(kept, bootTime), TimingOf(config_)),
      lastAction_(kept.lastAction),
      lastRun_(LastRunOf(kept, bootTime, config_)),
      runs_(RunsOf(kept, lastRun_)) {
    // What ran beside the countdown resumes with it: the shutdown only in the
    // boot it was initiated in, the budget and the warning only with their
    // countdown.
    if (kept.shutdown && kept.shutdown->since >= bootTime) {
        phase_ = ShuttingDown{kept.shutdown->since, kept.shutdown->graceEnd};
    }
    if (kept.offSince && kept.budgetUntil) {
        budget_ = Budget{*kept.offSince, *kept.budgetUntil, std::nullopt};
        waitKept_ = kept.waitingForHolds;
    }
    if (kept.offSince && kept.warnedAt)
        warning_ = Warning{*kept.offSince, *kept.warnedAt, std::nullopt};
}

void ServiceEngine::ReturnTo(std::optional<ShuttingDown> shutdown) {
    if (shutdown) {
        phase_ = *shutdown;
    } else {
        phase_ = Watching{};
    }
}

template <typename Kind>
const Kind* ServiceEngine::Doing() const {
    if (const auto* stopped = std::get_if<Stopped>(&phase_)) {
        return std::get_if<Kind>(&stopped->before);
    }
    return std::get_if<Kind>(&phase_);
}

bool ServiceEngine::ActionUnderWay() const {
    return Doing<BeforeAction>() || Doing<Acting>();
}

const ServiceEngine::ShuttingDown* ServiceEngine::ShutdownUnderWay() const {
    if (const auto* shutdown = Doing<ShuttingDown>()) return shutdown;
    const std::optional<ShuttingDown>* carried = nullptr;
    if (const auto* waiting = Doing<WaitingForHolds>()) carried = &waiting->shutdown;
    if (const auto* commands = Doing<BeforeAction>()) carried = &commands->shutdown;
    if (const auto* acting = Doing<Acting>()) carried = &acting->shutdown;
    return carried && *carried ? &**carried : nullptr;
}

ServiceEngine::ShuttingDown* ServiceEngine::ShutdownUnderWay() {
    return const_cast<ShuttingDown*>(std::as_const(*this).ShutdownUnderWay());
}

std::optional<ServiceEngine::ShuttingDown>* ServiceEngine::CarriedShutdown() {
    if (auto* waiting = std::get_if<WaitingForHolds>(&phase_)) return &waiting->shutdown;
    if (auto* commands = std::get_if<BeforeAction>(&phase_)) return &commands->shutdown;
    if (auto* acting = std::get_if<Acting>(&phase_)) return &acting->shutdown;
    return nullptr;
}

// Whether something runs that the state must be kept alive for.
bool ServiceEngine::Running() const {
    return !Doing<Watching>() || monitor_.ActionAt();
}

bool ServiceEngine::Counting() const {
    if (stopped()) return false;
    return Is<WaitingForHolds>() || ActionUnderWay() || monitor_.ActionAt();
}

bool ServiceEngine::WarnedOfTheCountdown() const {
    return warning_ && warning_->offSince == monitor_.OffSince();
}

// Whether the warning is of the action still to come: while its countdown, or
// the wait that follows it, runs.
bool ServiceEngine::WarningPending() const {
    if (!warning_ || ActionUnderWay()) return false;
    const auto* waiting = Doing<WaitingForHolds>();
    return (monitor_.ActionAt() && WarnedOfTheCountdown()) ||
           (waiting && warning_->offSince == waiting->offSince);
}

// The off moment of the countdown that the next start resumes: the action's
// until its call is announced (not for the fallback), the wait's, the monitor's.
std::optional<TimePoint> ServiceEngine::OffSinceToKeep() const {
    if (const auto* commands = Doing<BeforeAction>()) return commands->offSince;
    if (const auto* acting = Doing<Acting>();
        acting && !acting->announced && !acting->record.fallback) {
        return acting->offSince;
    }
    if (const auto* waiting = Doing<WaitingForHolds>()) return waiting->offSince;
    return monitor_.OffSince();
}

EngineSteps ServiceEngine::Start() {
    EngineSteps steps;
    if (lastRun_) {
        steps.push_back(
            LogLine{lastRun_->report, KindOf(lastRun_->ending), LastRunFields(*lastRun_, config_)});
    }
    if (!monitor_.Armed()) {
        steps.push_back(LogLine{NotArmedText(*lastAction_, bootTime_), LogKind::NotArmed});
    }
    return steps;
}

EngineSteps ServiceEngine::Poll(TimePoint now, const std::vector<int32_t>& readings) {
    EngineSteps steps;
    // Nothing is read while the action is under way.
    if (stopped() || ActionUnderWay()) return steps;
    if (!polled_) ResumeKept(now, steps);
    Advance(now);
    polled_ = true;
    notReady_.clear();
    for (const MonitorEvent& event : monitor_.Observe(now, tools::InputStatesOf(readings))) {
        if (const auto* due = std::get_if<ActionDue>(&event.detail)) {
            Due(now, due->offSince, steps);
            continue;
        }
        steps.push_back(
            LogLine{EventLogText(event, config_), KindOf(event), EventFields(event, config_)});
        Publish(steps, EventLine(event, config_));
    }
    AfterPoll(now, steps);
    Keep(now, steps);
    if (ActionUnderWay()) Continue(steps);
    return steps;
}

// What a poll decides besides the countdown: the wait for holds, the abort
// during a shutdown's grace, the warning, the idle control connections.
void ServiceEngine::AfterPoll(TimePoint now, EngineSteps& steps) {
    const VehicleState vehicle = monitor_.Vehicle();
    if (const auto* waiting = std::get_if<WaitingForHolds>(&phase_);
        waiting && vehicle != VehicleState::Off) {
        steps.push_back(LogLine{WaitCancelledText(vehicle), LogKind::CountdownCancelled,
                                WaitCancelledFields(vehicle)});
        // As after a cancelled countdown, the vehicle seen off again starts one.
        monitor_.Arm();
        ReturnTo(waiting->shutdown);
        Publish(steps, CancelledLine(now));
    }
    EndHolds(
        now, [&](const Hold& hold) { return hold.until <= now; }, HoldEnd::Expired, steps);
    if (const auto* waiting = std::get_if<WaitingForHolds>(&phase_);
        waiting && now >= waiting->budgetEnd) {
        EndHolds(
            now, [](const Hold&) { return true; }, HoldEnd::Budget, steps);
    }
    // A wait resumed after a restart, whose holders did not hold again in time.
    if (const auto* waiting = std::get_if<WaitingForHolds>(&phase_);
        waiting && holds_.empty() && budget_->holdersBackBy && now >= *budget_->holdersBackBy) {
        steps.push_back(LogLine{NoHoldBackText()});
        BeginAction(now, waiting->offSince, waiting->shutdown, steps);
    }
    if (ShuttingDown* shutdown = ShutdownUnderWay();
        shutdown && shutdown->graceEnd && now < *shutdown->graceEnd && !shutdown->abortAsked &&
        vehicle == VehicleState::On) {
        shutdown->abortAsked = true;
        steps.push_back(LogLine{AbortingShutdownText(), LogKind::AbortingShutdown});
        steps.push_back(AbortShutdown{});
    }
    const std::optional<TimePoint> actionAt = monitor_.ActionAt();
    if (config_.warnSeconds > 0 && actionAt && !WarnedOfTheCountdown() &&
        now >= *actionAt - seconds(config_.warnSeconds)) {
        Warn(now, steps);
    }
    CloseIdle(now, steps);
}

void ServiceEngine::Warn(TimePoint now, EngineSteps& steps) {
    warning_ = Warning{*monitor_.OffSince(), now, std::nullopt};
    const TimePoint actionAt = *monitor_.ActionAt();
    const int64_t secondsLeft = std::chrono::ceil<seconds>(actionAt - now).count();
    const int32_t postpone = PostponeSeconds(config_);
    steps.push_back(LogLine{
        WarningShownText(config_.action, actionAt, secondsLeft, postpone, PostponeCapped(config_)),
        LogKind::WarningShown});
    Publish(steps, WarningLine(secondsLeft, actionAt));
    steps.push_back(WarnSessions{config_.action, actionAt, config_.warnSeconds, postpone,
                                 postpone > 0 && PostponeCapped(config_),
                                 postpone > 0 && !MayHold(config_.holdBy, false)});
}

// The delay has run out: the action begins, or waits while holds are active.
void ServiceEngine::Due(TimePoint now, TimePoint offSince, EngineSteps& steps) {
    const ShuttingDown* underWay = ShutdownUnderWay();
    std::optional<ShuttingDown> shutdown = underWay ? std::optional(*underWay) : std::nullopt;
    // The budget of the countdown's wait, kept across restarts, or a new one.
    if (budget_ && budget_->offSince != offSince) budget_.reset();
    if (holds_.empty() && !(budget_ && budget_->holdersBackBy && now < *budget_->holdersBackBy)) {
        BeginAction(now, offSince, shutdown, steps);
        return;
    }
    if (!budget_) budget_ = Budget{offSince, now + seconds(config_.maxHoldSeconds), std::nullopt};
    const TimePoint budgetEnd = budget_->end;
    phase_ = WaitingForHolds{offSince, budgetEnd, shutdown};
    if (holds_.empty()) {
        steps.push_back(LogLine{WaitResumedText(*budget_->holdersBackBy, budgetEnd),
                                LogKind::ActionWaitsForHolds,
                                ActionWaitsFields(budgetEnd, 0, config_.action)});
        Publish(steps);
        return;
    }
    std::vector<std::string> heldBy;
    for (const Hold& hold : holds_) heldBy.push_back(HeldByText(hold.reason, hold.peer));
    steps.push_back(LogLine{ActionWaitsText(heldBy, budgetEnd), LogKind::ActionWaitsForHolds,
                            ActionWaitsFields(budgetEnd, holds_.size(), config_.action)});
    const std::vector<HoldView> holds = HoldViews();
    Publish(steps, [&](const EventReader& reader) { return HeldLine(holds, budgetEnd, reader); });
}

void ServiceEngine::BeginAction(TimePoint now, TimePoint offSince,
                                std::optional<ShuttingDown> shutdown, EngineSteps& steps) {
    const MonitorEvent due{now, ActionDue{offSince, std::chrono::floor<seconds>(now - offSince)}};
    LastAction record;
    record.time = now;
    record.offForSeconds = std::get<ActionDue>(due.detail).offFor.count();
    record.offSince = offSince;
    record.action = config_.action;
    record.dryRun = config_.dryRun;
    // The event's hello tells the action begun.
    EnterAction(std::move(record), offSince, std::move(shutdown));
    steps.push_back(LogLine{EventLogText(due, config_), KindOf(due), EventFields(due, config_)});
    Publish(steps, EventLine(due, config_));
}

void ServiceEngine::EnterAction(LastAction record, TimePoint offSince,
                                std::optional<ShuttingDown> shutdown) {
    if (record.beforeAction.size() < config_.beforeAction.size()) {
        phase_ = BeforeAction{std::move(record), offSince, shutdown};
    } else {
        phase_ = Acting{std::move(record), offSince, shutdown};
    }
}

EngineSteps ServiceEngine::CommandEnded(TimePoint now, const CommandResult& result) {
    EngineSteps steps;
    auto* commands = std::get_if<BeforeAction>(&phase_);
    if (!commands) return steps;
    LastAction& record = commands->record;
    steps.push_back(LogLine{
        CommandResultLogText(BeforeActionRole(record.beforeAction.size()), result),
        result.outcome == CommandResult::Outcome::Exited ? LogKind::None
                                                         : LogKind::BeforeActionCommandFailed});
    record.beforeAction.push_back(result);
    EnterAction(std::move(record), commands->offSince, commands->shutdown);
    Keep(now, steps);
    Continue(steps);
    return steps;
}

EngineSteps ServiceEngine::ActionAnnounced(TimePoint now, const std::string& call) {
    EngineSteps steps;
    auto* acting = std::get_if<Acting>(&phase_);
    if (!acting || acting->announced) return steps;
    const bool fallback = acting->record.fallback;
    const ServiceAction called = fallback ? ServiceAction::Shutdown : config_.action;
    steps.push_back(LogLine{ActionCalledText(called, fallback, config_.dryRun, call),
                            LogKind::ActionCalled,
                            ActionCalledFields(called, fallback, config_.dryRun)});
    acting->announced = true;
    lastAction_ = acting->record;
    Keep(now, steps);
    return steps;
}

EngineSteps ServiceEngine::ActionEnded(TimePoint now, const ActionEnd& end) {
    EngineSteps steps;
    auto* acting = std::get_if<Acting>(&phase_);
    if (!acting) return steps;
    LastAction& record = acting->record;
    std::string failure = end.failure;
    if (end.refused) {
        failure = NotRunText(*end.refused);
    } else if (end.command) {
        record.commandResult = end.command;
        steps.push_back(LogLine{ActionCommandEndedText(*end.command)});
    }
    if (record.fallback) {
        record.fallbackFailure = failure;
        if (!failure.empty()) {
            steps.push_back(LogLine{FallbackFailedText(failure), LogKind::ActionFailed,
                                    ActionFailedFields(ServiceAction::Shutdown, true, failure)});
        }
        Acted(now, steps);
        return steps;
    }
    record.failure = failure;
    const bool suspends =
        config_.action == ServiceAction::Hibernate || config_.action == ServiceAction::Sleep;
    if (!failure.empty() && suspends && config_.fallbackAction == FallbackAction::Shutdown) {
        steps.push_back(LogLine{FallbackText(config_.action, failure), LogKind::Fallback,
                                FallbackFields(config_.action, failure)});
        record.fallback = true;
        acting->announced = false;
        lastAction_ = record;
        Keep(now, steps);
        Continue(steps);
        return steps;
    }
    if (!failure.empty()) {
        steps.push_back(LogLine{suspends ? ActionFailedWithoutFallbackText(record.action, failure)
                                         : ActionFailedText(record.action, failure),
                                LogKind::ActionFailed,
                                ActionFailedFields(record.action, false, failure)});
    }
    Acted(now, steps);
    return steps;
}

void ServiceEngine::Acted(TimePoint now, EngineSteps& steps) {
    Acting& acting = std::get<Acting>(phase_);
    LastAction record = std::move(acting.record);
    const char* outcome = record.failure.empty()                              ? "ok"
                          : record.fallback && record.fallbackFailure.empty() ? "fallback"
                                                                              : "failed";
    if (ShutDownBy(record) && !record.dryRun) {
        phase_ = ShuttingDown{now, config_.graceSeconds > 0
                                       ? std::optional(now + seconds(config_.graceSeconds))
                                       : std::nullopt};
    } else {
        ReturnTo(acting.shutdown);
    }
    Publish(steps, ActedLine(record.action, outcome, ActedErrorText(record), now));
    lastAction_ = std::move(record);
    Keep(now, steps);
}

EngineSteps ServiceEngine::Connected(TimePoint now, const ControlPeer& peer) {
    EngineSteps steps;
    Admit(now, peer, steps);
    return steps;
}

void ServiceEngine::Admit(TimePoint now, const ControlPeer& peer, EngineSteps& steps) {
    if (ConnectionsOfUser(peer) >= kMostConnectionsPerUser) {
        if (usersAtMost_.insert(peer.user).second) {
            steps.push_back(LogLine{UserAtMostConnectionsText(peer.user, kMostConnectionsPerUser),
                                    LogKind::None,
                                    {},
                                    peer.user});
        }
        steps.push_back(CloseConnection{peer.connection, RefusedReply(TooManyConnectionsOfUserText(
                                                             peer.user, kMostConnectionsPerUser))});
        return;
    }
    connections_[peer.connection] = Connection{peer, now};
}

ControlOutcome ServiceEngine::Control(TimePoint now, const ControlPeer& peer,
                                      const ControlRequest& request) {
    ControlOutcome outcome;
    const auto known = connections_.try_emplace(peer.connection, Connection{peer, now}).first;
    known->second.idleSince = now;
    if (const auto* refused = std::get_if<RequestRefused>(&request)) {
        outcome.reply = RefusedReply(refused->why);
    } else if (const auto* hold = std::get_if<HoldAsked>(&request)) {
        if (const std::optional<std::string> why = HoldRefusal(peer)) {
            outcome.reply = RefusedReply(*why);
        } else {
            const uint64_t id =
                MakeHold(now, hold->reason, peer, seconds(hold->seconds), outcome.steps);
            // The budget may end it sooner than it asks.
            const std::optional<TimePoint> budgetEnd = BudgetEnd();
            const TimePoint until = holds_.back().until;
            outcome.reply =
                HeldReply(id, budgetEnd ? std::min(until, *budgetEnd) : until, budgetEnd);
        }
    } else {
        const uint64_t id = std::get<ReleaseAsked>(request).id;
        const auto held =
            std::find_if(holds_.begin(), holds_.end(), [&](const Hold& h) { return h.id == id; });
        if (held == holds_.end()) {
            outcome.reply = RefusedReply(NoSuchHoldText(id));
        } else if (held->peer.connection != peer.connection) {
            outcome.reply = RefusedReply(NotYourHoldText(id));
        } else {
            outcome.reply = ReleasedReply(id);
            if (EndHolds(
                    now, [&](const Hold& h) { return h.id == id; }, HoldEnd::Released,
                    outcome.steps)) {
                Keep(now, outcome.steps);
                Continue(outcome.steps);
            }
        }
    }
    return outcome;
}

std::optional<std::string> ServiceEngine::HoldRefusal(const ControlPeer& peer) {
    if (config_.maxHoldSeconds == 0) return HoldsRefusedText();
    if (processEnded_.count(peer.connection) > 0) return ProcessEndedText(peer.processId);
    if (stopped() || ActionUnderWay()) return ActionUnderWayText();
    if (ShutdownUnderWay()) return ShuttingDownText();
    if (HoldsOfUser(peer) >= kMostHoldsPerUser) {
        return TooManyHoldsOfUserText(peer.user, kMostHoldsPerUser);
    }
    if (holds_.size() >= kMostHolds) return TooManyHoldsText(kMostHolds);
    return std::nullopt;
}

size_t ServiceEngine::ConnectionsOfUser(const ControlPeer& peer) const {
    if (peer.administrator) return 0;
    return static_cast<size_t>(
        std::count_if(connections_.begin(), connections_.end(), [&](const auto& entry) {
            const ControlPeer& other = entry.second.peer;
            return !other.administrator && other.user == peer.user;
        }));
}

size_t ServiceEngine::HoldsOfUser(const ControlPeer& peer) const {
    if (peer.administrator) return 0;
    return static_cast<size_t>(std::count_if(holds_.begin(), holds_.end(), [&](const Hold& hold) {
        return hold.peer.connection != 0 && !hold.peer.administrator && hold.peer.user == peer.user;
    }));
}

bool ServiceEngine::Holds(uint64_t connection) const {
    return std::any_of(holds_.begin(), holds_.end(),
                       [&](const Hold& hold) { return hold.peer.connection == connection; });
}

std::optional<TimePoint> ServiceEngine::IdleEnd(const Connection& connection) const {
    if (connection.closing || Holds(connection.peer.connection)) return std::nullopt;
    return connection.idleSince + kIdleConnectionLimit;
}

void ServiceEngine::CloseIdle(TimePoint now, EngineSteps& steps) {
    for (auto& [number, connection] : connections_) {
        const std::optional<TimePoint> end = IdleEnd(connection);
        if (!end || *end > now) continue;
        connection.closing = true;
        steps.push_back(LogLine{IdleConnectionClosedText(connection.peer, kIdleConnectionLimit),
                                LogKind::None,
                                {},
                                connection.peer.user});
        steps.push_back(CloseConnection{number, std::string()});
    }
}

EngineSteps ServiceEngine::Disconnected(TimePoint now, uint64_t connection) {
    EngineSteps steps;
    if (connection == 0) return steps;
    processEnded_.erase(connection);
    EndHoldsOf(now, connection, HoldEnd::Disconnected, steps);
    if (const auto found = connections_.find(connection); found != connections_.end()) {
        // Below its most again: the next time the user reaches it is said again.
        if (!found->second.peer.administrator) usersAtMost_.erase(found->second.peer.user);
        connections_.erase(found);
    }
    return steps;
}

EngineSteps ServiceEngine::ProcessEnded(TimePoint now, uint64_t connection) {
    EngineSteps steps;
    if (connection == 0 || stopped()) return steps;
    processEnded_.insert(connection);
    EndHoldsOf(now, connection, HoldEnd::ProcessEnded, steps);
    return steps;
}

void ServiceEngine::EndHoldsOf(TimePoint now, uint64_t connection, HoldEnd why,
                               EngineSteps& steps) {
    if (EndHolds(
            now, [&](const Hold& hold) { return hold.peer.connection == connection; }, why,
            steps)) {
        Keep(now, steps);
        Continue(steps);
    }
}

uint64_t ServiceEngine::MakeHold(TimePoint now, std::string reason, const ControlPeer& peer,
                                 seconds length, EngineSteps& steps) {
    Hold hold{++lastHoldId_, std::move(reason), peer, now + length};
    steps.push_back(LogLine{HoldMadeText(hold.id, peer, hold.reason, hold.until), LogKind::HoldMade,
                            HoldMadeFields(hold.id, peer, hold.reason, hold.until), peer.user});
    holds_.push_back(hold);
    const HoldView view{hold.id, hold.reason, hold.peer.user, hold.until};
    Publish(steps,
            [&](const EventReader& reader) { return HoldLine(view, holds_.size(), reader); });
    return hold.id;
}

template <typename Which>
bool ServiceEngine::EndHolds(TimePoint now, Which which, HoldEnd why, EngineSteps& steps) {
    const auto ending = std::stable_partition(holds_.begin(), holds_.end(),
                                              [&](const Hold& hold) { return !which(hold); });
    if (ending == holds_.end()) return false;
    std::vector<Hold> ended(std::make_move_iterator(ending), std::make_move_iterator(holds_.end()));
    holds_.erase(ending, holds_.end());
    constexpr const char* kWhy[] = {hold_end::kReleased, hold_end::kExpired,
                                    hold_end::kDisconnected, hold_end::kBudget,
                                    hold_end::kDisconnected};
    const char* name = kWhy[static_cast<size_t>(why)];
    for (const Hold& hold : ended) {
        // Its connection is idle from now unless it holds more.
        if (const auto found = connections_.find(hold.peer.connection);
            found != connections_.end()) {
            found->second.idleSince = now;
        }
        // The budget's end is the engine's own decision; any other end its client's.
        const bool budget = why == HoldEnd::Budget;
        std::string text = HoldEndedText(hold.id, hold.reason, name);
        if (why == HoldEnd::ProcessEnded) text += ": " + ProcessEndedText(hold.peer.processId);
        steps.push_back(LogLine{std::move(text),
                                budget ? LogKind::HoldBudgetRunOut : LogKind::HoldEnded,
                                HoldEndedFields(hold.id, hold.reason, name),
                                budget ? std::nullopt : std::optional(hold.peer.user)});
        // Its holder is told unless it released it, or its connection has gone.
        if (hold.peer.connection != 0 && why != HoldEnd::Released && why != HoldEnd::Disconnected) {
            steps.push_back(ControlLine{hold.peer.connection, HoldEndedLine(hold.id, name)});
        }
        const HoldView view{hold.id, hold.reason, hold.peer.user, hold.until};
        Publish(
            steps,
            [&](const EventReader& reader) {
                return ReleasedLine(view, name, holds_.size(), reader);
            },
            hold.peer.user);
    }
    const auto* waiting = std::get_if<WaitingForHolds>(&phase_);
    if (!waiting || !holds_.empty()) return false;
    steps.push_back(LogLine{why == HoldEnd::Budget ? BudgetRunOutText(config_.maxHoldSeconds)
                                                   : NoHoldLeftText()});
    BeginAction(now, waiting->offSince, waiting->shutdown, steps);
    return true;
}

EngineSteps ServiceEngine::SessionAnswered(TimePoint now, const SessionAnswer& answer) {
    EngineSteps steps;
    if (stopped()) return steps;
    using Kind = SessionAnswer::Kind;
    // The sessions the last warning is shown in, once they are listed.
    std::optional<uint32_t>* shownIn = warning_ ? &warning_->sessions : nullptr;
    const std::optional<uint32_t> shownBefore = shownIn ? *shownIn : std::nullopt;
    switch (answer.kind) {
        case Kind::Listed:
            if (answer.sessions == 0) steps.push_back(LogLine{NoSessionText()});
            if (shownIn) *shownIn = answer.sessions;
            break;
        case Kind::Shown:
            steps.push_back(LogLine{ShownInSessionText(answer)});
            break;
        case Kind::No:
            steps.push_back(LogLine{AnsweredNoText(answer)});
            break;
        case Kind::NotAnswered:
            steps.push_back(LogLine{NotAnsweredText(answer, config_.warnSeconds)});
            break;
        case Kind::NotReachable:
            steps.push_back(LogLine{NotShownText(answer), LogKind::WarningNotShown});
            // A session listed that it cannot be shown in; sessions that could
            // not be listed leave the count unknown.
            if (shownIn && shownIn->value_or(0) > 0) --**shownIn;
            break;
        case Kind::Yes: {
            // The action is still to come: a countdown runs, or the action waits.
            const bool counting =
                !ActionUnderWay() && (monitor_.ActionAt() || Is<WaitingForHolds>());
            // Only a user who may hold: the question goes to no other.
            const bool allowed = MayHold(config_.holdBy, answer.administrator);
            const bool room = holds_.size() < kMostHolds;
            const int32_t postpone = PostponeSeconds(config_);
            steps.push_back(LogLine{!counting  ? TooLateToPostponeText(answer)
                                    : !allowed ? NotAllowedToPostponeText(answer, config_.holdBy)
                                    : room     ? PostponedText(answer, postpone)
                                               : NotPostponedText(answer, kMostHolds),
                                    LogKind::PostponeAsked,
                                    {},
                                    answer.user});
            if (counting && allowed && room) {
                ControlPeer peer;
                peer.user = answer.user;
                MakeHold(now, PostponedHoldReason(), peer, seconds(postpone), steps);
            }
            break;
        }
    }
    if (shownIn && *shownIn != shownBefore && WarningPending()) Publish(steps);
    return steps;
}

EngineSteps ServiceEngine::AbortEnded(TimePoint now, const std::string& failure) {
    EngineSteps steps;
    if (!failure.empty()) {
        steps.push_back(LogLine{AbortFailedText(failure), LogKind::AbortFailed});
        return steps;
    }
    steps.push_back(LogLine{ShutdownAbortedText(), LogKind::ShutdownAborted});
    if (lastAction_) lastAction_->abortedAt = now;
    monitor_.Arm();
    if (Is<ShuttingDown>()) {
        phase_ = Watching{};
    } else if (std::optional<ShuttingDown>* carried = CarriedShutdown()) {
        carried->reset();
    }
    Publish(steps, AbortedLine(now));
    Keep(now, steps);
    return steps;
}

EngineSteps ServiceEngine::LibraryNotReady(const std::string& why) {
    EngineSteps steps;
    if (stopped() || why == notReady_) return steps;
    notReady_ = why;
    Publish(steps);
    return steps;
}

EngineSteps ServiceEngine::Resume(TimePoint now) {
    EngineSteps steps;
    if (stopped()) return steps;
    monitor_.Arm();
    steps.push_back(LogLine{ResumedText(), LogKind::Resumed});
    Publish(steps);
    Keep(now, steps);
    return steps;
}

EngineSteps ServiceEngine::Stop(TimePoint now, StopWhy why) {
    EngineSteps steps;
    if (stopped()) return steps;
    // Kept as it is, a countdown not yet acted on resumes at the next start.
    if (const auto* commands = std::get_if<BeforeAction>(&phase_)) {
        steps.push_back(
            LogLine{CommandEndedByStopText(BeforeActionRole(commands->record.beforeAction.size())),
                    LogKind::ActionEndedByStop});
    } else if (auto* acting = std::get_if<Acting>(&phase_); acting && !acting->announced) {
        steps.push_back(LogLine{FallbackEndedByStopText(), LogKind::ActionEndedByStop});
    } else if (acting) {
        // The action's command was running: the action counts as taken.
        acting->record.failure = StoppedWhileCommandRanText();
        steps.push_back(LogLine{
            ActionFailedText(acting->record.action, acting->record.failure), LogKind::ActionFailed,
            ActionFailedFields(acting->record.action, false, acting->record.failure)});
        lastAction_ = std::move(acting->record);
        ReturnTo(acting->shutdown);
    }
    // What it does now is what it did when it stopped; stopped, it stays as it stopped.
    phase_ = std::visit(
        [&](auto& doing) -> Phase {
            if constexpr (std::is_same_v<std::decay_t<decltype(doing)>, Stopped>) {
                return std::move(doing);
            } else {
                return Stopped{service::Stopped{now, why}, std::move(doing)};
            }
        },
        phase_);
    Keep(now, steps);
    // The last line to the event clients before the pipe closes.
    Publish(steps, StoppingLine(now, why));
    return steps;
}

std::chrono::milliseconds ServiceEngine::WaitFrom(TimePoint now) const {
    const milliseconds interval(config_.pollIntervalMs);
    TimePoint due = nextPoll_.value_or(now);
    if (const std::optional<TimePoint> actionAt = monitor_.ActionAt()) {
        due = std::min(due, *actionAt);
        if (config_.warnSeconds > 0 && !WarnedOfTheCountdown()) {
            due = std::min(due, *actionAt - seconds(config_.warnSeconds));
        }
    }
    for (const Hold& hold : holds_) due = std::min(due, hold.until);
    for (const auto& entry : connections_) {
        if (const std::optional<TimePoint> end = IdleEnd(entry.second)) due = std::min(due, *end);
    }
    if (const auto* waiting = Doing<WaitingForHolds>()) {
        due = std::min(due, waiting->budgetEnd);
        if (holds_.empty() && budget_->holdersBackBy) due = std::min(due, *budget_->holdersBackBy);
    }
    if (due <= now) return milliseconds(0);
    return std::min(std::chrono::ceil<milliseconds>(due - now), interval);
}

std::string ServiceEngine::Hello() const {
    return HelloFor(EventReader{true, ""});
}

std::vector<HoldView> ServiceEngine::HoldViews() const {
    std::vector<HoldView> holds;
    for (const Hold& hold : holds_)
        holds.push_back({hold.id, hold.reason, hold.peer.user, hold.until});
    return holds;
}

std::string ServiceEngine::HelloFor(const EventReader& reader) const {
    return HelloLine(monitor_, PhaseView(), UnknownBecause(),
                     WarningPending() ? std::optional(WarningView{warning_->at, warning_->sessions})
                                      : std::nullopt,
                     HoldViews(), lastRun_, version_, reader);
}

std::optional<TimePoint> ServiceEngine::BudgetEnd() const {
    if (const auto* waiting = Doing<WaitingForHolds>()) return waiting->budgetEnd;
    if (const std::optional<TimePoint> actionAt = monitor_.ActionAt()) {
        // The budget kept from before a restart, or the one a wait would get.
        return budget_ && budget_->offSince == monitor_.OffSince()
                   ? budget_->end
                   : *actionAt + seconds(config_.maxHoldSeconds);
    }
    return std::nullopt;
}

// The phase as the hello tells it, with whether a switch-off would act and
// when the action comes: armed as the monitor is, but not while the action is
// under way or an input cannot be watched; a wait for holds is armed, due since
// the delay ran out, and acts at the latest at the budget's end.
HelloPhase ServiceEngine::PhaseView() const {
    HelloPhase view;
    view.phase = std::visit(
        [this](const auto& phase) {
            using Kind = std::decay_t<decltype(phase)>;
            if constexpr (std::is_same_v<Kind, WaitingForHolds>) {
                return ServicePhase::WaitingForHolds;
            }
            if constexpr (std::is_same_v<Kind, BeforeAction>) return ServicePhase::BeforeAction;
            if constexpr (std::is_same_v<Kind, Acting>) return ServicePhase::Acting;
            if constexpr (std::is_same_v<Kind, ShuttingDown>) return ServicePhase::ShuttingDown;
            if constexpr (std::is_same_v<Kind, Stopped>) return ServicePhase::Stopped;
            // Watching: the monitor says whether its countdown runs.
            return monitor_.ActionAt() ? ServicePhase::CountingDown : ServicePhase::Idle;
        },
        phase_);
    if (monitor_.cannotWatch()) view.cannotWatch = CannotWatchText(*monitor_.cannotWatch());
    view.armed = monitor_.Armed() && !ActionUnderWay() && !view.cannotWatch;
    view.actionAt = monitor_.ActionAt();
    if (const auto* waiting = Doing<WaitingForHolds>()) {
        view.armed = true;
        view.actionAt = waiting->offSince + seconds(config_.offDelaySeconds);
    }
    view.budgetUntil = BudgetEnd();
    return view;
}

// Why the vehicle is unknown, in the log's words: the library not ready, no
// poll yet, nothing to watch, or the inputs that cannot be read.
std::optional<std::string> ServiceEngine::UnknownBecause() const {
    if (monitor_.Vehicle() != VehicleState::Unknown) return std::nullopt;
    if (!notReady_.empty()) return notReady_;
    if (!polled_) return NotReadYetText();
    if (monitor_.cannotWatch()) return CannotWatchText(*monitor_.cannotWatch());
    std::vector<int32_t> unread;
    const std::vector<InputState>& inputs = monitor_.Inputs();
    for (size_t index = 0; index < inputs.size(); ++index) {
        const bool watched =
            !config_.inputs || std::find(config_.inputs->begin(), config_.inputs->end(),
                                         static_cast<int32_t>(index)) != config_.inputs->end();
        if (watched && inputs[index] == InputState::Unknown)
            unread.push_back(static_cast<int32_t>(index));
    }
    if (unread.empty()) return NotReadYetText();
    return UnreadInputsText(unread);
}

void ServiceEngine::ResumeKept(TimePoint now, EngineSteps& steps) {
    if (waitKept_ && budget_) {
        budget_->holdersBackBy = std::min(now + kHoldersBackWithin, budget_->end);
    }
    const auto* shutdown = std::get_if<ShuttingDown>(&phase_);
    if (!shutdown) return;
    const TimePoint last = shutdown->graceEnd.value_or(shutdown->since);
    if (now - last <= kShutdownForgottenAfter) return;
    steps.push_back(LogLine{ShutdownDidNotHappenText(shutdown->since, shutdown->graceEnd),
                            LogKind::OtherWarning});
    phase_ = Watching{};
    monitor_.Arm();
}

// The fixed rate: a poll of the schedule moves it on by one interval. A poll
// more than an interval late (a long command), an early one for the action,
// or a clock that went back starts it again from this poll.
void ServiceEngine::Advance(TimePoint now) {
    // With an interval of 200 ms and the next poll at 1000, a poll at 1030 sets 1200 and not 1230,
    // so small delays do not add up. A poll at 1450 sets 1650, so missed polls are not made up
    // for. One at 990 leaves 1000 standing. A clock back at 500 sets 700.
    const milliseconds interval(config_.pollIntervalMs);
    if (nextPoll_ && now >= *nextPoll_) *nextPoll_ += interval;
    if (!nextPoll_ || *nextPoll_ <= now || *nextPoll_ > now + interval) nextPoll_ = now + interval;
}

void ServiceEngine::Continue(EngineSteps& steps) {
    if (const auto* commands = std::get_if<BeforeAction>(&phase_)) {
        const size_t next = commands->record.beforeAction.size();
        const BeforeActionCommand& command = config_.beforeAction[next];
        const std::string role = BeforeActionRole(next);
        steps.push_back(RunBeforeAction{role, command.command, seconds(command.timeoutSeconds),
                                        LogLine{RunningCommandText(role, command.command)}});
        return;
    }
    const LastAction& record = std::get<Acting>(phase_).record;
    steps.push_back(CallAction{record.fallback ? ServiceAction::Shutdown : config_.action,
                               config_.dryRun, record.offForSeconds});
}

void ServiceEngine::Publish(EngineSteps& steps, const ReaderEvent& event,
                            const std::string& holdsOf) const {
    const EventReader administrator{true, ""};
    PipeLine line{HelloFor(administrator), event(administrator), std::nullopt, {}};
    const EventReader anyone{false, ""};
    line.others = EventTexts::Text{HelloFor(anyone), event(anyone)};
    std::set<std::string> users;
    if (!holdsOf.empty()) users.insert(holdsOf);
    for (const Hold& hold : holds_) {
        if (!hold.peer.user.empty()) users.insert(hold.peer.user);
    }
    for (const std::string& user : users) {
        const EventReader owner{false, user};
        line.users.emplace(user, EventTexts::Text{HelloFor(owner), event(owner)});
    }
    steps.push_back(std::move(line));
}

// Without holds, every reader reads the same.
void ServiceEngine::Publish(EngineSteps& steps, std::optional<std::string> event) const {
    if (!holds_.empty()) {
        Publish(steps, [&](const EventReader&) { return event; });
        return;
    }
    steps.push_back(PipeLine{Hello(), std::move(event), std::nullopt, {}});
}

// Asks for the state to be kept when it differs from what was last asked, and
// while something runs at least every kAliveEvery, with the moment as alive_at.
void ServiceEngine::Keep(TimePoint now, EngineSteps& steps) {
    GuardCommandFilesWhileCounting(steps);
    ServiceState state;
    state.lastAction = lastAction_;
    state.offSince = OffSinceToKeep();
    if (const auto* stopped = std::get_if<Stopped>(&phase_)) state.stopped = stopped->how;
    if (!startedAt_) startedAt_ = now;
    state.startedAt = startedAt_;
    state.lastRun = lastRun_;
    state.runs = runs_;
    if (const ShuttingDown* shutdown = ShutdownUnderWay()) {
        state.shutdown = KeptShutdown{shutdown->since, shutdown->graceEnd};
    }
    if (budget_ && budget_->offSince == state.offSince) state.budgetUntil = budget_->end;
    state.waitingForHolds = Doing<WaitingForHolds>() != nullptr;
    if (warning_ && warning_->offSince == state.offSince) state.warnedAt = warning_->at;
    const bool due = Running() && aliveWritten_ && now - *aliveWritten_ >= kAliveEvery;
    if (state == kept_ && !due) return;
    kept_ = state;
    aliveWritten_ = now;
    state.aliveAt = now;
    steps.push_back(KeepState{SerializeServiceState(state)});
}

void ServiceEngine::GuardCommandFilesWhileCounting(EngineSteps& steps) {
    const bool runsCommands =
        config_.action == ServiceAction::Command || !config_.beforeAction.empty();
    const bool guard = runsCommands && Counting();
    if (guard == commandFilesGuarded_) return;
    commandFilesGuarded_ = guard;
    steps.push_back(GuardCommandFiles{guard});
}

}  // namespace qvignition::service
