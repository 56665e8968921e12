/*
 * Sorts what bars port reads into one reason and words it for the user. RefusalOf and RefusalText
 * judge only the facts handed to them, both taking the lockdown mode from LockdownMode.
 * HasRawIoCapability and ReadLockdownFile fetch two of those facts; the caller opens the device
 * and records its errno.
 */
#include "platform/linux/port_access.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/file_reads.h"
#include "platform/linux/system_paths.h"

namespace qvignition::platform {

std::string LockdownMode(const std::string& lockdownFile) {
    const size_t open = lockdownFile.find('[');
    // With no '[' the search starts at npos and finds nothing, so the test below covers both.
    // "none [integrity] confidentiality" has its brackets at 5 and 15, giving 9 characters from 6.
    const size_t close = lockdownFile.find(']', open);
    if (open == std::string::npos || close == std::string::npos) return std::string();
    return lockdownFile.substr(open + 1, close - open - 1);
}

PortRefusal RefusalOf(const PortAccessFacts& facts) {
    const std::string mode = LockdownMode(facts.lockdown);
    // An empty mode counts as no lockdown, so an unreadable file leaves the verdict to the open
    // and the capability.
    if (!mode.empty() && mode != "none") return PortRefusal::Lockdown;
    switch (facts.openError) {
        case 0:
            break;
        case ENOENT:
            return PortRefusal::DeviceMissing;
        case EACCES:
            return PortRefusal::Permission;
        case EPERM:
            return PortRefusal::Capability;
        default:
            return PortRefusal::Other;
    }
    // A successful open is not enough: without the capability the answer is still a refusal.
    return facts.rawIoCapability ? PortRefusal::None : PortRefusal::Capability;
}

std::string RefusalText(PortRefusal refusal, const PortAccessFacts& facts) {
    const std::string device = PortDevicePath();
    switch (refusal) {
        case PortRefusal::None:
            return std::string();
        case PortRefusal::Lockdown:
            return "the kernel is locked down (" + LockdownMode(facts.lockdown) +
                   ", as under Secure Boot) and refuses every read of " + device +
                   ", even to root: the inputs cannot be read while the lockdown lasts";
        case PortRefusal::DeviceMissing:
            return device + " does not exist: this kernel offers no I/O port access";
        case PortRefusal::Permission:
            return device +
                   " may not be opened by this user (it is root:kmem 0640): run the host as root";
        case PortRefusal::Capability:
            return "reading " + device +
                   " needs the capability CAP_SYS_RAWIO, which this process lacks: run the host "
                   "as root or give it the capability (setcap cap_sys_rawio+ep HOST)";
        case PortRefusal::Other:
            return device + " cannot be opened: " + std::strerror(facts.openError);
    }
    return std::string();
}

bool HasRawIoCapability() {
    // Version 3 splits the capability sets over two 32-bit elements, hence the array and the
    // index; pid 0 means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    return (data[CAP_TO_INDEX(CAP_SYS_RAWIO)].effective & CAP_TO_MASK(CAP_SYS_RAWIO)) != 0;
}

const char* PortDevicePath() {
    return linux_paths::kPortDevice;
}

std::string ReadLockdownFile() {
    std::string text;
    return ReadWholeFile(linux_paths::kLockdown, text, 4096) == 0 ? text : std::string();
}

}  // namespace qvignition::platform
