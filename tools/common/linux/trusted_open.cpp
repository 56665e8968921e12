#include "tools/common/linux/trusted_open.h"

#include <fcntl.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <vector>

namespace qvignition::tools {

namespace {

// As the kernel's own limit on links in one path.
constexpr int kMostLinks = 40;

std::string ProcPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

std::string Joined(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::deque<std::string> NamesOf(const std::string& path) {
    std::deque<std::string> names;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string name = path.substr(start, end - start);
        if (!name.empty() && name != ".") names.push_back(name);
        start = end + 1;
    }
    return names;
}

// One of the object's access lists (`attribute`); an empty list where it has
// none or its file system keeps none. nullopt, with `why`, when unreadable.
std::optional<std::vector<AccessListEntry>> AccessListOf(int fd, const char* attribute,
                                                         std::string& why) {
    const std::string path = ProcPath(fd);
    std::string bytes(256, '\0');
    for (;;) {
        const ssize_t size = getxattr(path.c_str(), attribute, bytes.data(), bytes.size());
        if (size >= 0) {
            bytes.resize(static_cast<size_t>(size));
            break;
        }
        if (errno == ENODATA || errno == ENOTSUP) return std::vector<AccessListEntry>{};
        if (errno != ERANGE) {
            why = std::string("its access list cannot be read: ") + std::strerror(errno);
            return std::nullopt;
        }
        const ssize_t needed = getxattr(path.c_str(), attribute, nullptr, 0);
        if (needed < 0) {
            why = std::string("its access list cannot be read: ") + std::strerror(errno);
            return std::nullopt;
        }
        bytes.assign(static_cast<size_t>(needed), '\0');
    }
    auto entries = ParseAccessList(bytes);
    if (!entries) why = "its access list is in a form this program does not know";
    return entries;
}

class Walk {
  public:
    Walk(const std::string& requested, const std::string& what, TrustRefusal& refusal,
         const PrincipalNames& names)
        : requested_(requested), what_(what), refusal_(refusal), names_(names) {}

    TrustedOpenOutcome Fail(TrustedOpenOutcome outcome, const std::string& path,
                            const std::string& why, const std::string& fix = "") {
        refusal_.object = path == requested_ ? what_ + " " + requested_
                                             : path + ", on the way to " + what_ + " " + requested_;
        refusal_.why = why;
        refusal_.path = path;
        refusal_.fix = fix;
        return outcome;
    }

    // Whether the open `fd` at `path` passes the rule; the refusal when not.
    std::optional<TrustedOpenOutcome> Check(int fd, const struct stat& status,
                                            const std::string& path) {
        Ownership ownership;
        ownership.owner = status.st_uid;
        ownership.group = status.st_gid;
        ownership.mode = status.st_mode;
        ownership.folder = S_ISDIR(status.st_mode);
        std::string why;
        auto access = AccessListOf(fd, "system.posix_acl_access", why);
        if (!access) return Fail(TrustedOpenOutcome::Unreadable, path, why);
        ownership.accessList = std::move(*access);
        if (ownership.folder) {
            auto defaults = AccessListOf(fd, "system.posix_acl_default", why);
            if (!defaults) return Fail(TrustedOpenOutcome::Unreadable, path, why);
            ownership.defaultList = std::move(*defaults);
        }
        const auto writers = WritersBesidesRoot(ownership);
        if (writers.empty()) return std::nullopt;
        return Fail(TrustedOpenOutcome::Refused, path, DescribeWriters(writers, names_),
                    FixFor(writers, path));
    }

