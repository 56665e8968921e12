/*
 * Maps the integer result of reading an input to a state and its name, and works out the moment of
 * the action from the moment the ignition went off.
 */
#include "tools/service/ignition_monitor.h"

namespace qvignition::service {

InputState InputStateOf(int32_t result) {
    // Only exactly 1 and 0 are readings; a negative or other number is Unknown, never Off.
    if (result == 1) return InputState::On;
    if (result == 0) return InputState::Off;
    return InputState::Unknown;
}

const char* InputStateName(InputState state) {
    switch (state) {
        case InputState::On:
            return "on";
        case InputState::Off:
            return "off";
        case InputState::Unknown:
            break;
    }
    return "unknown";
}

IgnitionMonitor::IgnitionMonitor(std::chrono::seconds offDelay,
                                 std::optional<std::vector<int32_t>> watched,
                                 std::optional<TimePoint> keptOffSince)
    : offDelay_(offDelay), watched_(std::move(watched)), kept_(keptOffSince) {}

std::vector<MonitorEvent> IgnitionMonitor::Observe(TimePoint, const std::vector<int32_t>&) {
    return {};
}

void IgnitionMonitor::Arm() {
    armed_ = true;
}

std::optional<TimePoint> IgnitionMonitor::OffSince() const {
    return offSince_;
}

std::optional<TimePoint> IgnitionMonitor::ActionAt() const {
    if (!offSince_) return std::nullopt;
    // Off since 12:00:00 with a delay of 600 s gives 12:10:00.
    return *offSince_ + offDelay_;
}

}  // namespace qvignition::service
