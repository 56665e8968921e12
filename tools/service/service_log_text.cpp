#include "tools/service/service_log_text.h"

#include <type_traits>

namespace qvignition::service {

namespace {

// "action shutdown", "action command \"x.cmd\"".
std::string ActionText(const ServiceConfig& config) {
    std::string text = std::string("action ") + ActionName(config.action);
    if (config.action == ServiceAction::Command) text += " \"" + config.command + "\"";
    return text;
}

std::string List(const std::vector<int32_t>& indexes) {
    std::string text;
    for (const int32_t index : indexes) {
        if (!text.empty()) text += ", ";
        text += std::to_string(index);
    }
    return text;
}

}  // namespace

std::string CannotWatchText(const CannotWatch& fault) {
    const std::string board =
        fault.inputCount == 0
            ? "the board has no ignition inputs"
            : "the board has " + std::to_string(fault.inputCount) +
                  (fault.inputCount == 1
                       ? " input (0)"
                       : " inputs (0 to " + std::to_string(fault.inputCount - 1) + ")");
    const std::string what =
        fault.beyondCount.empty()
            ? "nothing to watch"
            : (fault.beyondCount.size() == 1 ? "cannot watch input " : "cannot watch inputs ") +
                  List(fault.beyondCount);
    return what + ": " + board + "; no action is taken";
}

std::string EventLogText(const MonitorEvent& event, const ServiceConfig& config) {
    return std::visit(
        [&](const auto& detail) -> std::string {
            using Detail = std::decay_t<decltype(detail)>;
            if constexpr (std::is_same_v<Detail, InputChanged>) {
                return "input " + std::to_string(detail.index) + ": " +
                       InputStateName(detail.state);
            } else if constexpr (std::is_same_v<Detail, CountdownStarted>) {
                const std::string plan = ActionText(config) + " at " + FormatUtc(detail.actionAt) +
                                         " in " + SecondsText(detail.secondsLeft);
                const std::string grace = detail.heldBack
                                              ? ", and the start grace of " +
                                                    SecondsText(config.startGraceSeconds) +
                                                    " holds the action back until then"
                                              : std::string();
                return (detail.resumed ? "countdown resumed: the vehicle has been off since " +
                                             FormatUtc(detail.offSince) + ", " + plan
                                       : "vehicle off: countdown started, " + plan) +
                       grace;
            } else if constexpr (std::is_same_v<Detail, CountdownTick>) {
                return "countdown: " + ActionText(config) + " in " +
                       SecondsText(detail.secondsLeft);
            } else if constexpr (std::is_same_v<Detail, CountdownCancelled>) {
                return detail.vehicle == VehicleState::On
                           ? "countdown cancelled: the vehicle is on again"
                           : "countdown cancelled: the vehicle's state is unknown";
            } else if constexpr (std::is_same_v<Detail, ActionDue>) {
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
    std::string text =
        "configuration: inputs " + (config.inputs ? List(*config.inputs) : std::string("any")) +
        ", off delay " + SecondsText(config.offDelaySeconds) + ", " + ActionText(config);
    if (config.action == ServiceAction::Shutdown) {
        text += " (applications get " + SecondsText(config.graceSeconds) + " to close)";
    }
    if (config.action == ServiceAction::Hibernate || config.action == ServiceAction::Sleep) {
        text += std::string(" (if it cannot be done: ") + FallbackName(config.fallbackAction) + ")";
    }
    text += config.warnSeconds > 0 ? ", warning " + SecondsText(config.warnSeconds) + " before"
                                   : std::string(", no warning");
    if (config.postponeMinutes > 0) {
        text += " offering " + std::to_string(config.postponeMinutes) + " minutes more";
    }
    text += config.maxHoldSeconds > 0 ? std::string(", holds by ") + HoldByName(config.holdBy) +
                                            " for up to " + SecondsText(config.maxHoldSeconds)
                                      : std::string(", holds refused");
    text += ", start grace " + SecondsText(config.startGraceSeconds);
    if (config.onConfirmMs > 0)
        text += ", on counts after " + std::to_string(config.onConfirmMs) + " ms";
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
                               int32_t postponeMinutes) {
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
    if (postponeMinutes > 0) {
        text += "\n\nKeep it running " + std::to_string(postponeMinutes) +
                (postponeMinutes == 1 ? " minute" : " minutes") + " longer?";
    }
    return text;
}

std::string UnreadableStateLogText(const std::string& path, const std::string& reason) {
    return "state file " + path + " cannot be read (" + reason + "): the countdown starts afresh";
}

}  // namespace qvignition::service
