/*
 * Turns successive polls of input states into events and runs the countdown to an action. Observe
 * passes each reading through Confirm, lets VehicleFrom combine the results into one state, and
 * then starts, runs down or cancels the countdown. A countdown is running exactly while offSince_
 * is set, and the moment it falls due is worked out from that each time. The caller supplies the
 * time with each poll, so nothing advances between calls.
 */
#include "tools/common/ignition_monitor.h"

#include <algorithm>
#include <utility>

namespace qvignition::tools {

namespace {

// The next seconds-left value that earns a countdown event after `last`: the
// multiple of 10 below it, or every second from 10 down.
int64_t NextMark(int64_t last) {
    // From 35 the next mark is 34 / 10 * 10 = 30, and from 30 it is 20. From 12 it is 10, from 11
    // also 10, then 9 and so on down.
    return last <= 11 ? last - 1 : (last - 1) / 10 * 10;
}

bool SameFault(const std::optional<CannotWatch>& a, const std::optional<CannotWatch>& b) {
    if (!a || !b) return !a && !b;
    return a->inputCount == b->inputCount && a->beyondCount == b->beyondCount;
}

}  // namespace

IgnitionMonitor::IgnitionMonitor(TimePoint::duration offDelay,
                                 std::optional<std::vector<int32_t>> watched,
                                 std::optional<TimePoint> keptOffSince, bool armed,
                                 MonitorTiming timing)
    : offDelay_(offDelay),
      watched_(std::move(watched)),
      kept_(keptOffSince),
      timing_(timing),
      armed_(armed) {}

std::vector<MonitorEvent> IgnitionMonitor::Observe(TimePoint now,
                                                   const std::vector<InputState>& states) {
    std::vector<MonitorEvent> events;
    const auto report = [&](MonitorEventDetail detail) {
        events.push_back({now, std::move(detail)});
    };

    // Set once, at the first poll, and not moved afterwards. Without a grace it stays unset and
    // ActionAt uses the delay alone.
    if (!notBefore_ && timing_.startGrace.count() > 0) notBefore_ = now + timing_.startGrace;
    // An input that newly appears starts as Unknown and unsettled; one beyond a smaller count is
    // dropped with its history.
    inputs_.resize(states.size(), InputState::Unknown);
    settled_.resize(states.size(), false);
    onSince_.resize(states.size());
    for (size_t index = 0; index < states.size(); ++index)
        Confirm(now, index, states[index], events);

    std::optional<CannotWatch> cannotWatch;
    const VehicleState vehicle = VehicleFrom(cannotWatch);
    // A fault that persists is reported once, and again only when the count or the list of indexes
    // differs, or after it has cleared.
    if (cannotWatch && !SameFault(cannotWatch, cannotWatch_)) report(*cannotWatch);
    cannotWatch_ = std::move(cannotWatch);
    // An input whose first on readings are not yet confirmed decides nothing.
    if (vehicle != VehicleState::On && !cannotWatch_ && WatchedUnsettled()) return events;
    vehicle_ = vehicle;

    // The first poll that gets this far uses up the kept moment, whichever way it goes. The early
    // return above leaves it in place, so it waits until the inputs are settled.
    const std::optional<TimePoint> kept = std::exchange(kept_, std::nullopt);
    // Unknown cancels as on does, but does not arm. A monitor that was already armed stays so, and
    // the next off starts a fresh countdown with the full delay.
    if (vehicle_ != VehicleState::Off) {
        if (vehicle_ == VehicleState::On) armed_ = true;
        if (offSince_ || kept) report(CountdownCancelled{vehicle_});
        offSince_.reset();
        return events;
    }
    // A kept moment resumes even when the monitor is not armed. With a delay of 60 s and a kept
    // moment 45 s ago, 15 s are left.
    if (kept) {
        if (*kept > now) {
            report(OffMomentInFuture{*kept});
            Start(now, now, false, events);
        } else {
            Start(now, *kept, true, events);
        }
    } else if (offSince_ && *offSince_ > now) {
        // The clock went back during the countdown: what is left cannot be told.
        report(OffMomentInFuture{*offSince_});
        Start(now, now, false, events);
    } else if (!offSince_ && armed_) {
        Start(now, now, false, events);
    } else if (offSince_) {
        RunDown(now, events);
    }
    return events;
}

// A running countdown is not restarted by this; the flag matters only when none runs.
void IgnitionMonitor::Arm() {
    armed_ = true;
}

std::optional<TimePoint> IgnitionMonitor::OffSince() const {
    return offSince_ ? offSince_ : kept_;
}

// The later of the two moments wins. If the vehicle is off at the first poll, a delay of 60 s and
// a grace of 90 s put the action 90 s after that poll.
std::optional<TimePoint> IgnitionMonitor::ActionAt() const {
    if (!offSince_) return std::nullopt;
    const TimePoint due = *offSince_ + offDelay_;
    return notBefore_ ? std::max(due, *notBefore_) : due;
}

// Every input's first state is reported too: the log starts with them all.
void IgnitionMonitor::Confirm(TimePoint now, size_t index, InputState reading,
                              std::vector<MonitorEvent>& events) {
    // While a run of on readings is unconfirmed, the early return leaves inputs_ as it was, so an
    // off input still counts as off and a countdown goes on. With onConfirm at 500 ms and polls
    // every 200 ms, the readings at 0, 200 and 400 ms wait and the one at 600 ms counts. An input
    // that already counts as on skips the wait.
    std::optional<TimePoint>& onSince = onSince_[index];
    if (reading == InputState::On && timing_.onConfirm.count() > 0 &&
        !(settled_[index] && inputs_[index] == InputState::On)) {
        if (!onSince) onSince = now;
        if (now - *onSince < timing_.onConfirm) return;
    } else if (onSince && reading != InputState::On) {
        events.push_back({now, Blip{index, std::chrono::duration_cast<std::chrono::milliseconds>(
                                               now - *onSince)}});
    }
    onSince.reset();
    // inputs_ starts as Unknown, so without the settled_ test a first reading of Unknown would go
    // unreported.
    if (!settled_[index] || reading != inputs_[index]) {
        events.push_back({now, InputChanged{index, reading}});
    }
    inputs_[index] = reading;
    settled_[index] = true;
}

// Indexes outside the count are passed over here, since VehicleFrom already reports them as a
// fault.
bool IgnitionMonitor::WatchedUnsettled() const {
    if (!watched_) return std::find(settled_.begin(), settled_.end(), false) != settled_.end();
    return std::any_of(watched_->begin(), watched_->end(), [&](int32_t index) {
        return index >= 0 && static_cast<size_t>(index) < settled_.size() && !settled_[index];
    });
}

VehicleState IgnitionMonitor::VehicleFrom(std::optional<CannotWatch>& cannotWatch) const {
    std::vector<InputState> watched;
    if (watched_) {
        std::vector<int32_t> beyondCount;
        for (const int32_t index : *watched_) {
            if (index < 0 || static_cast<size_t>(index) >= inputs_.size()) {
                beyondCount.push_back(index);
            } else {
                watched.push_back(inputs_[index]);
            }
        }
        // One index outside the count makes the whole vehicle unknown, even if another watched
        // input reads on.
        if (!beyondCount.empty()) cannotWatch = CannotWatch{inputs_.size(), beyondCount};
    } else {
        watched = inputs_;
        if (watched.empty()) cannotWatch = CannotWatch{0, {}};
    }
    if (cannotWatch) return VehicleState::Unknown;
    const auto all = [&](InputState state) {
        return std::all_of(watched.begin(), watched.end(),
                           [state](InputState s) { return s == state; });
    };
    // On is looked for first, so on with unknown gives on, while off with unknown gives unknown.
    if (std::find(watched.begin(), watched.end(), InputState::On) != watched.end()) {
        return VehicleState::On;
    }
    return all(InputState::Off) ? VehicleState::Off : VehicleState::Unknown;
}

void IgnitionMonitor::Start(TimePoint now, TimePoint offSince, bool resumed,
                            std::vector<MonitorEvent>& events) {
    // Must be set before anything else here, because SecondsLeft and ActionAt both read it.
    offSince_ = offSince;
    lastSecondsLeft_ = SecondsLeft(now);
    const bool heldBack = *ActionAt() > offSince + offDelay_;
    events.push_back(
        {now, CountdownStarted{offSince, *ActionAt(), lastSecondsLeft_, resumed, heldBack}});
    // A countdown that has already run out, resumed late or with no delay, falls due in the same
    // poll. Otherwise this adds nothing, as the next mark lies below the value just stored.
    RunDown(now, events);
}

void IgnitionMonitor::RunDown(TimePoint now, std::vector<MonitorEvent>& events) {
    const int64_t secondsLeft = SecondsLeft(now);
    if (secondsLeft == 0) {
        const auto offFor = std::chrono::floor<std::chrono::seconds>(now - *offSince_);
        events.push_back({now, ActionDue{*offSince_, offFor}});
        // Both resets are needed: the vehicle is still off, and an armed monitor would start a new
        // countdown at the next poll.
        offSince_.reset();
        armed_ = false;
    } else if (secondsLeft <= NextMark(lastSecondsLeft_)) {
        // The test is "at or below the mark" because polls may skip it. After 35, a poll at 28 s
        // passes the mark of 30 and ticks with 28; the next mark is then 20.
        lastSecondsLeft_ = secondsLeft;
        events.push_back({now, CountdownTick{*ActionAt(), secondsLeft}});
    }
}

// What is left of the countdown, in whole seconds rounded up; 0 once it has run out.
int64_t IgnitionMonitor::SecondsLeft(TimePoint now) const {
    // With 0.2 s left this gives 1, so 0 is reached only when the due moment has come. Later polls
    // would give negative values, which are cut to 0.
    const auto left = std::chrono::ceil<std::chrono::seconds>(*ActionAt() - now).count();
    return std::max<int64_t>(left, 0);
}

}  // namespace qvignition::tools
