/*
 * Finds and loads the provider library, trying the executable's folder before the installed one.
 * Each place turned down is added to `candidates` with its reason, and the first library that
 * loads and exports all three functions is returned. The object owns the library handle, so its
 * function pointers are valid only while it lives.
 */
#include "platform/linux/general_io_provider.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/system_paths.h"
#include "platform/linux/unique_fd.h"

namespace qvignition::platform {

namespace {

// Owned by root and writable by its owner alone.
bool OnlyRootMayChange(int fd) {
    struct stat status {};
    // 022 covers the write bits of group and others: mode 0644 passes, 0664 leaves 020 and fails.
    return fstat(fd, &status) == 0 && status.st_uid == 0 && (status.st_mode & 022) == 0;
}

// Why a provider beside the executable of a secure process is not taken; empty
// when it may be.
std::string SecureRefusal(const std::string& folder, const std::string& fileName) {
    const UniqueFd opened(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!opened) return std::string("its folder cannot be opened: ") + std::strerror(errno);
    // Opened relative to the folder's descriptor, so the file comes from the very folder that is
    // checked. O_NOFOLLOW makes a symbolic link fail here, and the error text becomes the refusal.
    const UniqueFd file(openat(opened.get(), fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file) return std::strerror(errno);
    if (!OnlyRootMayChange(opened.get()) || !OnlyRootMayChange(file.get())) {
        return "this program runs with raised rights (AT_SECURE), and the file or its folder is "
               "not owned by root or may be changed by others";
    }
    return std::string();
}

bool Exists(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

}  // namespace

GeneralIoProvider::GeneralIoProvider(void* handle, std::string path)
    : handle_(handle), path_(std::move(path)) {}

GeneralIoProvider::~GeneralIoProvider() {
    dlclose(handle_);
}

std::unique_ptr<GeneralIoProvider> GeneralIoProvider::Load(
    const std::string& executableFolder, std::vector<ProviderCandidate>& candidates) {
    const std::string beside = executableFolder + "/" + kProviderFileName;
    const std::string installed =
        std::string(linux_paths::kLibraryFolder) + "/" + kProviderFileName;
    std::vector<std::string> paths;
    if (Exists(beside)) {
        const std::string refusal =
            getauxval(AT_SECURE) != 0 ? SecureRefusal(executableFolder, kProviderFileName) : "";
        if (refusal.empty()) {
            paths.push_back(beside);
        } else {
            // A refusal is not final: the installed library is still tried.
            candidates.push_back({beside, refusal});
        }
    } else {
        candidates.push_back({beside, "no such file"});
    }
    paths.push_back(installed);
    for (const std::string& path : paths) {
        if (!Exists(path)) {
            candidates.push_back({path, "no such file"});
            continue;
        }
        // RTLD_NOW makes a library with unresolved functions fail here, where it can be listed,
        // rather than at a later call.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            candidates.push_back({path, dlerror()});
            continue;
        }
        // Owns the handle before the lookups, so that leaving through `continue` closes the
        // library again.
        std::unique_ptr<GeneralIoProvider> provider(new GeneralIoProvider(handle, path));
        provider->open_ = reinterpret_cast<OpenFunction>(dlsym(handle, "QvGeneralIoOpen"));
        provider->read_ = reinterpret_cast<ReadFunction>(dlsym(handle, "QvGetGeneralIoVal"));
        provider->close_ = reinterpret_cast<CloseFunction>(dlsym(handle, "QvGeneralIoClose"));
        if (!provider->open_ || !provider->read_ || !provider->close_) {
            candidates.push_back(
                {path,
                 "it does not export QvGeneralIoOpen, QvGetGeneralIoVal and QvGeneralIoClose"});
            continue;
        }
        candidates.push_back({path, ""});
        return provider;
    }
    return nullptr;
}

std::string GeneralIoProvider::Description() const {
    // The symbol is the character array itself, so its address is already the text.
    const auto* description = static_cast<const char*>(dlsym(handle_, kProviderDescriptionSymbol));
    return description ? description : "";
}

}  // namespace qvignition::platform
