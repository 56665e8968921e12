#include "tools/service/service_engine.h"

#include <algorithm>
#include <utility>

#include "tools/service/service_log_text.h"

namespace qvignition::service {

namespace {

using std::chrono::milliseconds;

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

// Armed at start unless the last action was taken in this boot and no
// countdown was kept since.
bool ArmedAtStart(const ServiceState& kept, TimePoint bootTime) {
    return kept.offSince || !kept.lastAction || kept.lastAction->time < bootTime;
}

}  // namespace

ServiceEngine::ServiceEngine(ServiceConfig config, ServiceState kept, TimePoint bootTime,
                             std::string version)
    : config_(std::move(config)),
      version_(std::move(version)),
      bootTime_(bootTime),
      monitor_(std::chrono::seconds(config_.offDelaySeconds), config_.inputs, kept.offSince,
               ArmedAtStart(kept, bootTime)),
      lastAction_(std::move(kept.lastAction)) {}

EngineSteps ServiceEngine::Start() const {
    if (monitor_.Armed()) return {};
    return {LogLine{"not armed: the last action (" + std::string(ActionName(lastAction_->action)) +
                        " at " + FormatUtc(lastAction_->time) +
                        ") was taken in this boot of the system (since " + FormatUtc(bootTime_) +
                        ") and no countdown was kept since, so nothing acts until the vehicle "
                        "has been seen on",
                    Notice::Information}};
}

EngineSteps ServiceEngine::Poll(TimePoint now, const std::vector<int32_t>& readings) {
    EngineSteps steps;
    if (stopped_ || acting_) return steps;
    Advance(now);
    for (const MonitorEvent& event : monitor_.Observe(now, tools::InputStatesOf(readings))) {
        steps.push_back(LogLine{EventLogText(event, config_), NoticeFor(event)});
        steps.push_back(PipeLine{Hello(), EventLine(event, config_)});
        if (const auto* due = std::get_if<ActionDue>(&event.detail)) {
            LastAction record;
            record.time = event.time;
            record.offForSeconds = due->offFor.count();
            record.action = config_.action;
            record.dryRun = config_.dryRun;
            acting_ = Acting{std::move(record), due->offSince};
        }
    }
    Keep(steps);
    if (acting_) Continue(steps);
    return steps;
}

EngineSteps ServiceEngine::CommandEnded(const CommandResult& result) {
    EngineSteps steps;
    if (stopped_ || !acting_ || acting_->nextCommand >= config_.beforeAction.size()) return steps;
    steps.push_back(
        LogLine{CommandResultLogText(Role(acting_->nextCommand), result),
                result.outcome == CommandResult::Outcome::Exited ? Notice::None : Notice::Warning});
    acting_->record.beforeAction.push_back(result);
    ++acting_->nextCommand;
    Continue(steps);
    return steps;
}

EngineSteps ServiceEngine::ActionAnnounced(const std::string& call) {
    EngineSteps steps;
    if (stopped_ || !acting_ || acting_->announced) return steps;
    const std::string name = ActionName(config_.action);
    steps.push_back(LogLine{config_.dryRun ? "dry run: action " + name + " would call " + call
                                           : "action " + name + ": calling " + call,
                            Notice::Information});
    acting_->announced = true;
    lastAction_ = acting_->record;
    Keep(steps);
    return steps;
}

EngineSteps ServiceEngine::ActionEnded(const ActionEnd& end) {
    EngineSteps steps;
    if (stopped_ || !acting_ || acting_->nextCommand < config_.beforeAction.size()) return steps;
    LastAction record = std::move(acting_->record);
    acting_.reset();
    if (end.refused) {
        record.failure = *end.refused + "; it was not run";
    } else {
        if (end.command) {
            record.commandResult = end.command;
            steps.push_back(LogLine{CommandResultLogText("action command", *end.command)});
        }
        record.failure = end.failure;
    }
    if (!record.failure.empty()) {
        steps.push_back(LogLine{
            "fault: action " + std::string(ActionName(record.action)) + ": " + record.failure,
            Notice::Error});
    }
    lastAction_ = std::move(record);
    Keep(steps);
    return steps;
}

EngineSteps ServiceEngine::Resume() {
    if (stopped_) return {};
    monitor_.Arm();
    return {LogLine{"resumed from sleep or hibernation: armed again", Notice::Information}};
}

EngineSteps ServiceEngine::Stop() {
    EngineSteps steps;
    if (stopped_) return steps;
    stopped_ = true;
    if (!acting_) return steps;
    if (!acting_->announced) {
        steps.push_back(LogLine{Role(acting_->nextCommand) +
                                    " was ended: the service is stopping, so no action follows",
                                Notice::Warning});
    } else {
        // The action's command was running: the action counts as taken.
        acting_->record.failure = "the service stopped while the command ran; it was ended";
        steps.push_back(LogLine{"fault: action " + std::string(ActionName(acting_->record.action)) +
                                    ": " + acting_->record.failure,
                                Notice::Error});
        lastAction_ = std::move(acting_->record);
        acting_.reset();
    }
    Keep(steps);
    return steps;
}

std::chrono::milliseconds ServiceEngine::WaitFrom(TimePoint now) const {
    const milliseconds interval(config_.pollIntervalMs);
    TimePoint due = nextPoll_.value_or(now);
    if (const std::optional<TimePoint> actionAt = monitor_.ActionAt())
        due = std::min(due, *actionAt);
    if (due <= now) return milliseconds(0);
    return std::min(std::chrono::ceil<milliseconds>(due - now), interval);
}

std::string ServiceEngine::Hello() const {
    return HelloLine(monitor_, version_);
}

// The fixed rate: a poll of the schedule moves it on by one interval. A poll
// more than an interval late (a long command), an early one for the action,
// or a clock that went back starts it again from this poll.
void ServiceEngine::Advance(TimePoint now) {
    const milliseconds interval(config_.pollIntervalMs);
    if (nextPoll_ && now >= *nextPoll_) *nextPoll_ += interval;
    if (!nextPoll_ || *nextPoll_ <= now || *nextPoll_ > now + interval) nextPoll_ = now + interval;
}

// The next step of the action under way: its next before-action command, or the call.
void ServiceEngine::Continue(EngineSteps& steps) {
    const size_t next = acting_->nextCommand;
    if (next < config_.beforeAction.size()) {
        const BeforeActionCommand& command = config_.beforeAction[next];
        steps.push_back(RunBeforeAction{Role(next), command.command,
                                        std::chrono::seconds(command.timeoutSeconds),
                                        LogLine{Role(next) + ": running " + command.command}});
        return;
    }
    steps.push_back(CallAction{config_.action, config_.dryRun, acting_->record.offForSeconds});
}

// Asks for the state to be kept when it differs from what was last asked.
void ServiceEngine::Keep(EngineSteps& steps) {
    ServiceState state;
    state.lastAction = lastAction_;
    state.offSince =
        acting_ && !acting_->announced ? std::optional(acting_->offSince) : monitor_.OffSince();
    std::string text = SerializeServiceState(state);
    if (text == keptText_) return;
    keptText_ = text;
    steps.push_back(KeepState{std::move(text)});
}

std::string ServiceEngine::Role(size_t command) const {
    return "before-action command " + std::to_string(command + 1);
}

}  // namespace qvignition::service
