// Whether a line of the service's log also goes to the event log, and as what.
// Each kind of line of note has an event ID of its own, which fleets filter
// by: its hundreds give its level (1xx information, 2xx warning, 3xx error).
// Every event's first string is the line; the fields of some follow it, in an
// order fixed for each ID (docs/operator.md lists them).
// An ID, once given, keeps its meaning; tools/service/windows/service_messages.mc
// holds the same table.
#pragma once

#include <cstdint>

namespace qvignition::service {

enum class Notice { None, Information, Warning, Error };

enum class LogKind : uint16_t {
    None = 0,  // the service's own log only

    Started = 101,
    Stopped = 102,
    Configuration = 103,        // the configuration in use
    LibraryReady = 104,         // the inputs can be read again after a fault
    NotArmed = 105,             // the last action was taken in this boot: nothing acts yet
    CountdownStarted = 106,     // the ignition went off
    CountdownCancelled = 107,   // the vehicle on again, before the action
    ActionWaitsForHolds = 108,  // the off-delay ran out while holds were active
    Action = 109,               // the action begins
    ActionCalled = 110,         // the action's call is made (or, in a dry run, would be)
    HoldMade = 111,             // through the control pipe, or by a yes to postpone
    HoldEnded = 112,            // released, expired, or its connection closed
    WarningShown = 113,         // the warning goes to the user sessions
    PostponeAsked = 114,        // a user answered yes to the offer to postpone
    AbortingShutdown = 115,     // the vehicle on again within the shutdown's grace
    ShutdownAborted = 116,
    Resumed = 117,  // from sleep or hibernation
    // Lines a client caused beyond what one user's lines of one kind may be in
    // a minute: one line for the rest of that minute, with their count.
    ClientLinesLeftOut = 118,

    OtherWarning = 200,
    PowerLostEarly = 201,            // the last run lost power before the off-delay ran out
    ServiceEndedUnexpectedly = 202,  // the last run ended without a stop in this boot
    ClockWentBack = 203,             // the kept off moment lies in the future
    ActionUnavailable = 204,         // hibernation or sleep cannot be done here (or cannot be told)
    DeskSimulatorWithoutDryRun = 205,
    BeforeActionCommandFailed = 206,  // it timed out or did not start
    ActionEndedByStop = 207,          // the service stopped before the action's call
    Fallback = 208,                   // the PC shuts down instead of the action
    HoldBudgetRunOut = 209,           // the action waits no longer for holds
    WarningNotShown = 210,            // in a user session
    // The last run lost power after the off-delay had run out and before a
    // shutdown began: the action waited for holds or was under way.
    PowerLostAfterDelay = 211,
    PowerLostInShutdown = 212,  // the last run lost power before Windows stopped the service
    PowerLostWhileIdle = 213,   // the last run lost power some time after, while nothing ran

    OtherError = 300,  // the service's own files and pipes
    StoppedWithError = 301,
    ConfigurationRefused = 302,
    UnsafeAccess = 303,  // what the service reads, runs or writes may be changed by others
    LibraryNotReady = 304,
    InputsCannotBeWatched = 305,
    ActionFailed = 306,
    AbortFailed = 307,
};

// Every kind that goes to the event log: the table the message file holds.
constexpr LogKind kEventLogKinds[] = {
    LogKind::Started,
    LogKind::Stopped,
    LogKind::Configuration,
    LogKind::LibraryReady,
    LogKind::NotArmed,
    LogKind::CountdownStarted,
    LogKind::CountdownCancelled,
    LogKind::ActionWaitsForHolds,
    LogKind::Action,
    LogKind::ActionCalled,
    LogKind::HoldMade,
    LogKind::HoldEnded,
    LogKind::WarningShown,
    LogKind::PostponeAsked,
    LogKind::AbortingShutdown,
    LogKind::ShutdownAborted,
    LogKind::Resumed,
    LogKind::ClientLinesLeftOut,
    LogKind::OtherWarning,
    LogKind::PowerLostEarly,
    LogKind::ServiceEndedUnexpectedly,
    LogKind::ClockWentBack,
    LogKind::ActionUnavailable,
    LogKind::DeskSimulatorWithoutDryRun,
    LogKind::BeforeActionCommandFailed,
    LogKind::ActionEndedByStop,
    LogKind::Fallback,
    LogKind::HoldBudgetRunOut,
    LogKind::WarningNotShown,
    LogKind::PowerLostAfterDelay,
    LogKind::PowerLostInShutdown,
    LogKind::PowerLostWhileIdle,
    LogKind::OtherError,
    LogKind::StoppedWithError,
    LogKind::ConfigurationRefused,
    LogKind::UnsafeAccess,
    LogKind::LibraryNotReady,
    LogKind::InputsCannotBeWatched,
    LogKind::ActionFailed,
    LogKind::AbortFailed,
};

// The event ID as Event Viewer, Get-WinEvent and forwarding filters show it.
constexpr uint16_t EventIdOf(LogKind kind) {
    return static_cast<uint16_t>(kind);
}

constexpr Notice LevelOf(LogKind kind) {
    switch (EventIdOf(kind) / 100) {
        case 1:
            return Notice::Information;
        case 2:
            return Notice::Warning;
        case 3:
            return Notice::Error;
        default:
            return Notice::None;
    }
}

}  // namespace qvignition::service
