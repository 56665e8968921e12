/*
 * Puts a service action and a configuration fault into words.
 */
#include "tools/service/service_config.h"

namespace qvignition::service {

// The result points to a string literal: it stays valid and must not be freed.
const char* ActionName(ServiceAction action) {
    switch (action) {
        case ServiceAction::Hibernate:
            return "hibernate";
        case ServiceAction::Command:
            return "command";
        case ServiceAction::Shutdown:
            break;
    }
    return "shutdown";
}

ConfigReading ParseServiceConfig(const std::string&) {
    ConfigReading reading;
    reading.faults.push_back({1, 1, "the configuration reader is not written yet"});
    return reading;
}

std::string DescribeFault(const ConfigFault& fault) {
    return "line " + std::to_string(fault.line) + ", column " + std::to_string(fault.column) +
           ": " + fault.rule;
}

}  // namespace qvignition::service
