/*
 * Reads any text as an empty state plus a fault, and writes any state as an empty JSON object.
 */
#include "tools/service/service_state.h"

namespace qvignition::service {

StateReading ParseServiceState(const std::string&) {
    return {ServiceState{}, "the state reader is not written yet"};
}

std::string SerializeServiceState(const ServiceState&) {
    return "{}\n";
}

}  // namespace qvignition::service