  private:
    const std::string& requested_;
    const std::string& what_;
    TrustRefusal& refusal_;
    const PrincipalNames& names_;
};

// A folder on the way that passed, or the object itself once it has.
struct Passed {
    UniqueFd fd;
    struct stat status {};
    std::string path;
};

// `passed`, which must be a `kind`, opened with `flags` (see OpenTrusted).
TrustedOpenOutcome Finish(Passed passed, TrustedKind kind, int flags, Walk& walk,
                          TrustedObject& object) {
    const bool folder = S_ISDIR(passed.status.st_mode);
    if (kind == TrustedKind::File && !S_ISREG(passed.status.st_mode)) {
        return walk.Fail(TrustedOpenOutcome::Refused, passed.path,
                         folder ? "it is a folder, not a file" : "it is not a regular file");
    }
    if (kind == TrustedKind::Folder && !folder) {
        return walk.Fail(TrustedOpenOutcome::Refused, passed.path, "it is not a folder");
    }
    if ((flags & O_PATH) == 0) {
        // Reopened through the descriptor that was checked: the same object.
        UniqueFd opened(open(ProcPath(passed.fd.Get()).c_str(),
                             flags | O_CLOEXEC | (folder ? O_DIRECTORY : 0)));
        if (!opened) {
            return walk.Fail(TrustedOpenOutcome::Unreadable, passed.path,
                             std::string("it cannot be opened: ") + std::strerror(errno));
        }
        passed.fd = std::move(opened);
    }
    object.fd = std::move(passed.fd);
    object.status = passed.status;
    object.path = passed.path;
    return TrustedOpenOutcome::Held;
}

}  // namespace

TrustedOpenOutcome OpenTrusted(const std::string& path, TrustedKind kind, int flags,
                               const std::string& what, TrustedObject& object,
                               TrustRefusal& refusal, const PrincipalNames& names) {
    Walk walk(path, what, refusal, names);
    if (path.empty() || path[0] != '/') {
        return walk.Fail(TrustedOpenOutcome::Refused, path,
                         "it is not an absolute path (one that begins with /)");
    }
    std::vector<Passed> folders;
    Passed root{UniqueFd(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)), {}, "/"};
    if (!root.fd || fstat(root.fd.Get(), &root.status) != 0) {
        return walk.Fail(TrustedOpenOutcome::Unreadable, "/",
                         std::string("it cannot be looked at: ") + std::strerror(errno));
    }
    if (const auto refused = walk.Check(root.fd.Get(), root.status, "/")) return *refused;
    folders.push_back(std::move(root));

    std::deque<std::string> pending = NamesOf(path);
    int links = 0;
    while (!pending.empty()) {
        const std::string name = pending.front();
        pending.pop_front();
        if (name == "..") {
            if (folders.size() > 1) folders.pop_back();
            continue;
        }
        Passed next{UniqueFd(openat(folders.back().fd.Get(), name.c_str(),
                                    O_PATH | O_NOFOLLOW | O_CLOEXEC)),
                    {},
                    Joined(folders.back().path, name)};
        if (!next.fd) {
            return errno == ENOENT
                       ? walk.Fail(TrustedOpenOutcome::Missing, next.path, "it is not there")
                       : walk.Fail(TrustedOpenOutcome::Unreadable, next.path,
                                   std::string("it cannot be opened: ") + std::strerror(errno));
        }
        if (fstat(next.fd.Get(), &next.status) != 0) {
            return walk.Fail(TrustedOpenOutcome::Unreadable, next.path,
                             std::string("it cannot be looked at: ") + std::strerror(errno));
        }
        if (S_ISLNK(next.status.st_mode)) {
            // The link lies in the folder that passed last; its target is walked from there.
            if (++links > kMostLinks) {
                return walk.Fail(TrustedOpenOutcome::Unreadable, next.path,
                                 "it leads through more than 40 symbolic links");
            }
            std::string target(static_cast<size_t>(next.status.st_size) + 1, '\0');
            const ssize_t size = readlinkat(next.fd.Get(), "", target.data(), target.size());
            if (size <= 0 || static_cast<size_t>(size) >= target.size()) {
                return walk.Fail(TrustedOpenOutcome::Unreadable, next.path,
                                 "the symbolic link cannot be read");
            }
            target.resize(static_cast<size_t>(size));
            if (target[0] == '/') folders.resize(1);
            const auto names = NamesOf(target);
            pending.insert(pending.begin(), names.begin(), names.end());
            continue;
        }
        if (const auto refused = walk.Check(next.fd.Get(), next.status, next.path)) {
            return *refused;
        }
        if (S_ISDIR(next.status.st_mode)) {
            folders.push_back(std::move(next));
        } else if (pending.empty()) {
            return Finish(std::move(next), kind, flags, walk, object);
        } else {
            return walk.Fail(TrustedOpenOutcome::Refused, next.path, "it is not a folder");
        }
    }
    // The path ends in a folder.
    return Finish(std::move(folders.back()), kind, flags, walk, object);
}

}  // namespace qvignition::tools
