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
// At start a kept countdown resumes. With none kept, the engine is armed unless
// the last recorded action was taken in this boot: then nothing acts until the
// vehicle has been seen on, so one switch-off never brings a second action
// through a restart (a crash during the action's command included), while a
// reboot with the ignition still off acts again after the delay.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tools/service/log_notice.h"
#include "tools/service/service_config.h"
#include "tools/service/service_events.h"
#include "tools/service/service_state.h"

namespace qvignition::service {

struct LogLine {
    std::string text;
    Notice notice = Notice::None;
};

// Publish to the event clients: `hello` for those that connect from now on,
// and `event` (if any) for those connected now.
struct PipeLine {
    std::string hello;
    std::optional<std::string> event;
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
struct CallAction {
    ServiceAction action = ServiceAction::Shutdown;
    bool dryRun = false;
    int64_t offForSeconds = 0;
};

using EngineStep = std::variant<LogLine, PipeLine, KeepState, RunBeforeAction, CallAction>;
using EngineSteps = std::vector<EngineStep>;

// How the acting call ended.
struct ActionEnd {
    std::optional<std::string> refused;    // the command's file was refused (why): not run
    std::optional<CommandResult> command;  // the action "command" as it ended
    std::string failure;                   // why the call failed; empty when it succeeded
};

class ServiceEngine {
  public:
    // `kept`: the state file as read at start. `bootTime`: when the running
    // boot of the system began, on the clock of every `now`.
    ServiceEngine(ServiceConfig config, ServiceState kept, TimePoint bootTime, std::string version);

    // What the start itself says: whether it is disarmed, and why.
    EngineSteps Start() const;
    // A poll: GetIgnitionData of every input of the count, by index.
    EngineSteps Poll(TimePoint now, const std::vector<int32_t>& readings);
    // The before-action command asked for ended.
    EngineSteps CommandEnded(const CommandResult& result);
    // The acting call is about to be made (in a dry run: instead of it); `call`
    // names it with its arguments.
    EngineSteps ActionAnnounced(const std::string& call);
    EngineSteps ActionEnded(const ActionEnd& end);
    // The system resumed from sleep or hibernation: armed again.
    EngineSteps Resume();
    // The service stops, also when the stop ended a running command.
    EngineSteps Stop();

    // How long from `now` the program may wait before the next poll: until the
    // next one of the fixed rate, or the moment the action falls due if that
    // comes first; never longer than one interval (the clock may go back).
    std::chrono::milliseconds WaitFrom(TimePoint now) const;
    // The first line for event clients, as of now.
    std::string Hello() const;
    bool stopped() const { return stopped_; }

  private:
    // An action from its "action" event to the end of its call.
    struct Acting {
        LastAction record;
        TimePoint offSince;  // of the countdown that ran out
        size_t nextCommand = 0;
        bool announced = false;
    };

    void Advance(TimePoint now);
    void Continue(EngineSteps& steps);
    void Keep(EngineSteps& steps);
    std::string Role(size_t command) const;

    const ServiceConfig config_;
    const std::string version_;
    const TimePoint bootTime_;
    IgnitionMonitor monitor_;
    std::optional<LastAction> lastAction_;
    std::optional<Acting> acting_;
    std::string keptText_;  // the state as last asked to be kept
    std::optional<TimePoint> nextPoll_;
    bool stopped_ = false;
};

}  // namespace qvignition::service
