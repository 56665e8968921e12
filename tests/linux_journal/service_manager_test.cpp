// What the service tells systemd, received on a socket standing in for
// NOTIFY_SOCKET as systemd's own would receive it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tools/common/linux/unique_fd.h"
#include "tools/service/linux/journal_service_manager.h"

namespace qvignition::service {
namespace {

// A datagram socket bound in a fresh folder, named by NOTIFY_SOCKET while it lives.
class NotifySocket {
  public:
    // The socket is bound before the variable names it, so whoever reads NOTIFY_SOCKET finds a
    // receiver. Being a datagram socket, it queues what is sent with no accept, which lets one
    // thread send and then receive.
    NotifySocket() {
        // mkdtemp writes the unique name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char folder[] = "/tmp/qv-notify-XXXXXX";
        folder_ = mkdtemp(folder);
        path_ = folder_ + "/notify";
        socket_.Reset(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // copy adds no NUL; the zeroed address and the byte held back by the - 1 supply it.
        path_.copy(address.sun_path, sizeof(address.sun_path) - 1);
        EXPECT_EQ(bind(socket_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        setenv("NOTIFY_SOCKET", path_.c_str(), 1);
    }
    // Closing a bound socket leaves its file behind, so the folder is removed with it. The
    // variable is cleared so that later tests do not send to a path that is gone.
    ~NotifySocket() {
        unsetenv("NOTIFY_SOCKET");
        std::filesystem::remove_all(folder_);
    }
    // A copy's destructor would clear the variable and remove the folder while the first was still
    // in use.
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    // The next datagram, waiting for it; "" when there is none to wait for.
    std::string Received(bool wait = true) const {
        // One recv takes one datagram, so two notifications cannot run together; one longer than
        // the buffer would be cut.
        char buffer[4096];
        const ssize_t size = recv(socket_.Get(), buffer, sizeof(buffer), wait ? 0 : MSG_DONTWAIT);
        return size < 0 ? "" : std::string(buffer, size);
    }

  private:
    std::string folder_;
    std::string path_;
    tools::UniqueFd socket_;
};

TEST(ServiceManagerNotifier, TellsEachStateOnTheNotifySocket) {
    // Must come before the notifier, so that NOTIFY_SOCKET is set by the time the notifier is
    // made.
    const NotifySocket manager;
    const ServiceManagerNotifier notifier;
    const struct {
        const char* name;
        std::function<int()> tell;
        std::string state;
    } cases[] = {
        {"ready", [&] { return notifier.Ready("watching input 0"); },
         "READY=1\nSTATUS=watching input 0"},
        {"status", [&] { return notifier.Status("countdown: shutdown in 290 s"); },
         "STATUS=countdown: shutdown in 290 s"},
        {"watchdog", [&] { return notifier.Watchdog(); }, "WATCHDOG=1"},
        {"stopping", [&] { return notifier.Stopping("stopping"); }, "STOPPING=1\nSTATUS=stopping"},
        {"a status over lines stays one assignment",
         [&] { return notifier.Status("refused: the configuration\nline 3: bad"); },
         "STATUS=refused: the configuration line 3: bad"},
    };
    for (const auto& test : cases) {
        // A result above 0 means sent, as opposed to the 0 expected below when there is no
        // manager.
        EXPECT_GT(test.tell(), 0) << test.name;
        EXPECT_EQ(manager.Received(), test.state) << test.name;
    }
    // Nothing may be left over from the five calls; a waiting receive would block here for good.
    EXPECT_EQ(manager.Received(false), "");
}

TEST(ServiceManagerNotifier, SendsNothingAndFailsNothingWithoutAManager) {
    // The test may itself run under a manager, so the variable is cleared first.
    unsetenv("NOTIFY_SOCKET");
    EXPECT_EQ(ServiceManagerNotifier().Ready("watching"), 0);
}

// The variable counts microseconds: 30000000 is 30 s, and half of it 15 s. An unset WATCHDOG_PID
// leaves the watchdog to this process, while another process's pid or a text that is no number
// gives no interval.
TEST(WatchdogInterval, IsHalfTheWatchdogThatSystemdGivesThisProcess) {
    const std::string self = std::to_string(getpid());
    const struct {
        const char* name;
        const char* usec;  // nullptr: unset
        std::string pid;   // "": unset
        std::optional<std::chrono::microseconds> interval;
    } cases[] = {
        {"no watchdog", nullptr, "", std::nullopt},
        {"WatchdogSec=30s", "30000000", "", std::chrono::seconds(15)},
        {"for this process", "30000000", self, std::chrono::seconds(15)},
        {"for another process", "30000000", std::to_string(getpid() + 1), std::nullopt},
        {"not a number", "soon", "", std::nullopt},
    };
    // Both variables are set or cleared in each round, so no case inherits a value from the one
    // before.
    for (const auto& test : cases) {
        if (test.usec) {
            setenv("WATCHDOG_USEC", test.usec, 1);
        } else {
            unsetenv("WATCHDOG_USEC");
        }
        if (test.pid.empty()) {
            unsetenv("WATCHDOG_PID");
        } else {
            setenv("WATCHDOG_PID", test.pid.c_str(), 1);
        }
        EXPECT_EQ(WatchdogInterval(), test.interval) << test.name;
    }
    unsetenv("WATCHDOG_USEC");
    unsetenv("WATCHDOG_PID");
}

}  // namespace
}  // namespace qvignition::service
