// The service's sockets on real folders and users (as root): made only in a
// folder that root alone may change, open to every user, and telling who is at
// the other end of each connection.
#include "tools/service/linux/unix_socket.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/linux_service/root_folder_test.h"

namespace qvignition::service {
namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
constexpr gid_t kUsers = 100;  // Debian's group "users"

int ConnectTo(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A child that becomes nobody (with `groups` besides nogroup), connects to
// `path`, says on `told` whether it could ("y" or "n"), and waits for the test
// to hang up. The caller accepts and waits for it.
pid_t ConnectAsNobody(const std::string& path, const std::vector<gid_t>& groups, int told) {
    const pid_t child = fork();
    if (child == 0) {
        const bool became = setgroups(groups.size(), groups.data()) == 0 && setgid(kNogroup) == 0 &&
                            setuid(kNobody) == 0;
        const int fd = became ? ConnectTo(path) : -1;
        (void)!write(told, fd >= 0 ? "y" : "n", 1);
        if (fd < 0) _exit(1);
        char byte;
        (void)!read(fd, &byte, 1);
        _exit(0);
    }
    return child;
}

int Accepted(int listener) {
    // The listener does not block: wait for the connection itself.
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(listener, &ready);
    if (select(listener + 1, &ready, nullptr, nullptr, nullptr) != 1) return -1;
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

using UnixSocketTest = testing_linux::RootFolderTest;

TEST_F(UnixSocketTest, EveryUserMayConnectAndEachPeerIsTold) {
    std::string why;
    const auto listener = ListenInTrustedFolder(At(), "control", why);
    ASSERT_TRUE(listener) << why;
    struct stat status {};
    ASSERT_EQ(lstat((At("control")).c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0666u);
    EXPECT_EQ(status.st_uid, 0u);

    // Root itself.
    const int mine = ConnectTo(At("control"));
    ASSERT_GE(mine, 0);
    const int accepted = Accepted(listener.Get());
    auto peer = PeerOf(accepted, "users", why);
    ASSERT_TRUE(peer) << why;
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self);
    EXPECT_EQ(peer->uid, 0u);
    EXPECT_EQ(peer->user, "root");
    EXPECT_EQ(peer->pid, getpid());
    EXPECT_EQ(peer->program, std::string(self, static_cast<size_t>(length)));
    EXPECT_TRUE(peer->administrator);
    close(accepted);
    close(mine);

    // nobody, an administrator only as a member of the administrators' group.
    const struct {
        const char* name;
        std::vector<gid_t> groups;
        bool administrator;
    } cases[] = {
        {"nobody alone", {}, false},
        {"nobody in the group users", {kUsers}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int told[2];
        ASSERT_EQ(pipe(told), 0);
        const pid_t child = ConnectAsNobody(At("control"), c.groups, told[1]);
        close(told[1]);
        char connected = 0;
        ASSERT_EQ(read(told[0], &connected, 1), 1);
        close(told[0]);
        ASSERT_EQ(connected, 'y') << "nobody could not connect";
        const int fromNobody = Accepted(listener.Get());
        ASSERT_GE(fromNobody, 0);
        peer = PeerOf(fromNobody, "users", why);
        ASSERT_TRUE(peer) << why;
        EXPECT_EQ(peer->uid, kNobody);
        EXPECT_EQ(peer->user, "nobody");
        EXPECT_EQ(peer->pid, child);
        EXPECT_EQ(peer->program, std::string(self, static_cast<size_t>(length)));
        EXPECT_EQ(peer->administrator, c.administrator);
        close(fromNobody);
        int exitStatus = 0;
        ASSERT_EQ(waitpid(child, &exitStatus, 0), child);
        EXPECT_EQ(exitStatus, 0);
    }
}

TEST_F(UnixSocketTest, AnEarlierRunsSocketIsReplaced) {
    std::string why;
    {
        const auto earlier = ListenInTrustedFolder(At(), "events", why);
        ASSERT_TRUE(earlier) << why;
    }
    // Still there, unanswered: the next run takes the name over.
    const auto listener = ListenInTrustedFolder(At(), "events", why);
    ASSERT_TRUE(listener) << why;
    const int client = ConnectTo(At("events"));
    EXPECT_GE(client, 0);
    EXPECT_GE(Accepted(listener.Get()), 0);
    close(client);
}

TEST_F(UnixSocketTest, AFolderAnotherUserMayChangeIsRefusedWithItsSquatter) {
    // Anyone may write the folder: nobody gets to the name first.
    ASSERT_EQ(chmod(At().c_str(), 01777), 0);
    const pid_t squatter = fork();
    if (squatter == 0) {
        if (setgid(kNogroup) != 0 || setuid(kNobody) != 0) _exit(2);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, (At("control")).c_str(), sizeof address.sun_path - 1);
        _exit(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : 1);
    }
    int exitStatus = 0;
    ASSERT_EQ(waitpid(squatter, &exitStatus, 0), squatter);
    ASSERT_EQ(exitStatus, 0) << "nobody could not squat the name";

    std::string why;
    EXPECT_FALSE(ListenInTrustedFolder(At(), "control", why));
    EXPECT_EQ(why, "refused: the sockets' folder " + At() +
                       ": every user may write it; to mend it, chmod o-w " + At());
    struct stat status {};
    ASSERT_EQ(lstat((At("control")).c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, kNobody) << "the squatter's socket is left as it is";
}

}  // namespace
}  // namespace qvignition::service
