/*
 * Finds the shared library, loads it and takes its functions by name.
 * LoadQvignitionBesideExecutable gets the folder from ExecutableFolder and hands it to Load, which
 * tries the paths of Candidates in order and keeps the first that loads with all functions
 * present. LibraryFileVersion goes through the same candidates but loads nothing. Failures come
 * back as text in `failure`, which Load sets only when no candidate was usable.
 */
#include "tools/common/linux/qvignition_library.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/linux/system_paths.h"
#include "platform/paths.h"
#include "platform/platform.h"

namespace qvignition::tools {

namespace {

// Where the library is looked for: beside the executable, then installed.
std::vector<std::string> Candidates(const std::string& folder) {
    return {folder + "/" + kLibraryFileName,
            std::string(platform::linux_paths::kLibraryFolder) + "/" + kLibraryFileName};
}

// stat follows links, so a link whose target is gone counts as missing.
bool Exists(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

template <typename Function>
Function Take(void* handle, const char* name) {
    // dlsym gives null for a name that is not exported; Load checks each pointer before use.
    return reinterpret_cast<Function>(dlsym(handle, name));
}

}  // namespace

std::unique_ptr<QvignitionLibrary> QvignitionLibrary::Load(const std::string& folder,
                                                           std::string& failure) {
    // Collects one reason per rejected path, joined by "; ", so the final message explains both
    // places and not just the last.
    std::string tried;
    for (const std::string& path : Candidates(folder)) {
        if (!Exists(path)) {
            tried += (tried.empty() ? "" : "; ") + path + ": no such file";
            continue;
        }
        // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the
        // load and not a later call. RTLD_LOCAL keeps its symbols from resolving those of
        // libraries loaded afterwards.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            tried += (tried.empty() ? "" : "; ") + path + ": " + dlerror();
            continue;
        }
        const QvignitionFunctions functions{
            Take<qvignition_open_fn>(handle, "qvignition_open"),
            Take<qvignition_GetIgnitionCount_fn>(handle, "GetIgnitionCount"),
            Take<qvignition_GetIgnitionData_fn>(handle, "GetIgnitionData"),
            Take<qvignition_close_fn>(handle, "qvignition_close"),
            Take<qvignition_get_output_signal_fn>(handle, "qvignition_get_output_signal")};
        if (!functions.open || !functions.getIgnitionCount || !functions.getIgnitionData ||
            !functions.close || !functions.getOutputSignal) {
            // Only a rejected library is closed. For an accepted one the handle is dropped without
            // dlclose, which is what keeps it loaded.
            dlclose(handle);
            tried += (tried.empty() ? "" : "; ") + path + ": not all five functions are exported";
            continue;
        }
        // The constructor is private, so std::make_unique could not call it.
        return std::unique_ptr<QvignitionLibrary>(new QvignitionLibrary(functions, path));
    }
    failure = std::string(kLibraryFileName) + " cannot be loaded (" + tried +
              "): install the qvignition package, or put the library beside the program";
    return nullptr;
}

std::string ExecutableFolder() {
    std::u16string executable;
    if (!platform::ExecutablePath(executable)) return std::string();
    return platform::ToUtf8(platform::FolderOfPath(executable));
}

std::string LibraryFileVersion(const std::string& folder) {
    for (const std::string& path : Candidates(folder)) {
        // realpath returns a malloc buffer when given null, hence free as the deleter. It follows
        // the links to the real file, whose name carries the full version.
        const std::unique_ptr<char, decltype(&free)> file(realpath(path.c_str(), nullptr), &free);
        if (!file) continue;
        const std::string name =
            platform::ToUtf8(platform::FileNameOfPath(platform::FromUtf8(file.get())));
        // In libqvignition.so.1.0.0 ".so." starts at 13, so the version begins at 17: "1.0.0". A
        // plain file libqvignition.so.1 that is no link gives "1".
        const size_t suffix = name.find(".so.");
        return suffix == std::string::npos ? "without version in its name"
                                           : name.substr(suffix + 4);
    }
    return "not found";
}

std::unique_ptr<LoadedQvignition> LoadQvignitionBesideExecutable(std::string& failure) {
    const std::string folder = ExecutableFolder();
    // An empty folder must stop here: Candidates would turn it into /libqvignition.so.1, a file in
    // the root directory.
    if (folder.empty()) {
        failure = "the folder of the running executable cannot be had from /proc/self/exe";
        return nullptr;
    }
    return QvignitionLibrary::Load(folder, failure);
}

}  // namespace qvignition::tools
