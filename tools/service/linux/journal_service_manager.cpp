/*
 * Passes state strings to systemd and reads back the watchdog's timing.
 */
#include "tools/service/linux/journal_service_manager.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstdint>

namespace qvignition::service {

int SendToServiceManager(const std::string& state) {
    return sd_notify(0, state.c_str());
}

std::string ServiceManagerNotifier::StatusLine(const std::string& status) {
    std::string line = "STATUS=" + status;
    std::replace(line.begin(), line.end(), '\n', ' ');
    return line;
}

std::optional<std::chrono::microseconds> WatchdogInterval() {
    uint64_t timeout = 0;
    if (sd_watchdog_enabled(0, &timeout) <= 0) return std::nullopt;
    // Half leaves room for a late turn of the loop: a timeout of 30 s gives 15 s. An error counts
    // as no watchdog.
    return std::chrono::microseconds(timeout / 2);
}

}  // namespace qvignition::service
