// The words of the service's log lines, so that each event reads the same
// wherever it is logged. The program puts the local time to the millisecond in
// front of each line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/contract/log_words.h"
#include "tools/contract/service_config.h"
#include "tools/contract/service_events.h"
#include "tools/contract/service_state.h"
#include "tools/service/session_answer.h"

namespace qvignition::service {

struct ControlPeer;

// A monitor event: "input 0: off",
// "vehicle off: countdown started, action shutdown at <ISO> in 300 s",
// "countdown: action shutdown in 290 s", "countdown cancelled: the vehicle is on again",
// "action shutdown: the vehicle has been off for 300 s", ...
std::string EventLogText(const MonitorEvent& event, const ServiceConfig& config);

// Why nothing can be watched: "cannot watch input 7: the board has 3 inputs
// (0 to 2); no action is taken".
std::string CannotWatchText(const CannotWatch& fault);

// What the configuration makes the service do, in one line:
// "configuration: action shutdown (grace 30 s) after 300 s off, inputs any, ...".
std::string ConfigurationLogText(const ServiceConfig& config);

// A fault of the configuration file at `path`:
// "configuration <path>: line 3, column 7: off_delay_seconds must be ...".
std::string ConfigurationFaultLogText(const std::string& path, const ConfigFault& fault);

// The title and the text of the warning shown in the user sessions, naming the
// reason and the local time of the action (`localTime`, as "14:05:30"), and
// with `postponeSeconds` above 0 asking whether to postpone, saying that it is
// the most allowed when `capped`.
constexpr char kWarningTitle[] = "qvignition: the ignition is off";
std::string WarningMessageText(ServiceAction action, const std::string& localTime,
                               int32_t postponeSeconds, bool capped);

// "state file <path> cannot be read (<reason>): the countdown starts afresh".
std::string UnreadableStateLogText(const std::string& path, const std::string& reason);

// How the previous run ended, told at the start from the state it left. In the
// power-lost reports, the power went within `within` after `aliveAt`.

// "the previous run stopped at <ISO> (stop)".
std::string PreviousRunStoppedText(const Stopped& stopped);
// "the previous run ended without a stop in this boot of the system: the service itself ended,
// after <ISO>, the last moment it was known to run".
std::string ServiceEndedText(TimePoint aliveAt);
// "the previous run ended without a stop before this boot: the PC lost power (or Windows did not
// shut down) some time after <ISO>, the last moment it was known to run".
std::string PowerLostText(TimePoint aliveAt);
// "... between <ISO> and 10 s later; the power went before Windows had stopped the service,
// 40–50 s after the shutdown began (grace 30 s)".
std::string PowerLostInShutdownText(TimePoint aliveAt, std::chrono::seconds within,
                                    TimePoint shutdownAt, int64_t graceSeconds);
// "... between <ISO> and 10 s later; the power went 240–250 s after the ignition went off, before
// the off-delay of 300 s ran out: the PC's power supply cuts the power sooner than
// off_delay_seconds".
std::string PowerLostBeforeDelayText(TimePoint aliveAt, std::chrono::seconds within,
                                     TimePoint offSince, int64_t delaySeconds);
// "... the power went 310–320 s after the ignition went off, after the off-delay of 300 s had
// run out, while the action waited for holds or was under way and no shutdown had begun".
std::string PowerLostAfterDelayText(TimePoint aliveAt, std::chrono::seconds within,
                                    TimePoint offSince, int64_t delaySeconds);
// "... some time after <ISO>, the last moment it was known to run, while the action's command
// ran: it began 310 s after the ignition went off, after the off-delay of 300 s had run out".
std::string PowerLostInActionCommandText(TimePoint aliveAt, TimePoint offSince,
                                         int64_t delaySeconds);

// The fields of the events, the strings that follow the text in the event log,
// each in the order of its ID; moments in UTC as FormatUtc writes them, yes or
// no as "true" or "false", a value not known as "".
//
// How the previous run ended: the ending's name and alive_at, then
//   201: power_lost_before, off_since, the seconds from off_since to the power
//        cut at the least and at the most, off_delay_seconds, the action;
//   211: the same; power_lost_before and the most "" while the action's
//        command ran, which keeps no state and has no limit;
//   212: power_lost_before, shutdown_at, the seconds from shutdown_at at the
//        least and at the most, grace_seconds, the action, its outcome;
//   213: power_lost_before (this boot's start), the run's action, its outcome;
//   202: the run's action, its outcome.
// A stop has none.
std::vector<std::string> LastRunFields(const LastRun& run, const ServiceConfig& config);
// 106 countdown: off_since, the action's moment, the seconds left, the action,
// "started" or "resumed"; 107 countdown cancelled: "countdown", the vehicle
// ("on" or "unknown"); 109 action: off_since, the seconds off, the action, dry
// run. Other monitor events have none.
std::vector<std::string> EventFields(const MonitorEvent& event, const ServiceConfig& config);
// 107 the wait for holds cancelled: "wait for holds", the vehicle.
std::vector<std::string> WaitCancelledFields(VehicleState vehicle);
// 108: the budget's end, the number of holds, the action.
std::vector<std::string> ActionWaitsFields(TimePoint until, size_t holds, ServiceAction action);
// 110: the action called, "action" or "fallback", dry run.
std::vector<std::string> ActionCalledFields(ServiceAction action, bool fallback, bool dryRun);
// 306: the action that failed, "action" or "fallback", why.
std::vector<std::string> ActionFailedFields(ServiceAction action, bool fallback,
                                            const std::string& failure);
// 208: the action that cannot be done, why.
std::vector<std::string> FallbackFields(ServiceAction action, const std::string& failure);
// 111: until, the hold's id, its user ("" when unknown), its process id ("" for
// one postponed at the warning), its reason.
std::vector<std::string> HoldMadeFields(uint64_t id, const ControlPeer& peer,
                                        const std::string& reason, TimePoint until);
// 112, 209: the hold's id, why it ended ("released", "expired", "disconnected",
// "budget"), its reason.
std::vector<std::string> HoldEndedFields(uint64_t id, const std::string& reason, const char* why);

// "not armed: the last action (shutdown at <ISO>) was taken in this boot of the system (since
// <ISO>) and no countdown was kept since, so nothing acts until the vehicle has been seen on".
std::string NotArmedText(const LastAction& last, TimePoint bootTime);
// "resumed from sleep or hibernation: armed again".
std::string ResumedText();

// Why the vehicle is unknown: "the inputs have not been read yet".
std::string NotReadYetText();
// "inputs 0, 1 cannot be read: a read that fails counts as unknown, and nothing acts".
std::string UnreadInputsText(const std::vector<int32_t>& unread);

// "warning: shutdown at <ISO> in 30 s, shown in every active user session with the offer to
// postpone it by 10 minutes" (the offer only with `postponeSeconds` above 0; when `capped`,
// ", the most that max_hold_seconds allows").
std::string WarningShownText(ServiceAction action, TimePoint actionAt, int64_t secondsLeft,
                             int32_t postponeSeconds, bool capped);
// "warning: no user session is active to show it in".
std::string NoSessionText();
// "warning shown in session 1 (PC\\driver)".
std::string ShownInSessionText(const SessionAnswer& answer);
// "warning: session 1 (PC\\driver) answered no: not postponed".
std::string AnsweredNoText(const SessionAnswer& answer);
// "warning: session 1 (PC\\driver) did not answer within 30 s".
std::string NotAnsweredText(const SessionAnswer& answer, int32_t warnSeconds);
// "warning: it could not be shown in session 1 (PC\\driver): the session is gone".
std::string NotShownText(const SessionAnswer& answer);
// "warning: session 1 (PC\\driver) answered yes: postponed by 10 minutes".
std::string PostponedText(const SessionAnswer& answer, int32_t postponeSeconds);
// "warning: session 1 (PC\\driver) answered yes: not postponed: only administrators may hold
// (hold_by \"administrators\")".
std::string NotAllowedToPostponeText(const SessionAnswer& answer, HoldBy holdBy);
// "warning: session 1 answered yes: not postponed: at most 64 holds may be active at once".
std::string NotPostponedText(const SessionAnswer& answer, size_t mostHolds);
// "warning: session 1 answered yes: too late, no countdown runs any more".
std::string TooLateToPostponeText(const SessionAnswer& answer);

// Why a hold is refused, as the control reply says it.
// "holds are refused: max_hold_seconds is 0".
std::string HoldsRefusedText();
// "the action is under way".
std::string ActionUnderWayText();
// "the PC is shutting down".
std::string ShuttingDownText();
// "at most 64 holds may be active at once".
std::string TooManyHoldsText(size_t mostHolds);
// "user PC\\bob already has 8 holds, the most one user may have; release one".
std::string TooManyHoldsOfUserText(const std::string& user, size_t most);
// Why a control connection is refused: "user PC\\bob already has 8 control
// connections, the most one user may have; close one".
std::string TooManyConnectionsOfUserText(const std::string& user, size_t most);
// "the control pipe serves 8 connections of user PC\\bob, the most one user may
// have: more of that user's are refused until one closes".
std::string UserAtMostConnectionsText(const std::string& user, size_t most);
// "control connection 3 of PC\\bob (process 100 C:\\app.exe) sent nothing for 60 s and
// holds nothing: it is closed".
std::string IdleConnectionClosedText(const ControlPeer& peer, std::chrono::seconds idle);
// Why a release is refused: "hold 7 was made by another connection, and only it may release it".
std::string NotYourHoldText(uint64_t id);
// "no hold 7 is active".
std::string NoSuchHoldText(uint64_t id);
// "process 100, which opened this connection, has ended": a hold on a
// connection that outlived its process.
std::string ProcessEndedText(uint32_t processId);

// The reason of the hold that a yes at the warning makes: "postponed at the warning".
std::string PostponedHoldReason();
// "hold 7 by PC\\driver (process 100 C:\\app.exe): \"uploading\" until <ISO>"; a hold
// postponed at the warning has no process.
std::string HoldMadeText(uint64_t id, const ControlPeer& peer, const std::string& reason,
                         TimePoint until);
// "hold 7 (\"uploading\") ended: expired", with `why` the event's word for it.
std::string HoldEndedText(uint64_t id, const std::string& reason, const char* why);
// One hold that the action waits for: "\"uploading\" by PC\\driver (process 100)".
std::string HeldByText(const std::string& reason, const ControlPeer& peer);
// "the off-delay has run out, and the action waits for 1 hold (\"uploading\" by PC\\driver
// (process 100)), until <ISO> at the latest", from each hold's HeldByText.
std::string ActionWaitsText(const std::vector<std::string>& heldBy, TimePoint until);
// "the holds' budget of 30 s has run out: the action waits no longer".
std::string BudgetRunOutText(int64_t maxHoldSeconds);
// "no hold is active any more: the action follows".
std::string NoHoldLeftText();
// "the wait for holds resumes after the restart: the action waits until <ISO> for the holds
// of before it to be asked again, and until <ISO> at the latest".
std::string WaitResumedText(TimePoint holdersBackBy, TimePoint budgetEnd);
// "no hold was asked again since the restart: the action follows".
std::string NoHoldBackText();
// "the wait for holds is cancelled: the vehicle is on again" (or "...: the vehicle's state is
// unknown").
std::string WaitCancelledText(VehicleState vehicle);

// "before-action command 1: running save.cmd".
std::string RunningCommandText(const std::string& role, const std::string& command);
// "action shutdown: calling Call()", "fallback shutdown: calling Call()", or in a dry run
// "dry run: action command would call Call()"; `action` is the one called.
std::string ActionCalledText(ServiceAction action, bool fallback, bool dryRun,
                             const std::string& call);
// "action command \"act.cmd\": exit code 3".
std::string ActionCommandEndedText(const CommandResult& result);
// Why the action command failed when its file was refused: "<why>; it was not run".
std::string NotRunText(const std::string& refused);
// "fallback: the action hibernate cannot be done (access denied), so the PC shuts down instead".
std::string FallbackText(ServiceAction action, const std::string& failure);
// "fault: the fallback shutdown failed too: access denied".
std::string FallbackFailedText(const std::string& failure);
// "fault: action shutdown: access denied".
std::string ActionFailedText(ServiceAction action, const std::string& failure);
// "fault: action sleep: access denied, and fallback_action is \"none\", so nothing is done
// instead".
std::string ActionFailedWithoutFallbackText(ServiceAction action, const std::string& failure);
// The "acted" event's error: "access denied; the fallback shutdown failed too: access denied"
// (only the first part when the fallback did not fail).
std::string ActedErrorText(const LastAction& action);

// "the vehicle is on again during the shutdown's grace: aborting the shutdown".
std::string AbortingShutdownText();
// "shutdown aborted: the vehicle is on again, and the service is armed again".
std::string ShutdownAbortedText();
// "fault: the shutdown cannot be aborted: access denied".
std::string AbortFailedText(const std::string& failure);
// "the shutdown initiated at 2024-05-01T12:00:10.000Z did not happen: its grace
// ended at 2024-05-01T12:00:40.000Z, more than 5 minutes ago in this boot of the
// system; the service is armed again" ("…did not happen: it was initiated more
// than 5 minutes ago…" without a grace).
std::string ShutdownDidNotHappenText(TimePoint since, std::optional<TimePoint> graceEnd);

// "before-action command 1 was ended: the service is stopping, so no action follows".
std::string CommandEndedByStopText(const std::string& role);
// "the fallback shutdown was ended: the service is stopping, so no action follows".
std::string FallbackEndedByStopText();
// Why an action whose command the stop ended failed: "the service stopped while the command
// ran; it was ended".
std::string StoppedWhileCommandRanText();

}  // namespace qvignition::service
