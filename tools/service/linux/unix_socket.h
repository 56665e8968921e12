// The service's Unix stream sockets: made in a folder that only root may
// change (so no one else can have put anything at their names, nor replace
// them), open to every local user (mode 0666), and who is at the other end of
// a connection, as the kernel tells it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/common/linux/unique_fd.h"

namespace qvignition::service {

// Listens at `name` in `folder` (an absolute path that must pass the root-only
// rule), mode 0666, replacing what is left there by an earlier run. An empty
// descriptor, with `why`, when the folder is refused or the socket cannot be made.
tools::UniqueFd ListenInTrustedFolder(const std::string& folder, const std::string& name,
                                      std::string& why);

// The process at the other end of a connection.
struct SocketPeer {
    uid_t uid = 0;
    pid_t pid = 0;
    std::string user;     // the user's name; "uid N" without one
    std::string program;  // its executable, from /proc; "" once the process has ended
    // root, or a member of the administrators' group (its primary group or one
    // of the groups it had when it connected)
    bool administrator = false;
};

// Who is at the other end of the connected socket `fd` (SO_PEERCRED and
// SO_PEERGROUPS, the program from /proc/PID/exe); `administrators` names the
// group whose members count as administrators. nullopt, with `why`, when the
// kernel cannot tell.
std::optional<SocketPeer> PeerOf(int fd, const std::string& administrators, std::string& why);

}  // namespace qvignition::service
