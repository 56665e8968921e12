// The desk simulator's system on Linux.
#include "sim/sim_system.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

namespace qvignition::sim {

namespace {

uint64_t Units(const timespec& time) {
    return static_cast<uint64_t>(time.tv_sec) * 10000000u +
           static_cast<uint64_t>(time.tv_nsec) / 100u;
}

}  // namespace

std::string DefaultStatePath() {
    Dl_info self{};
    if (dladdr(reinterpret_cast<const void*>(&DefaultStatePath), &self) == 0 || !self.dli_fname) {
        return std::string();
    }
    const std::string file = self.dli_fname;
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string()
                                      : file.substr(0, slash + 1) + "QvGeneralIo.state";
}

FileLook LookAt(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) == 0) {
        return {FileLook::Kind::Present, static_cast<uint64_t>(status.st_size),
                Units(status.st_ctim), Units(status.st_mtim)};
    }
    if (errno == ENOENT || errno == ENOTDIR) return {FileLook::Kind::Absent};
    return {};
}

uint64_t SystemTimeUnits() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return Units(now);
}

}  // namespace qvignition::sim

// The simulator names itself so, for the tools to tell it from a provider that
// touches the ports.
#include "platform/QvGeneralIo.h"
#include "sim/desk_simulator_description.h"

extern "C" QVGENERALIO_API const char QvGeneralIoDescription[];
extern "C" const char QvGeneralIoDescription[] = QVSIM_FILE_DESCRIPTION;
