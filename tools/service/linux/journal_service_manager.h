// What the service tells systemd, which runs it as a Type=notify unit:
// READY=1 once the start checks pass, STOPPING=1 when it stops, WATCHDOG=1
// from its loop, each with a STATUS= line that `systemctl status` shows (a
// refusal names there what is wrong).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace qvignition::service {

// Sends one state ("READY=1\nSTATUS=..."); above 0 when sent, 0 when no
// manager listens (no NOTIFY_SOCKET), a negative errno when it failed.
using NotifySend = std::function<int(const std::string& state)>;

// To NOTIFY_SOCKET, through sd_notify.
int SendToServiceManager(const std::string& state);

class ServiceManagerNotifier {
  public:
    explicit ServiceManagerNotifier(NotifySend send = SendToServiceManager)
        : send_(std::move(send)) {}

    int Ready(const std::string& status) const { return send_("READY=1\n" + StatusLine(status)); }
    int Stopping(const std::string& status) const {
        return send_("STOPPING=1\n" + StatusLine(status));
    }
    int Status(const std::string& status) const { return send_(StatusLine(status)); }
    int Watchdog() const { return send_("WATCHDOG=1"); }

    // "STATUS=<status>" on one line: a line break would end the assignment, so
    // each becomes a space.
    static std::string StatusLine(const std::string& status);

  private:
    NotifySend send_;
};

// How often the loop tells the watchdog: half the unit's WatchdogSec as systemd
// gives it to this process (WATCHDOG_USEC, WATCHDOG_PID), none when it asks for none.
std::optional<std::chrono::microseconds> WatchdogInterval();

}  // namespace qvignition::service
