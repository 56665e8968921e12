#include "tools/service/service_events.h"

namespace qvignition::service {

std::string HelloLine(const IgnitionMonitor&, const std::string&) {
    return "{\"event\":\"hello\"}\n";
}

std::optional<std::string> EventLine(const MonitorEvent&, const ServiceConfig&) {
    return std::nullopt;
}

}  // namespace qvignition::service
