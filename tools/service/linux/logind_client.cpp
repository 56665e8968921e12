/*
 * Calls logind's manager over one sd-bus connection and turns each reply into a value or an error
 * in words. OnSystemBus or OnBus gives the connected client; most methods then go through Call,
 * which waits for the reply. Strings and descriptors read from a reply belong to the message, so
 * they are copied before it is released. Signals take another path: WatchPrepareForShutdown
 * registers a callback, and Dispatch runs it from the messages that have arrived.
 */
#include "tools/service/linux/logind_client.h"

#include <fcntl.h>

#include <cstdarg>
#include <cstring>

namespace qvignition::service {

namespace {

constexpr const char* kDestination = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

// logind's methods for each action: whether it can be done, and doing it.
struct ActionMethods {
    const char* can;
    const char* act;
};
ActionMethods MethodsOf(PowerAction action) {
    switch (action) {
        case PowerAction::Suspend:
            return {"CanSuspend", "Suspend"};
        case PowerAction::Hibernate:
            return {"CanHibernate", "Hibernate"};
        case PowerAction::PowerOff:
            break;
    }
    return {"CanPowerOff", "PowerOff"};
}

// Takes both signs, since sd-bus returns a negative errno and errno itself is positive.
std::string SystemText(int code) {
    return std::strerror(code < 0 ? -code : code);
}

// "reading the answer to <method>: <text>".
std::string ReadError(const char* method, int code) {
    return std::string("reading the answer to ") + method + ": " + SystemText(code);
}

// Takes ownership of `raw` before looking at `code`, so a connection that failed halfway is
// released too; a null one needs no release.
BusResult<UniqueBus> Started(sd_bus* raw, int code, const std::string& where) {
    UniqueBus bus(raw);
    if (code < 0) return {std::nullopt, "connecting to " + where + ": " + SystemText(code)};
    return {std::move(bus), ""};
}

}  // namespace

std::string BusError::Describe(int code) const {
    // The D-Bus error says more than the code, which sd-bus derives from it, so it comes first.
    if (sd_bus_error_is_set(&error_)) {
        return std::string(error_.name) +
               (error_.message ? std::string(": ") + error_.message : "");
    }
    return SystemText(code);
}

BusResult<LogindClient> LogindClient::OnSystemBus() {
    sd_bus* bus = nullptr;
    const int code = sd_bus_open_system(&bus);
    auto started = Started(bus, code, "the system bus");
    if (!started.value) return {std::nullopt, started.error};
    return {LogindClient(std::move(*started.value)), ""};
}

BusResult<LogindClient> LogindClient::OnBus(const std::string& address) {
    sd_bus* bus = nullptr;
    int code = sd_bus_new(&bus);
    if (code >= 0) code = sd_bus_set_address(bus, address.c_str());
    // A message bus expects a Hello before anything else; this setting makes sd-bus send it. Each
    // step runs only if those before it succeeded, so `code` keeps the first failure.
    if (code >= 0) code = sd_bus_set_bus_client(bus, 1);
    if (code >= 0) code = sd_bus_start(bus);
    auto started = Started(bus, code, "the bus at " + address);
    if (!started.value) return {std::nullopt, started.error};
    return {LogindClient(std::move(*started.value)), ""};
}

// sd-bus reads the arguments by `types`, and the compiler does not check them: "t" needs a
// uint64_t, "b" an int, "s" a const char*. A mismatch is undefined behaviour.
BusResult<UniqueMessage> LogindClient::Call(const char* method, const char* types, ...) {
    BusError error;
    sd_bus_message* reply = nullptr;
    va_list arguments;
    va_start(arguments, types);
    const int code = sd_bus_call_methodv(bus_.get(), kDestination, kPath, kManager, method,
                                         error.Get(), &reply, types, arguments);
    va_end(arguments);
    UniqueMessage owned(reply);
    if (code < 0) return {std::nullopt, std::string(method) + ": " + error.Describe(code)};
    return {std::move(owned), ""};
}

// Makes the call itself instead of through Call, because it needs the error's name, not just its
// text, to tell a refusal from other failures.
AbilityAnswer LogindClient::Can(PowerAction action) {
    const char* method = MethodsOf(action).can;
    BusError error;
    sd_bus_message* raw = nullptr;
    const int code = sd_bus_call_method(bus_.get(), kDestination, kPath, kManager, method,
                                        error.Get(), &raw, "");
    UniqueMessage reply(raw);
    if (code < 0) {
        if (error.Is(SD_BUS_ERROR_ACCESS_DENIED)) {
            return {Ability::CannotBeTold,
                    std::string(method) + " is not allowed to this user: " + error.Describe(code)};
        }
        return {Ability::CannotBeTold, std::string(method) + ": " + error.Describe(code)};
    }
    const char* word = nullptr;
    const int read = sd_bus_message_read(reply.get(), "s", &word);
    if (read < 0) return {Ability::CannotBeTold, ReadError(method, read)};
    const std::string answer = word;
    if (answer == "yes") return {Ability::Yes, ""};
    if (answer == "no") return {Ability::No, ""};
    if (answer == "na") return {Ability::NotAvailable, ""};
    if (answer == "challenge") return {Ability::Challenge, ""};
    return {Ability::CannotBeTold, std::string(method) + " answered \"" + answer +
                                       "\", which is none of yes, no, na "
                                       "and challenge"};
}

BusOutcome LogindClient::Act(PowerAction action) {
    // The "b" is logind's `interactive` argument: 0 means nobody is asked to authenticate.
    auto reply = Call(MethodsOf(action).act, "b", 0);
    return {reply.error};
}

BusOutcome LogindClient::ScheduleShutdown(const std::string& type, uint64_t usec) {
    auto reply = Call("ScheduleShutdown", "st", type.c_str(), usec);
    return {reply.error};
}

BusResult<bool> LogindClient::CancelScheduledShutdown() {
    auto reply = Call("CancelScheduledShutdown", "");
    if (!reply.value) return {std::nullopt, reply.error};
    // sd-bus writes a D-Bus boolean as an int, so a C++ bool here would be overrun.
    int cancelled = 0;
    const int read = sd_bus_message_read(reply.value->get(), "b", &cancelled);
    if (read < 0) return {std::nullopt, ReadError("CancelScheduledShutdown", read)};
    return {cancelled != 0, ""};
}

BusResult<ScheduledShutdown> LogindClient::Scheduled() {
    BusError error;
    sd_bus_message* raw = nullptr;
    const int code = sd_bus_get_property(bus_.get(), kDestination, kPath, kManager,
                                         "ScheduledShutdown", error.Get(), &raw, "(st)");
    UniqueMessage reply(raw);
    if (code < 0) return {std::nullopt, "ScheduledShutdown: " + error.Describe(code)};
    const char* type = nullptr;
    ScheduledShutdown scheduled;
    const int read = sd_bus_message_read(reply.get(), "(st)", &type, &scheduled.usec);
    if (read < 0) return {std::nullopt, ReadError("ScheduledShutdown", read)};
    // `type` points into the reply, which is released on return.
    scheduled.type = type;
    return {scheduled, ""};
}

BusResult<tools::UniqueFd> LogindClient::Inhibit(const std::string& what, const std::string& who,
                                                 const std::string& why, const std::string& mode) {
    auto reply = Call("Inhibit", "ssss", what.c_str(), who.c_str(), why.c_str(), mode.c_str());
    if (!reply.value) return {std::nullopt, reply.error};
    int fd = -1;
    const int read = sd_bus_message_read(reply.value->get(), "h", &fd);
    if (read < 0) return {std::nullopt, ReadError("Inhibit", read)};
    // The message owns the descriptor it carries: the lock keeps a copy of its own.
    tools::UniqueFd lock(fcntl(fd, F_DUPFD_CLOEXEC, 3));
    if (!lock) return {std::nullopt, "keeping the lock's descriptor: " + SystemText(errno)};
    return {std::move(lock), ""};
}

// Reads the array entry by entry: above 0 is a lock, 0 the end, below 0 a failure. A failure
// midway discards the locks already read, so a caller does not take a partial list for the whole.
BusResult<std::vector<InhibitorLock>> LogindClient::ListInhibitors() {
    auto reply = Call("ListInhibitors", "");
    if (!reply.value) return {std::nullopt, reply.error};
    sd_bus_message* message = reply.value->get();
    int code = sd_bus_message_enter_container(message, 'a', "(ssssuu)");
    std::vector<InhibitorLock> locks;
    while (code >= 0) {
        const char* what = nullptr;
        const char* who = nullptr;
        const char* why = nullptr;
        const char* mode = nullptr;
        InhibitorLock lock;
        code = sd_bus_message_read(message, "(ssssuu)", &what, &who, &why, &mode, &lock.uid,
                                   &lock.pid);
        if (code <= 0) break;
        lock.what = what;
        lock.who = who;
        lock.why = why;
        lock.mode = mode;
        locks.push_back(std::move(lock));
    }
    if (code >= 0) code = sd_bus_message_exit_container(message);
    if (code < 0) return {std::nullopt, ReadError("ListInhibitors", code)};
    return {std::move(locks), ""};
}

BusOutcome LogindClient::WatchPrepareForShutdown(std::function<void(bool starting)> onPrepare) {
    onPrepare_ = std::make_unique<std::function<void(bool)>>(std::move(onPrepare));
    // Captures nothing, so that it converts to the C function pointer sd-bus takes; the callback
    // arrives as the pointer given at registration. An unreadable signal is passed over.
    const auto handler = [](sd_bus_message* message, void* callback, sd_bus_error*) -> int {
        int starting = 0;
        if (sd_bus_message_read(message, "b", &starting) < 0) return 0;
        (*static_cast<std::function<void(bool)>*>(callback))(starting != 0);
        return 0;
    };
    sd_bus_slot* slot = nullptr;
    const int code = sd_bus_match_signal(bus_.get(), &slot, kDestination, kPath, kManager,
                                         "PrepareForShutdown", handler, onPrepare_.get());
    // The slot keeps the match alive. On a second watch this reset ends the earlier match, whose
    // callback was replaced above; nothing is dispatched in between.
    prepareMatch_.reset(slot);
    if (code < 0) return {"watching PrepareForShutdown: " + SystemText(code)};
    return {};
}

int LogindClient::Fd() const {
    return sd_bus_get_fd(bus_.get());
}

// sd_bus_process handles about one message a turn, and messages already read into its queue no
// longer make the descriptor readable. Stopping before it returns 0 could leave some unhandled
// until more arrive.
BusOutcome LogindClient::Dispatch() {
    int code = 0;
    while ((code = sd_bus_process(bus_.get(), nullptr)) > 0) {
    }
    if (code < 0) return {"handling the bus's messages: " + SystemText(code)};
    return {};
}

// A timeout is no error: the outcome is Ok whether something arrived or `usec` ran out. Nothing is
// handled here, so Dispatch has to follow.
BusOutcome LogindClient::WaitForMessage(uint64_t usec) {
    const int code = sd_bus_wait(bus_.get(), usec);
    if (code < 0) return {"waiting on the bus: " + SystemText(code)};
    return {};
}

}  // namespace qvignition::service
