// The one rule that decides a switch-off, for the service and for
// `qvignition-cli watch --off-delay`, apart from the clock and the library:
// from each poll's states it tells which inputs changed, whether the vehicle
// is on, off or unknown, and when the countdown starts, ticks, is cancelled and
// runs out.
//
// The vehicle is on while any watched input reads on, off while every watched
// input reads off, and unknown otherwise: a failed read is unknown, and unknown
// is never off, so it neither starts nor runs down a countdown. The countdown
// starts when the vehicle is first seen off (also at the first poll) while the
// monitor is armed; on or unknown cancel it. When every watched input has stayed
// off for the delay the action is due, and the monitor is disarmed until the
// vehicle is seen on again, or Arm() is called.
//
// An input counts as on only once it has read on for the confirmation time
// without a break; a shorter run of on readings (a blip: cranking, noise) is
// reported as such and changes nothing. Until an input has a state that counts,
// no countdown starts, runs down or is cancelled on its account. No action
// falls due sooner than the start grace after the first poll.
//
// Moments are only compared with each other, so any clock will do as long as
// every moment given (the kept one too) is on it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "tools/common/input_state.h"

namespace qvignition::tools {

using TimePoint = std::chrono::system_clock::time_point;
using VehicleState = InputState;  // the same three states, for the watched inputs together

// An input reads differently from the poll before (or is read for the first time).
struct InputChanged {
    size_t index = 0;
    InputState state = InputState::Unknown;
};

// The countdown starts: fresh (offSince is now), or resumed from a kept moment.
struct CountdownStarted {
    TimePoint offSince;  // the moment the vehicle was first seen off
    TimePoint actionAt;  // offSince + the delay
    int64_t secondsLeft = 0;
    bool resumed = false;
    bool heldBack = false;  // the start grace puts actionAt later than offSince + the delay
};

// The countdown runs: at whole multiples of 10 seconds left, and at every second
// of the last 10 (seconds left rounded up, so the last ticks are 10, 9, ..., 1).
struct CountdownTick {
    TimePoint actionAt;
    int64_t secondsLeft = 0;
};

// The vehicle was seen on again, or unknown, during a countdown.
struct CountdownCancelled {
    VehicleState vehicle = VehicleState::On;  // On or Unknown
};

// Every watched input has stayed off for the delay: act now. The monitor is
// disarmed from here on.
struct ActionDue {
    TimePoint offSince;
    std::chrono::seconds offFor{0};  // how long the vehicle had been off, whole seconds
};

// The kept off moment lies after now (the clock went back): the countdown starts
// afresh from now instead.
struct OffMomentInFuture {
    TimePoint kept;
};

// An input read on for `onFor`, shorter than the confirmation time, and then
// not on again: it counted as before.
struct Blip {
    size_t index = 0;
    std::chrono::milliseconds onFor{0};
};

// Nothing can be watched: the board has no inputs, or watched indexes lie beyond
// its count. The vehicle is unknown, so nothing acts. Reported when it first holds.
struct CannotWatch {
    size_t inputCount = 0;
    std::vector<int32_t> beyondCount;  // watched indexes not below inputCount
};

using MonitorEventDetail =
    std::variant<InputChanged, CountdownStarted, CountdownTick, CountdownCancelled, ActionDue,
                 OffMomentInFuture, CannotWatch, Blip>;

struct MonitorEvent {
    TimePoint time;  // the moment of the poll that gave it
    MonitorEventDetail detail;
};

// `onConfirm`: how long an input must read on to count as on (0: at once).
// `startGrace`: no action falls due sooner than this after the first poll.
struct MonitorTiming {
    std::chrono::milliseconds onConfirm{0};
    std::chrono::milliseconds startGrace{0};
};

class IgnitionMonitor {
  public:
    // `watched` empty means every input of the count ("any"). `keptOffSince` is
    // the off moment of a countdown kept from before a restart: the first poll
    // that sees the vehicle off resumes it with what is left (a moment after that
    // poll starts afresh instead); a first poll that sees it on or unknown cancels it.
    // Not `armed`, no countdown starts until the vehicle has been seen on, or Arm().
    IgnitionMonitor(TimePoint::duration offDelay, std::optional<std::vector<int32_t>> watched,
                    std::optional<TimePoint> keptOffSince = std::nullopt, bool armed = true,
                    MonitorTiming timing = MonitorTiming());

    // One poll: the state of every input of the count, by index.
    // Returns the events in the order they happen (input changes first).
    std::vector<MonitorEvent> Observe(TimePoint now, const std::vector<InputState>& states);

    // Armed again: a start of the service, a resume from hibernation. When the
    // vehicle is off, the next poll starts a countdown.
    void Arm();

    // The off moment to keep in the state file: the running countdown's, or the
    // kept one that no poll has taken up yet; nothing otherwise.
    std::optional<TimePoint> OffSince() const;
    // When the running countdown runs out (the start grace included); nothing
    // when none runs.
    std::optional<TimePoint> ActionAt() const;
    VehicleState Vehicle() const { return vehicle_; }
    // The states of every input by index, as of the last poll (empty before it).
    const std::vector<InputState>& Inputs() const { return inputs_; }
    bool Armed() const { return armed_; }
    // Why nothing can be watched, as of the last poll; nothing when it can.
    const std::optional<CannotWatch>& cannotWatch() const { return cannotWatch_; }

  private:
    // The vehicle's state from the inputs; `cannotWatch` tells whether nothing
    // can be watched, and which watched indexes lie beyond the count.
    VehicleState VehicleFrom(std::optional<CannotWatch>& cannotWatch) const;
    // Takes one input's reading into what counts for it.
    void Confirm(TimePoint now, size_t index, InputState reading,
                 std::vector<MonitorEvent>& events);
    // Whether a watched input has no state that counts yet.
    bool WatchedUnsettled() const;
    void Start(TimePoint now, TimePoint offSince, bool resumed, std::vector<MonitorEvent>& events);
    void RunDown(TimePoint now, std::vector<MonitorEvent>& events);
    int64_t SecondsLeft(TimePoint now) const;

    TimePoint::duration offDelay_;
    std::optional<std::vector<int32_t>> watched_;
    std::optional<TimePoint> kept_;  // not yet taken up by a poll
    MonitorTiming timing_;
    std::optional<TimePoint> notBefore_;             // the first poll + the start grace
    std::vector<InputState> inputs_;                 // what counts for each input
    std::vector<bool> settled_;                      // whether each input has a state that counts
    std::vector<std::optional<TimePoint>> onSince_;  // a run of on readings not yet confirmed
    VehicleState vehicle_ = VehicleState::Unknown;
    std::optional<TimePoint> offSince_;       // of the running countdown
    int64_t lastSecondsLeft_ = 0;             // of the countdown's last event
    std::optional<CannotWatch> cannotWatch_;  // as last reported
    bool armed_;
};

}  // namespace qvignition::tools
