// Whether this PC can hibernate or sleep, as Windows' power capabilities say:
// asked by the service before it tries, and by check-config.
#pragma once

#include <windows.h>

#include <string>

#include "tools/contract/service_config.h"

namespace qvignition::tools {

// GetPwrCapabilities as POWRPROF.dll exports it.
using GetPwrCapabilitiesCall = BOOLEAN(WINAPI*)(PSYSTEM_POWER_CAPABILITIES capabilities);

// The real call, with POWRPROF.dll loaded from the system folder for it (the
// tools never import it).
BOOLEAN WINAPI GetPwrCapabilitiesFromSystemFolder(PSYSTEM_POWER_CAPABILITIES capabilities);

struct ActionAvailability {
    // Windows says the action cannot be done here: it is not tried.
    bool unavailable = false;
    // When unavailable, why, with the fix. When Windows cannot say, "whether
    // this PC can sleep cannot be told: <error>", and the action is tried.
    // Empty when it can be done, and always for "shutdown" and "command".
    std::string words;
};

// Hibernation needs the S4 state and the hibernation file; sleep needs S3.
ActionAvailability CheckActionAvailability(
    service::ServiceAction action,
    GetPwrCapabilitiesCall getPwrCapabilities = &GetPwrCapabilitiesFromSystemFolder);

}  // namespace qvignition::tools
