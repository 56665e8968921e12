/*
 * Words what the service has to report: English sentences built from events, settings, holds,
 * warnings and the ending of the previous run, and lists of plain strings from the functions whose
 * names end in Fields. In those lists the position alone tells what a value is, so order and empty
 * places matter as much as content. Small helpers at the top hold the phrases that several
 * sentences share, which keeps their wording the same. The functions only build and return text:
 * they write no log, keep no state and leave to the caller the choice of the sentence that fits.
 */
#include "tools/service/service_log_text.h"

#include <type_traits>

#include "tools/service/service_engine.h"

namespace qvignition::service {

namespace {

// "action shutdown", "action command \"x.cmd\"".
std::string ActionText(const ServiceConfig& config) {
    // The command is quoted only for the Command action; the other actions are told by their name
    // alone.
    std::string text = std::string("action ") + ActionName(config.action);
    if (config.action == ServiceAction::Command) text += " \"" + config.command + "\"";
    return text;
}

std::string List(const std::vector<int32_t>& indexes) {
    std::string text;
    for (const int32_t index : indexes) {
        // An index never gives an empty string, so empty text means that no index has been added
        // yet: {0, 2} gives "0, 2", and an empty list gives "".
        if (!text.empty()) text += ", ";
        text += std::to_string(index);
    }
    return text;
}

// Whole seconds from `from` to `moment`.
int64_t SecondsFrom(TimePoint from, TimePoint moment) {
    // floor rounds towards the past, where a plain duration cast would round towards zero: 240.7 s
    // gives 240, and -0.5 s gives -1.
    return std::chrono::floor<std::chrono::seconds>(moment - from).count();
}

// "240–250 s": whole seconds from `from` to `moment`, and `within` later.
std::string Span(TimePoint from, TimePoint moment, std::chrono::seconds within) {
    // The upper end is counted from the rounded lower end, so both ends lose the same fraction.
    // With `moment` 240.7 s after `from` and `within` at 10 s, the text runs from 240 to 250, not
    // to 251. The unit is added once, behind the upper number.
    const int64_t low = SecondsFrom(from, moment);
    return std::to_string(low) + "\u2013" + SecondsText(low + within.count());
}

// "... some time after <ISO>" and "... between <ISO> and 10 s later; " begin so.
constexpr char kPowerLost[] =
    "the previous run ended without a stop before this boot: the PC lost power (or Windows did "
    "not shut down) ";

std::string PowerLostWithinText(TimePoint aliveAt, std::chrono::seconds within) {
    // std::string is needed around "between ", as two character arrays cannot be added. The
    // closing "; " leaves the sentence open for the caller's next clause.
    return kPowerLost + std::string("between ") + FormatUtc(aliveAt) + " and " +
           SecondsText(within.count()) + " later; ";
}

std::string PowerLostInCountdownText(TimePoint aliveAt, std::chrono::seconds within,
                                     TimePoint offSince) {
    // Ends in a comma and a space on purpose: the callers go on with "before the off-delay" or
    // "after the off-delay".
    return PowerLostWithinText(aliveAt, within) + "the power went " +
           Span(offSince, aliveAt, within) + " after the ignition went off, ";
}

std::string AfterTheDelayText(int64_t delaySeconds) {
    return "after the off-delay of " + SecondsText(delaySeconds) + " had run out";
}

// "session 1 (PC\\driver)", "session 1".
std::string SessionText(const SessionAnswer& answer) {
    // Without a user name the parentheses go too, so no empty pair is left behind the session
    // number.
    return "session " + std::to_string(answer.session) +
           (answer.user.empty() ? std::string() : " (" + answer.user + ")");
}

std::string AnsweredYesText(const SessionAnswer& answer, const std::string& outcome) {
    return "warning: " + SessionText(answer) + " answered yes: " + outcome;
}

// "PC\\driver (process 100 C:\\app.exe)", "an unknown user".
std::string HolderText(const ControlPeer& peer) {
    std::string text = peer.user.empty() ? std::string("an unknown user") : peer.user;
    // A connection of 0 marks a peer with no process to tell of, so its process id and image are
    // left out. HoldMadeFields uses the same test.
    if (peer.connection != 0) {
        text += " (process " + std::to_string(peer.processId) +
                (peer.image.empty() ? std::string() : " " + peer.image) + ")";
    }
    return text;
}

// "user PC\\bob", or "an unknown user".
std::string UserText(const std::string& user) {
    return user.empty() ? std::string("an unknown user") : "user " + user;
}

std::string EndedByStopText(const std::string& what) {
    return what + " was ended: the service is stopping, so no action follows";
}

}  // namespace

std::string CannotWatchText(const CannotWatch& fault) {
    // The three cases keep the range sensible: 4 inputs give "4 inputs (0 to 3)", one gives "1
    // input (0)", and none gives no range at all, since "0 to -1" would mean nothing.
    const std::string board =
        fault.inputCount == 0
            ? "the board has no ignition inputs"
            : "the board has " + std::to_string(fault.inputCount) +
                  (fault.inputCount == 1
                       ? " input (0)"
                       : " inputs (0 to " + std::to_string(fault.inputCount - 1) + ")");
    // An empty beyondCount means that no single input is to blame. With {4, 5} on a board of 4
    // inputs the whole text is "cannot watch inputs 4, 5: the board has 4 inputs (0 to 3); no
    // action is taken".
    const std::string what =
        fault.beyondCount.empty()
            ? "nothing to watch"
            : (fault.beyondCount.size() == 1 ? "cannot watch input " : "cannot watch inputs ") +
                  List(fault.beyondCount);
    return what + ": " + board + "; no action is taken";
}

std::string EventLogText(const MonitorEvent& event, const ServiceConfig& config) {
    // The last branch takes what is left to be a CannotWatch and passes it on as one. A new detail
    // type that does not convert to it therefore stops the build here until it gets its own
    // sentence, whereas EventLine would drop it in silence.
    return std::visit(
        [&](const auto& detail) -> std::string {
            using Detail = std::decay_t<decltype(detail)>;
            if constexpr (std::is_same_v<Detail, InputChanged>) {
                return "input " + std::to_string(detail.index) + ": " +
                       InputStateName(detail.state);
            } else if constexpr (std::is_same_v<Detail, CountdownStarted>) {
                // Worked out once, because a fresh and a resumed countdown both state the same
                // plan and differ only in how they begin.
                const std::string plan = ActionText(config) + " at " + FormatUtc(detail.actionAt) +
                                         " in " + SecondsText(detail.secondsLeft);
                // heldBack tells that the start grace, not the off-delay alone, decides the moment
                // of the action; the text says so, as the time left would otherwise not match the
                // configured delay.
                const std::string grace = detail.heldBack
                                              ? ", and the start grace of " +
                                                    SecondsText(config.startGraceSeconds) +
                                                    " holds the action back until then"
                                              : std::string();
                // The parentheses matter: + binds tighter than ?:, so without them the grace
                // clause would be added to the "vehicle off" text only and be lost for a resumed
                // countdown.
                return (detail.resumed ? "countdown resumed: the vehicle has been off since " +
                                             FormatUtc(detail.offSince) + ", " + plan
                                       : "vehicle off: countdown started, " + plan) +
                       grace;
            } else if constexpr (std::is_same_v<Detail, CountdownTick>) {
                return "countdown: " + ActionText(config) + " in " +
                       SecondsText(detail.secondsLeft);
            } else if constexpr (std::is_same_v<Detail, CountdownCancelled>) {
                // Every state but On is worded as unknown, so a cancelled countdown must not
                // arrive here with a vehicle that is off.
                return detail.vehicle == VehicleState::On
                           ? "countdown cancelled: the vehicle is on again"
                           : "countdown cancelled: the vehicle's state is unknown";
            } else if constexpr (std::is_same_v<Detail, ActionDue>) {
                // A dry run changes only the remark in the middle; the action and the off time are
                // told as in a real run.
                return ActionText(config) + (config.dryRun ? " (dry run: logged, not done)" : "") +
                       ": the vehicle has been off for " + SecondsText(detail.offFor.count());
            } else if constexpr (std::is_same_v<Detail, OffMomentInFuture>) {
                return "the kept off moment " + FormatUtc(detail.kept) +
                       " lies in the future (the clock went back): the countdown starts afresh";
            } else if constexpr (std::is_same_v<Detail, Blip>) {
                return "input " + std::to_string(detail.index) + ": a blip, on for " +
                       std::to_string(detail.onFor.count()) + " ms, shorter than on_confirm_ms (" +
                       std::to_string(config.onConfirmMs) + " ms): it changes nothing";
            } else {
                return CannotWatchText(detail);
            }
        },
        event.detail);
}

std::string ConfigurationLogText(const ServiceConfig& config) {
    // No list of inputs at all is told as "any", which differs from a list that names some.
    std::string text =
        "configuration: inputs " + (config.inputs ? List(*config.inputs) : std::string("any")) +
        ", off delay " + SecondsText(config.offDelaySeconds) + ", " + ActionText(config);
    // graceSeconds is told for a shutdown alone, as the time applications get to close belongs to
    // that action.
    if (config.action == ServiceAction::Shutdown) {
        text += " (applications get " + SecondsText(config.graceSeconds) + " to close)";
    }
    // Only these two actions are shown with a fallback; for the others the setting stays out of
    // the text.
    if (config.action == ServiceAction::Hibernate || config.action == ServiceAction::Sleep) {
        text += std::string(" (if it cannot be done: ") + FallbackName(config.fallbackAction) + ")";
    }
    text += config.warnSeconds > 0 ? ", warning " + SecondsText(config.warnSeconds) + " before"
                                   : std::string(", no warning");
    if (config.postponeMinutes > 0) {
        text += " offering " + std::to_string(config.postponeMinutes) + " minutes more";
    }
    // A limit of 0 means that holds are refused altogether, the same rule that HoldsRefusedText
    // tells, so who may hold is then left out.
    text += config.maxHoldSeconds > 0 ? std::string(", holds by ") + HoldByName(config.holdBy) +
                                            " for up to " + SecondsText(config.maxHoldSeconds)
                                      : std::string(", holds refused");
    text += ", start grace " + SecondsText(config.startGraceSeconds);
    // With 0 there is no confirmation time to tell, and the clause is left out.
    if (config.onConfirmMs > 0)
        text += ", on counts after " + std::to_string(config.onConfirmMs) + " ms";
    // Only a count of exactly 1 takes the singular: an empty list reads "0 before-action
    // commands".
    text +=
        ", " + std::to_string(config.beforeAction.size()) +
        (config.beforeAction.size() == 1 ? " before-action command" : " before-action commands") +
        ", poll every " + std::to_string(config.pollIntervalMs) + " ms, log " + config.logFile;
    if (config.dryRun) text += ", dry run (the action is logged, not done)";
    return text;
}

std::string ConfigurationFaultLogText(const std::string& path, const ConfigFault& fault) {
    return "configuration " + path + ": " + DescribeFault(fault);
}

std::string WarningMessageText(ServiceAction action, const std::string& localTime,
                               int32_t postponeSeconds, bool capped) {
    // Shutdown keeps this first value. The switch has no default, so a compiler that checks enum
    // switches can report an action that has no case; until it gets one, the message would say
    // "shut down".
    const char* what = "shut down";
    switch (action) {
        case ServiceAction::Hibernate:
            what = "hibernate";
            break;
        case ServiceAction::Sleep:
            what = "go to sleep";
            break;
        case ServiceAction::Command:
            what = "run its switch-off command";
            break;
        case ServiceAction::Shutdown:
            break;
    }
    std::string text = "The ignition is off, so this PC will " + std::string(what) + " at " +
                       localTime + ". Save your work.";
    // Only a positive time adds the question. Without it the message ends at "Save your work." and
    // asks nothing that a user could answer.
    if (postponeSeconds > 0) {
        // `capped` adds the sentence that no longer time is to be had; it has no effect when
        // nothing is offered.
        text += "\n\nKeep it running " + PostponeText(postponeSeconds) +
                (capped ? " longer? That is the longest it may be kept running." : " longer?");
    }
    return text;
}

std::string UnreadableStateLogText(const std::string& path, const std::string& reason) {
    return "state file " + path + " cannot be read (" + reason + "): the countdown starts afresh";
}

std::string PreviousRunStoppedText(const Stopped& stopped) {
    // A stop is recorded with its own time and reason, so this text needs no estimate, unlike
    // those below that start from the last moment known alive.
    return std::string("the previous run stopped at ") + FormatUtc(stopped.time) + " (" +
           StopWhyName(stopped.why) + ")";
}

std::string ServiceEndedText(TimePoint aliveAt) {
    // "In this boot" is what sets this apart from a power loss: the system went on running while
    // the service did not. aliveAt is only a lower bound for the end, hence "after".
    return "the previous run ended without a stop in this boot of the system: the service itself "
           "ended, after " +
           FormatUtc(aliveAt) + ", the last moment it was known to run";
}

std::string PowerLostText(TimePoint aliveAt) {
    // Used where no upper bound is known, so it says "some time after"; PowerLostWithinText is its
    // counterpart for a known span.
    return kPowerLost + std::string("some time after ") + FormatUtc(aliveAt) +
           ", the last moment it was known to run";
}

std::string PowerLostInShutdownText(TimePoint aliveAt, std::chrono::seconds within,
                                    TimePoint shutdownAt, int64_t graceSeconds) {
    // The span counts from the start of the shutdown, not from the ignition going off. If the
    // service was last alive 3 s after shutdownAt and `within` is 10 s, it runs from 3 to 13 s, to
    // be compared with the grace behind it.
    return PowerLostWithinText(aliveAt, within) +
           "the power went before Windows had stopped the service, " +
           Span(shutdownAt, aliveAt, within) + " after the shutdown began (grace " +
           SecondsText(graceSeconds) + ")";
}

std::string PowerLostBeforeDelayText(TimePoint aliveAt, std::chrono::seconds within,
                                     TimePoint offSince, int64_t delaySeconds) {
    // Puts the measured span beside the configured delay. Last alive 240 s after offSince, with
    // `within` at 10 s and a delay of 300 s, the power went after 240 to 250 s, before the delay
    // was over. The caller has to have made that comparison: nothing is checked here.
    return PowerLostInCountdownText(aliveAt, within, offSince) + "before the off-delay of " +
           SecondsText(delaySeconds) +
           " ran out: the PC's power supply cuts the power sooner than off_delay_seconds";
}

std::string PowerLostAfterDelayText(TimePoint aliveAt, std::chrono::seconds within,
                                    TimePoint offSince, int64_t delaySeconds) {
    // Same beginning as the text for a cut before the delay; only the closing clause differs, and
    // the caller decides between the two.
    return PowerLostInCountdownText(aliveAt, within, offSince) + AfterTheDelayText(delaySeconds) +
           ", while the action waited for holds or was under way and no shutdown had begun";
}

std::string PowerLostInActionCommandText(TimePoint aliveAt, TimePoint offSince,
                                         int64_t delaySeconds) {
    // aliveAt serves twice here: as the last moment known alive and as the moment the command
    // began, for its distance from offSince is given as the command's start. That is why one
    // number stands here and not a span.
    return PowerLostText(aliveAt) + ", while the action's command ran: it began " +
           SecondsText(SecondsFrom(offSince, aliveAt)) + " after the ignition went off, " +
           AfterTheDelayText(delaySeconds);
}

std::vector<std::string> LastRunFields(const LastRun& run, const ServiceConfig& config) {
    // A run that stopped properly has no fields. Its case in the switch below is never reached and
    // is there to keep the list of endings complete.
    if (run.ending == LastRun::Ending::Stopped) return {};
    // Every other ending starts with these two places, its name and the last moment alive; what
    // follows depends on the ending.
    std::vector<std::string> fields{EndingName(run.ending), FormatUtc(run.aliveAt)};
    const auto add = [&](std::vector<std::string> more) {
        fields.insert(fields.end(), more.begin(), more.end());
    };
    // An unknown bound gives an empty string, not a missing one, so the places behind it do not
    // move.
    const std::string before = run.powerLostBefore ? FormatUtc(*run.powerLostBefore) : "";
    // The seconds from `from` to the power cut, at the least and at the most.
    const auto span = [&](TimePoint from) {
        // Always gives two strings. If the run was alive 240 s after `from` and the power was lost
        // at most 10 s later, they are "240" and "250"; without that bound they are "240" and "".
        const int64_t least = SecondsFrom(from, run.aliveAt);
        return std::vector<std::string>{
            std::to_string(least),
            run.powerLostBefore
                ? std::to_string(least + SecondsFrom(run.aliveAt, *run.powerLostBefore))
                : ""};
    };
    // Two places as well, both empty if the run took no action, so that the number of fields
    // depends on the ending alone.
    const std::vector<std::string> action =
        run.action ? std::vector<std::string>{ActionName(run.action->action),
                                              OutcomeName(run.action->outcome)}
                   : std::vector<std::string>{"", ""};
    switch (run.ending) {
        case LastRun::Ending::PowerLostBeforeDelay:
        case LastRun::Ending::PowerLostAfterDelay:
            // These two endings must come with offSince set, since it is read without a check. The
            // full list has eight places: ending, alive, bound, off since, least, most, delay,
            // action.
            add({before, FormatUtc(*run.offSince)});
            add(span(*run.offSince));
            // Delay and action come from the configuration passed in, not from the record of the
            // run.
            add({std::to_string(config.offDelaySeconds), ActionName(config.action)});
            break;
        case LastRun::Ending::PowerLostInShutdown:
            // This ending must come with shutdownAt set. The list has nine places: ending, alive,
            // bound, shutdown, least, most, grace, action, outcome.
            add({before, FormatUtc(*run.shutdownAt)});
            add(span(*run.shutdownAt));
            add({std::to_string(config.graceSeconds)});
            add(action);
            break;
        case LastRun::Ending::PowerLostWhileIdle:
            // With nothing to count from there is no span: the bound is followed directly by
            // action and outcome, five places in all.
            add({before});
            add(action);
            break;
        case LastRun::Ending::ServiceEnded:
        case LastRun::Ending::Stopped:
            // The system did not lose power here, so there is no bound to give, and the list ends
            // after four places.
            add(action);
            break;
    }
    return fields;
}

std::vector<std::string> EventFields(const MonitorEvent& event, const ServiceConfig& config) {
    // Three kinds of event have fields; the rest, such as ticks and changed inputs, fall through
    // to the empty list at the end.
    const std::string action = ActionName(config.action);
    if (const auto* started = std::get_if<CountdownStarted>(&event.detail)) {
        // One layout serves both beginnings of a countdown, and the last place tells them apart.
        return {FormatUtc(started->offSince), FormatUtc(started->actionAt),
                std::to_string(started->secondsLeft), action,
                started->resumed ? "resumed" : "started"};
    }
    if (const auto* cancelled = std::get_if<CountdownCancelled>(&event.detail)) {
        // The first place tells what was cancelled; WaitCancelledFields fills the same layout with
        // "wait for holds". The state is given by its own name here, while the sentence in
        // EventLogText knows only "on" and "unknown".
        return {"countdown", InputStateName(cancelled->vehicle)};
    }
    if (const auto* due = std::get_if<ActionDue>(&event.detail)) {
        return {FormatUtc(due->offSince), std::to_string(due->offFor.count()), action,
                config.dryRun ? "true" : "false"};
    }
    return {};
}

std::vector<std::string> WaitCancelledFields(VehicleState vehicle) {
    return {"wait for holds", InputStateName(vehicle)};
}

std::vector<std::string> ActionWaitsFields(TimePoint until, size_t holds, ServiceAction action) {
    return {FormatUtc(until), std::to_string(holds), ActionName(action)};
}

std::vector<std::string> ActionCalledFields(ServiceAction action, bool fallback, bool dryRun) {
    return {ActionName(action), fallback ? "fallback" : "action", dryRun ? "true" : "false"};
}

std::vector<std::string> ActionFailedFields(ServiceAction action, bool fallback,
                                            const std::string& failure) {
    return {ActionName(action), fallback ? "fallback" : "action", failure};
}

std::vector<std::string> FallbackFields(ServiceAction action, const std::string& failure) {
    return {ActionName(action), failure};
}

std::vector<std::string> HoldMadeFields(uint64_t id, const ControlPeer& peer,
                                        const std::string& reason, TimePoint until) {
    // Five places whatever the peer: a connection of 0 leaves the process id empty instead of
    // dropping it, so the reason stays last.
    return {FormatUtc(until), std::to_string(id), peer.user,
            peer.connection != 0 ? std::to_string(peer.processId) : std::string(), reason};
}

std::vector<std::string> HoldEndedFields(uint64_t id, const std::string& reason, const char* why) {
    // `why` goes before `reason`, the other way round from the parameters; swapping them would
    // still compile and mix up the two texts.
    return {std::to_string(id), why, reason};
}

std::string NotArmedText(const LastAction& last, TimePoint bootTime) {
    // Tells why a vehicle that is off starts nothing after the service starts again: acting twice
    // in one boot is held back until the vehicle has been seen on.
    return "not armed: the last action (" + std::string(ActionName(last.action)) + " at " +
           FormatUtc(last.time) + ") was taken in this boot of the system (since " +
           FormatUtc(bootTime) +
           ") and no countdown was kept since, so nothing acts until the vehicle has been seen on";
}

std::string ResumedText() {
    return "resumed from sleep or hibernation: armed again";
}

std::string NotReadYetText() {
    return "the inputs have not been read yet";
}

std::string UnreadInputsText(const std::vector<int32_t>& unread) {
    // Expects at least one input; an empty list would leave a gap where the numbers belong.
    return (unread.size() == 1 ? "input " : "inputs ") + List(unread) +
           " cannot be read: a read that fails counts as unknown, and nothing acts";
}

std::string WarningShownText(ServiceAction action, TimePoint actionAt, int64_t secondsLeft,
                             int32_t postponeSeconds, bool capped) {
    // The nested choice lets `capped` count only when a postponement is offered: at 0 seconds both
    // remarks are left out.
    return "warning: " + std::string(ActionName(action)) + " at " + FormatUtc(actionAt) + " in " +
           SecondsText(secondsLeft) + ", shown in every active user session" +
           (postponeSeconds > 0
                ? " with the offer to postpone it by " + PostponeText(postponeSeconds) +
                      (capped ? ", the most that max_hold_seconds allows" : "")
                : std::string());
}

std::string NoSessionText() {
    return "warning: no user session is active to show it in";
}

std::string ShownInSessionText(const SessionAnswer& answer) {
    return "warning shown in " + SessionText(answer);
}

std::string AnsweredNoText(const SessionAnswer& answer) {
    return "warning: " + SessionText(answer) + " answered no: not postponed";
}

std::string NotAnsweredText(const SessionAnswer& answer, int32_t warnSeconds) {
    return "warning: " + SessionText(answer) + " did not answer within " + SecondsText(warnSeconds);
}

std::string NotShownText(const SessionAnswer& answer) {
    // The one answer text that uses the error, so the caller must have filled it in.
    return "warning: it could not be shown in " + SessionText(answer) + ": " + answer.error;
}

std::string PostponedText(const SessionAnswer& answer, int32_t postponeSeconds) {
    // The five outcomes of a "yes" share the beginning made by AnsweredYesText and differ in what
    // became of it, from postponed to too late.
    return AnsweredYesText(answer, "postponed by " + PostponeText(postponeSeconds));
}

std::string NotAllowedToPostponeText(const SessionAnswer& answer, HoldBy holdBy) {
    // Names the setting and its value, so that a reader of the log sees which line of the
    // configuration refused the user.
    return AnsweredYesText(answer, std::string("not postponed: only administrators may hold "
                                               "(hold_by \"") +
                                       HoldByName(holdBy) + "\")");
}

std::string NotPostponedText(const SessionAnswer& answer, size_t mostHolds) {
    // Borrows the sentence about the limit, so the refusal reads the same here as where
    // TooManyHoldsText is used alone.
    return AnsweredYesText(answer, "not postponed: " + TooManyHoldsText(mostHolds));
}

std::string TooLateToPostponeText(const SessionAnswer& answer) {
    return AnsweredYesText(answer, "too late, no countdown runs any more");
}

std::string HoldsRefusedText() {
    return "holds are refused: max_hold_seconds is 0";
}

std::string ActionUnderWayText() {
    return "the action is under way";
}

std::string ShuttingDownText() {
    return "the PC is shutting down";
}

std::string TooManyHoldsText(size_t mostHolds) {
    return "at most " + std::to_string(mostHolds) + " holds may be active at once";
}

std::string TooManyHoldsOfUserText(const std::string& user, size_t most) {
    return UserText(user) + " already has " + std::to_string(most) +
           " holds, the most one user may have; release one";
}

std::string TooManyConnectionsOfUserText(const std::string& user, size_t most) {
    return UserText(user) + " already has " + std::to_string(most) +
           " control connections, the most one user may have; close one";
}

std::string UserAtMostConnectionsText(const std::string& user, size_t most) {
    return "the control pipe serves " + std::to_string(most) + " connections of " + UserText(user) +
           ", the most one user may have: more of that user's are refused "
           "until one closes";
}

std::string IdleConnectionClosedText(const ControlPeer& peer, std::chrono::seconds idle) {
    return "control connection " + std::to_string(peer.connection) + " of " + HolderText(peer) +
           " sent nothing for " + std::to_string(idle.count()) +
           " s and holds nothing: it is closed";
}

std::string NotYourHoldText(uint64_t id) {
    // The id exists but belongs to another connection; an id that is not active gets
    // NoSuchHoldText instead.
    return "hold " + std::to_string(id) +
           " was made by another connection, and only it may release it";
}

std::string NoSuchHoldText(uint64_t id) {
    return "no hold " + std::to_string(id) + " is active";
}

std::string ProcessEndedText(uint32_t processId) {
    return "process " + std::to_string(processId) + ", which opened this connection, has ended";
}

std::string PostponedHoldReason() {
    return "postponed at the warning";
}

std::string HoldMadeText(uint64_t id, const ControlPeer& peer, const std::string& reason,
                         TimePoint until) {
    return "hold " + std::to_string(id) + " by " + HolderText(peer) + ": \"" + reason +
           "\" until " + FormatUtc(until);
}

std::string HoldEndedText(uint64_t id, const std::string& reason, const char* why) {
    return "hold " + std::to_string(id) + " (\"" + reason + "\") ended: " + why;
}

std::string HeldByText(const std::string& reason, const ControlPeer& peer) {
    return "\"" + reason + "\" by " + HolderText(peer);
}

std::string ActionWaitsText(const std::vector<std::string>& heldBy, TimePoint until) {
    std::string listed;
    // The right side is worked out before it is appended, so the first hold still finds the list
    // empty and gets no comma. Each entry is taken as it stands, with its quotes and holder
    // already in it.
    for (const std::string& hold : heldBy) listed += (listed.empty() ? "" : ", ") + hold;
    return "the off-delay has run out, and the action waits for " + std::to_string(heldBy.size()) +
           (heldBy.size() == 1 ? " hold (" : " holds (") + listed + "), until " + FormatUtc(until) +
           " at the latest";
}

std::string BudgetRunOutText(int64_t maxHoldSeconds) {
    return "the holds' budget of " + SecondsText(maxHoldSeconds) +
           " has run out: the action waits no longer";
}

std::string NoHoldLeftText() {
    return "no hold is active any more: the action follows";
}

std::string WaitResumedText(TimePoint holdersBackBy, TimePoint budgetEnd) {
    // Two limits are told: the nearer one, by which earlier holders must have asked again, and the
    // end of the budget, which bounds the wait even if they do.
    return "the wait for holds resumes after the restart: the action waits until " +
           FormatUtc(holdersBackBy) + " for the holds of before it to be asked again, and until " +
           FormatUtc(budgetEnd) + " at the latest";
}

std::string NoHoldBackText() {
    return "no hold was asked again since the restart: the action follows";
}

std::string WaitCancelledText(VehicleState vehicle) {
    // As with a cancelled countdown, every state but On is told as unknown.
    return vehicle == VehicleState::On
               ? "the wait for holds is cancelled: the vehicle is on again"
               : "the wait for holds is cancelled: the vehicle's state is unknown";
}

std::string RunningCommandText(const std::string& role, const std::string& command) {
    return role + ": running " + command;
}

std::string ActionCalledText(ServiceAction action, bool fallback, bool dryRun,
                             const std::string& call) {
    const std::string what = (fallback ? "fallback " : "action ") + std::string(ActionName(action));
    // In a dry run the same call is described but worded as "would call", so the log shows exactly
    // what was left undone.
    return dryRun ? "dry run: " + what + " would call " + call : what + ": calling " + call;
}

std::string ActionCommandEndedText(const CommandResult& result) {
    return CommandResultLogText("action command", result);
}

std::string NotRunText(const std::string& refused) {
    return refused + "; it was not run";
}

std::string FallbackText(ServiceAction action, const std::string& failure) {
    // The text promises a shutdown whatever the action was, so it fits only where the fallback is
    // to shut down.
    return "fallback: the action " + std::string(ActionName(action)) + " cannot be done (" +
           failure + "), so the PC shuts down instead";
}

std::string FallbackFailedText(const std::string& failure) {
    return "fault: the fallback shutdown failed too: " + failure;
}

std::string ActionFailedText(ServiceAction action, const std::string& failure) {
    return "fault: action " + std::string(ActionName(action)) + ": " + failure;
}

std::string ActionFailedWithoutFallbackText(ServiceAction action, const std::string& failure) {
    // Builds on the plain failure text. The value "none" is fixed in the wording and not looked
    // up, so the caller must have checked the setting.
    return ActionFailedText(action, failure) +
           ", and fallback_action is \"none\", so nothing is done instead";
}

std::string ActedErrorText(const LastAction& action) {
    // An empty fallbackFailure means that no second failure was recorded, and the first then
    // stands alone.
    return action.fallbackFailure.empty()
               ? action.failure
               : action.failure + "; the fallback shutdown failed too: " + action.fallbackFailure;
}

std::string AbortingShutdownText() {
    return "the vehicle is on again during the shutdown's grace: aborting the shutdown";
}

std::string ShutdownAbortedText() {
    return "shutdown aborted: the vehicle is on again, and the service is armed again";
}

std::string AbortFailedText(const std::string& failure) {
    return "fault: the shutdown cannot be aborted: " + failure;
}

std::string ShutdownDidNotHappenText(TimePoint since, std::optional<TimePoint> graceEnd) {
    // Both forms run into the shared " than 5 minutes ago": it is counted from the end of the
    // grace if that is known, otherwise from the start of the shutdown. The 5 minutes are plain
    // text, so a change to the caller's limit has to be made here too.
    return "the shutdown initiated at " + FormatUtc(since) + " did not happen: " +
           (graceEnd ? "its grace ended at " + FormatUtc(*graceEnd) + ", more"
                     : std::string("it was initiated more")) +
           " than 5 minutes ago in this boot of the system; the service is armed again";
}

std::string CommandEndedByStopText(const std::string& role) {
    return EndedByStopText(role);
}

std::string FallbackEndedByStopText() {
    return EndedByStopText("the fallback shutdown");
}

std::string StoppedWhileCommandRanText() {
    return "the service stopped while the command ran; it was ended";
}

}  // namespace qvignition::service
