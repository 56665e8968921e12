// logind's manager over D-Bus: whether the system can power off, suspend or
// hibernate, the shutdown scheduled at a moment and cancelled, the acting calls
// (without asking anyone), the service's own delay lock and the other programs'
// locks, and the signal that a shutdown or sleep begins.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/linux/unique_fd.h"
#include "tools/service/linux/sd_bus_handles.h"

namespace qvignition::service {

enum class PowerAction { PowerOff, Suspend, Hibernate };

// logind's answer to CanPowerOff and its kin: "yes", "no", "na" (the system has
// no such state), "challenge" (allowed after asking the user), or no answer at
// all (access denied, logind not there).
enum class Ability { Yes, No, NotAvailable, Challenge, CannotBeTold };

struct AbilityAnswer {
    Ability ability = Ability::CannotBeTold;
    std::string detail;  // why it cannot be told; empty otherwise
};

// What a call that returns nothing came to: ok, or the error in words.
struct BusOutcome {
    std::string error;
    bool Ok() const { return error.empty(); }
};

// A value, or the error in words.
template <typename T>
struct BusResult {
    std::optional<T> value;
    std::string error;
};

// One lock as ListInhibitors gives it.
struct InhibitorLock {
    std::string what;  // "shutdown", "sleep", "shutdown:sleep", ...
    std::string who;
    std::string why;
    std::string mode;  // "block" or "delay"
    uint32_t uid = 0;
    uint32_t pid = 0;
};

// The ScheduledShutdown property: the type ("poweroff", "dry-poweroff", ...;
// empty when none is scheduled) and when, in microseconds of CLOCK_REALTIME.
struct ScheduledShutdown {
    std::string type;
    uint64_t usec = 0;
};

class LogindClient {
  public:
    // Connected to the system's bus, or (for tests) to the bus at `address`.
    static BusResult<LogindClient> OnSystemBus();
    static BusResult<LogindClient> OnBus(const std::string& address);

    AbilityAnswer Can(PowerAction action);
    // PowerOff, Suspend or Hibernate without interaction.
    BusOutcome Act(PowerAction action);

    // A shutdown of `type` at `usec` (CLOCK_REALTIME), which logind carries out
    // unless cancelled.
    BusOutcome ScheduleShutdown(const std::string& type, uint64_t usec);
    // true when a scheduled shutdown was cancelled, false when none was scheduled.
    BusResult<bool> CancelScheduledShutdown();
    BusResult<ScheduledShutdown> Scheduled();

    // A lock of `what` ("shutdown", "sleep", "shutdown:sleep") in `mode`
    // ("delay" or "block"), held as long as the descriptor is open.
    BusResult<tools::UniqueFd> Inhibit(const std::string& what, const std::string& who,
                                       const std::string& why, const std::string& mode);
    BusResult<std::vector<InhibitorLock>> ListInhibitors();

    // From now on, Dispatch() calls `onPrepare` with PrepareForShutdown's value
    // each time logind sends it (true: the shutdown begins; false: it was cancelled).
    BusOutcome WatchPrepareForShutdown(std::function<void(bool starting)> onPrepare);

    // The connection to poll for reading, and the handling of what arrived on it.
    int Fd() const;
    BusOutcome Dispatch();
    // Blocks until something arrives, at most `usec` (a bound for a failure, not
    // a pace): for programs that have nothing else to wait for.
    BusOutcome WaitForMessage(uint64_t usec);

  private:
    explicit LogindClient(UniqueBus bus) : bus_(std::move(bus)) {}
    BusResult<UniqueMessage> Call(const char* method, const char* types, ...);

    UniqueBus bus_;
    // Where the signal's handler finds its callback; kept apart so that moving
    // the client leaves it in place.
    std::unique_ptr<std::function<void(bool)>> onPrepare_;
    UniqueSlot prepareMatch_;
};

}  // namespace qvignition::service
