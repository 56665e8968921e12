/*
 * Makes a listening Unix socket and tells who has connected to one. The listening half opens the
 * checked folder once and does every later step on the name through that descriptor, so a changed
 * path cannot redirect them. The other half asks the kernel about a connected descriptor, then
 * looks up names in the user and group databases. Both fail with an empty result and a text in
 * `why`.
 */
#include "tools/service/linux/unix_socket.h"

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/common/linux/trusted_open.h"

namespace qvignition::service {

namespace {

// As many connections wait for accept() as the kernel allows.
constexpr int kBacklog = SOMAXCONN;

// Must run before another call can change errno.
std::string SystemText() {
    return std::strerror(errno);
}

}  // namespace

tools::UniqueFd ListenInTrustedFolder(const std::string& folder, const std::string& name,
                                      std::string& why) {
    tools::TrustedObject opened;
    tools::TrustRefusal refusal;
    const auto outcome = tools::OpenTrusted(folder, tools::TrustedKind::Folder, O_PATH,
                                            "the sockets' folder", opened, refusal);
    if (outcome != tools::TrustedOpenOutcome::Held) {
        why = refusal.Text() + refusal.Mend();
        return {};
    }
    // Only root could have put anything at the name: what is there is an earlier run's.
    if (unlinkat(opened.fd.Get(), name.c_str(), 0) != 0 && errno != ENOENT) {
        why = "the old socket " + opened.path + "/" + name + " cannot be removed: " + SystemText();
        return {};
    }
    // Bound through the checked folder's descriptor, not its path again.
    const std::string at = "/proc/self/fd/" + std::to_string(opened.fd.Get()) + "/" + name;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero needs a byte too: Linux gives sun_path 108, so 107 characters fit. The
    // folder's own length does not count: descriptor 5 and name "control" give
    // "/proc/self/fd/5/control".
    if (at.size() >= sizeof address.sun_path) {
        why = "the socket's name " + name + " is too long";
        return {};
    }
    std::memcpy(address.sun_path, at.c_str(), at.size() + 1);
    tools::UniqueFd socketFd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const std::string where = opened.path + "/" + name;
    // Evaluation stops at the first failure, so errno is that call's. The mode is set after bind()
    // has created the name under the umask, and before listen(), until which connections are
    // refused.
    if (!socketFd ||
        bind(socketFd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        fchmodat(opened.fd.Get(), name.c_str(), 0666, 0) != 0 ||
        listen(socketFd.Get(), kBacklog) != 0) {
        why = "the socket " + where + " cannot be made: " + SystemText();
        return {};
    }
    return socketFd;
}

std::optional<SocketPeer> PeerOf(int fd, const std::string& administrators, std::string& why) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        why = "the kernel does not tell who connected: " + SystemText();
        return std::nullopt;
    }
    SocketPeer peer;
    peer.uid = credentials.uid;
    peer.pid = credentials.pid;
    const passwd* user = getpwuid(credentials.uid);
    peer.user = user ? user->pw_name : "uid " + std::to_string(credentials.uid);

    char program[PATH_MAX];
    const std::string exe = "/proc/" + std::to_string(credentials.pid) + "/exe";
    // readlink() adds no terminating zero, so the returned length bounds the text; -1 leaves
    // `program` empty.
    const ssize_t length = readlink(exe.c_str(), program, sizeof program - 1);
    if (length > 0) peer.program.assign(program, static_cast<size_t>(length));

    std::vector<gid_t> groups(NGROUPS_MAX);
    socklen_t groupsSize = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    // The size is in bytes both ways: three groups give 12, which the resize turns into 3. On
    // failure only the primary group is left to compare.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &groupsSize) != 0) {
        groupsSize = 0;
    }
    groups.resize(groupsSize / sizeof(gid_t));
    groups.push_back(credentials.gid);
    const group* administratorsGroup = getgrnam(administrators.c_str());
    // An unknown group name gives null, and then only uid 0 counts.
    peer.administrator =
        credentials.uid == 0 ||
        (administratorsGroup &&
         std::find(groups.begin(), groups.end(), administratorsGroup->gr_gid) != groups.end());
    return peer;
}

}  // namespace qvignition::service
