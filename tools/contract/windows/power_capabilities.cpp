/*
 * Asks Windows for the PC's power capabilities and turns them into a verdict with words for the
 * user. The query comes in as a function pointer, so a caller can put another in place of the one
 * that goes to POWRPROF.dll. Only hibernate and sleep lead to a query; other actions get the empty
 * verdict at once.
 */
#include "tools/contract/windows/power_capabilities.h"

#include <powrprof.h>

#include "tools/common/windows/system_library.h"
#include "tools/common/windows/windows_text.h"

namespace qvignition::tools {

BOOLEAN WINAPI GetPwrCapabilitiesFromSystemFolder(PSYSTEM_POWER_CAPABILITIES capabilities) {
    return CallSystemFunction<decltype(GetPwrCapabilities)>(L"POWRPROF.dll", "GetPwrCapabilities",
                                                            BOOLEAN(FALSE), capabilities);
}

ActionAvailability CheckActionAvailability(service::ServiceAction action,
                                           GetPwrCapabilitiesCall getPwrCapabilities) {
    const bool hibernate = action == service::ServiceAction::Hibernate;
    if (!hibernate && action != service::ServiceAction::Sleep) return {};
    SYSTEM_POWER_CAPABILITIES capabilities{};
    if (!getPwrCapabilities(&capabilities)) {
        // The error code is read before another call can overwrite it. The verdict leaves
        // unavailable false, since a failed query proves nothing about the PC.
        const std::string error = WindowsErrorText(GetLastError());
        return {false, std::string("whether this PC can ") + (hibernate ? "hibernate" : "sleep") +
                           " cannot be told: GetPwrCapabilities failed: " + error};
    }
    // Tested before the hibernation file: without S4, the advice to switch hibernation on would
    // not help.
    if (hibernate && !capabilities.SystemS4) {
        // Withheld by the firmware, a hypervisor or a policy: powercfg names which.
        return {
            true,
            "this PC cannot hibernate (no S4 hibernation state; `powercfg /availablesleepstates` "
            "says why)"};
    }
    if (hibernate && !capabilities.HiberFilePresent) {
        return {true,
                "hibernation is switched off on this PC; `powercfg /hibernate on` (as an "
                "administrator) turns it on"};
    }
    if (!hibernate && !capabilities.SystemS3) {
        return {true,
                "this PC cannot sleep (no S3 sleep state; on PCs with modern standby, use "
                "hibernate or shutdown)"};
    }
    return {};
}

}  // namespace qvignition::tools
