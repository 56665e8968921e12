// Paths, the process's executable and files on Linux. Paths are UTF-16 in the
// library's terms and UTF-8 bytes on the system.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/linux/file_reads.h"
#include "platform/platform.h"
#include "text/text_mode.h"

namespace qvignition::platform {

namespace {

struct FolderCloser {
    void operator()(DIR* folder) const { closedir(folder); }
};

// `path` without "." and empty parts, each ".." taking away the part before it.
std::string Normalised(const std::string& path) {
    std::vector<std::string> parts;
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string normalised;
    for (const std::string& part : parts) normalised += "/" + part;
    return normalised.empty() ? "/" : normalised;
}

}  // namespace

char16_t PathSeparator() {
    return u'/';
}

// /proc/self/exe resolves links, so a packaged program linked from /usr/bin
// gets its own folder in /usr/lib/qvignition.
bool ExecutablePath(std::u16string& path) {
    std::string target(PATH_MAX, '\0');
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", target.data(), target.size());
        if (length < 0) return false;
        if (static_cast<size_t>(length) < target.size()) {
            target.resize(static_cast<size_t>(length));
            break;
        }
        target.resize(target.size() * 2);
    }
    path = FromUtf8(target);
    return true;
}

bool ReadTextFile(const std::u16string& path, std::string& content) {
    std::string bytes;
    if (ReadWholeFile(ToUtf8(path), bytes, SIZE_MAX) != 0) return false;
    content = text::AsReadInTextMode(bytes);
    return true;
}

bool ListFolderFiles(const std::u16string& folder, std::vector<std::u16string>& names) {
    const std::unique_ptr<DIR, FolderCloser> listing(opendir(ToUtf8(folder).c_str()));
    if (!listing) return false;
    while (const dirent* entry = readdir(listing.get())) {
        struct stat status {};
        if (fstatat(dirfd(listing.get()), entry->d_name, &status, 0) == 0 &&
            !S_ISDIR(status.st_mode)) {
            names.push_back(FromUtf8(entry->d_name));
        }
    }
    std::sort(names.begin(), names.end());
    return true;
}

// The full form is the one /proc/self/exe gives a program started from the
// path: links resolved when it names something, else its parts normalised.
PathKind LookUpPath(const std::u16string& path, std::u16string& fullPath) {
    if (path.empty()) return PathKind::NotAPath;
    std::string full = ToUtf8(path);
    if (full.front() != '/') {
        std::string current(PATH_MAX, '\0');
        if (!getcwd(current.data(), current.size())) return PathKind::NotAPath;
        full = current.c_str() + ("/" + full);
    }
    full = Normalised(full);
    const std::unique_ptr<char, decltype(&free)> resolved(realpath(full.c_str(), nullptr), &free);
    if (resolved) full = resolved.get();
    fullPath = FromUtf8(full);
    struct stat status {};
    if (stat(full.c_str(), &status) != 0) return PathKind::Missing;
    return S_ISDIR(status.st_mode) ? PathKind::Folder : PathKind::File;
}

}  // namespace qvignition::platform
