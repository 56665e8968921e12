/*
 * Runs a private bus daemon and, on it, a Python mock that answers under logind's name. Start
 * launches the daemon, joins its bus, begins watching for the name to gain an owner and only then
 * launches the mock, so the change cannot slip by unseen. The connection made there is kept and
 * later carries two control calls to the mock's own interface: one reads back the calls it has
 * logged, the other makes it emit a signal.
 */
#include "tests/linux_service/mock_logind.h"

#include <gtest/gtest.h>

namespace qvignition::testing_linux {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kMock = "org.freedesktop.DBus.Mock";

}  // namespace

MockLogind::MockLogind(const std::string& parameters) {
    Start(parameters);
}

// Apart from the constructor because gtest's ASSERT macros return from the function they stand in,
// which works only in one that returns void.
void MockLogind::Start(const std::string& parameters) {
    bus_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"});
    address_ = bus_->ReadLine();
    ASSERT_FALSE(address_.empty()) << "dbus-daemon gave no address";

    sd_bus* raw = nullptr;
    ASSERT_GE(sd_bus_new(&raw), 0);
    // Handed over at once, so that a failing ASSERT below still leaves the connection with an
    // owner; raw is only borrowed from here on.
    connection_.reset(raw);
    ASSERT_GE(sd_bus_set_address(raw, address_.c_str()), 0);
    // A bus client says Hello to the daemon and gets a unique name; without that the daemon would
    // not route its messages.
    ASSERT_GE(sd_bus_set_bus_client(raw, 1), 0);
    ASSERT_GE(sd_bus_start(raw), 0);
    // Told when the mock takes logind's name: the match is in place before it starts.
    bool named = false;
    sd_bus_slot* match = nullptr;
    ASSERT_GE(sd_bus_match_signal(
                  raw, &match, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                  "org.freedesktop.DBus", "NameOwnerChanged",
                  [](sd_bus_message* message, void* seen, sd_bus_error*) -> int {
                      const char* name = nullptr;
                      const char* before = nullptr;
                      const char* after = nullptr;
                      // The three strings are the name, its old owner and its new one. An empty
                      // new owner means the name was given up, so only a non-empty one counts.
                      if (sd_bus_message_read(message, "sss", &name, &before, &after) >= 0 &&
                          std::string(name) == kLogind && *after) {
                          *static_cast<bool*>(seen) = true;
                      }
                      return 0;
                  },
                  &named),
              0);
    // The handler writes to the local named, so the match must not outlive this function.
    const service::UniqueSlot owned(match);
    // The system bus is where the template puts logind.
    logind_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--system", "--template",
                                 "logind", "--parameters", parameters},
        std::vector<std::string>{"DBUS_SYSTEM_BUS_ADDRESS=" + address_});
    // A bound for a mock that never comes, not a pace: the loop ends on the signal.
    for (int wake = 0; !named && wake < 100; ++wake) {
        // Works off what is queued before sleeping; each wait lasts at most 1000000 microseconds,
        // one second.
        while (sd_bus_process(raw, nullptr) > 0) {
        }
        if (!named) sd_bus_wait(raw, 1000000);
    }
    ASSERT_TRUE(named) << "the mock logind did not take its name on " << address_;
}

std::vector<bool> MockLogind::InteractiveArguments(const std::string& method) {
    service::BusError error;
    sd_bus_message* raw = nullptr;
    std::vector<bool> arguments;
    if (sd_bus_call_method(connection_.get(), kLogind, kPath, kMock, "GetMethodCalls", error.Get(),
                           &raw, "s", method.c_str()) < 0) {
        ADD_FAILURE() << error.Describe(0);
        return arguments;
    }
    const service::UniqueMessage reply(raw);
    // The reply is an array of logged calls, each a time and an array of variants holding that
    // call's arguments.
    sd_bus_message_enter_container(raw, 'a', "(tav)");
    while (sd_bus_message_enter_container(raw, 'r', "tav") > 0) {
        uint64_t when = 0;
        sd_bus_message_read(raw, "t", &when);
        sd_bus_message_enter_container(raw, 'a', "v");
        int interactive = 0;
        while (sd_bus_message_read(raw, "v", "b", &interactive) > 0) {
            arguments.push_back(interactive != 0);
        }
        // First out of the argument array, then out of the struct; otherwise the loop could not
        // enter the next call.
        sd_bus_message_exit_container(raw);
        sd_bus_message_exit_container(raw);
    }
    return arguments;
}

void MockLogind::AnnounceShutdown(bool starting) {
    service::BusError error;
    // After the interface and signal name come the signal's signature "b" and an array of 1
    // variant, itself described by "b" before its value.
    EXPECT_GE(sd_bus_call_method(connection_.get(), kLogind, kPath, kMock, "EmitSignal",
                                 error.Get(), nullptr, "sssav", "org.freedesktop.login1.Manager",
                                 "PrepareForShutdown", "b", 1, "b", starting ? 1 : 0),
              0)
        << error.Describe(0);
}

}  // namespace qvignition::testing_linux
