// Files and folders opened for a root service only once checked, on the very
// descriptor then used: the path is walked from "/" one name at a time
// (openat with O_PATH and O_NOFOLLOW, then fstat and the access lists), every
// folder on the way and the object itself held to the root-only rule. A
// symbolic link is followed only where it lies in a folder that passed, and its
// target is walked and checked the same way (Debian's merged /usr makes /bin
// and /usr/bin/sh links). Checked objects stay as they were: only root may
// change them, and the descriptor keeps the very object that was checked.
#pragma once

#include <sys/stat.h>

#include <string>

#include "tools/common/linux/root_only_rule.h"
#include "tools/common/linux/unique_fd.h"

namespace qvignition::tools {

enum class TrustedKind { File, Folder };

// An object that someone besides root may change, or that is not what it must be.
struct TrustRefusal {
    std::string object;  // what and where: "the configuration /etc/q.json", "the folder /etc
                         // above the configuration /etc/q.json"
    std::string why;     // who may change it, or what is wrong with it
    std::string path;    // the file, folder or link at fault
    std::string fix;     // the commands that mend it, where there are such
    // "refused: <object>: <why>".
    std::string Text() const { return "refused: " + object + ": " + why; }
    // "; to mend it, <fix>"; nothing without a fix.
    std::string Mend() const { return fix.empty() ? "" : "; to mend it, " + fix; }
};

struct TrustedObject {
    UniqueFd fd;
    struct stat status {};
    std::string path;  // where it is, with the links on the way followed
};

enum class TrustedOpenOutcome {
    Held,        // `object` holds it
    Missing,     // it, or a folder on its way, is not there; `refusal.why` says which
    Refused,     // `refusal` says who else may change what, and the fix
    Unreadable,  // `refusal.why` says why it cannot be opened or looked at
};

// Opens the absolute `path`, which must be a `kind`, with `flags` (O_RDONLY to
// read it, O_PATH to run it or only look; O_DIRECTORY is added for a folder),
// once it and every folder on its way pass the rule. `what` names it in a
// refusal ("the configuration").
TrustedOpenOutcome OpenTrusted(const std::string& path, TrustedKind kind, int flags,
                               const std::string& what, TrustedObject& object,
                               TrustRefusal& refusal, const PrincipalNames& names = {});

}  // namespace qvignition::tools
