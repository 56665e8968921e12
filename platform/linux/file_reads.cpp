/*
 * Reads a file in chunks until its end or a byte limit, reporting failure as an errno.
 */
#include "platform/linux/file_reads.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/unique_fd.h"

namespace qvignition::platform {

int ReadWholeFile(const std::string& path, std::string& content, size_t limit) {
    const UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return errno;
    content.clear();
    char chunk[65536];
    while (content.size() < limit) {
        const ssize_t got = read(file.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) break;
        content.append(chunk, static_cast<size_t>(got));
    }
    // The last chunk may overshoot: with a limit of 100000, two full chunks make 131072 bytes, cut
    // back here.
    if (content.size() > limit) content.resize(limit);
    return 0;
}

}  // namespace qvignition::platform
