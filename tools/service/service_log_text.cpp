#include "tools/service/service_log_text.h"

namespace qvignition::service {

std::string EventLogText(const MonitorEvent&, const ServiceConfig&) {
    return "event";
}

std::string ConfigurationLogText(const ServiceConfig&) {
    return "configuration";
}

std::string ConfigurationFaultLogText(const std::string& path, const ConfigFault& fault) {
    return "configuration " + path + ": " + DescribeFault(fault);
}

std::string LastActionLogText(const LastAction&) {
    return "last action";
}

std::string CommandResultLogText(const std::string& role, const CommandResult&) {
    return role;
}

std::string UnreadableStateLogText(const std::string& path, const std::string& reason) {
    return "state file " + path + " cannot be read (" + reason + "): the countdown starts afresh";
}

}  // namespace qvignition::service
