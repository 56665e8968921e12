// Whether this process may read the I/O ports through /dev/port, and if not,
// which of the three things that stop it does: the device file's permission
// (root:kmem 0640), the capability CAP_SYS_RAWIO that every read needs, or the
// kernel's lockdown (as under Secure Boot), which refuses the reads to anyone.
// The port provider refuses its open with this text; doctor and the CLI say it.
#pragma once

#include <string>

namespace qvignition::platform {

enum class PortRefusal { None, Lockdown, DeviceMissing, Permission, Capability, Other };

// What the three sources say, each read on its own.
struct PortAccessFacts {
    std::string lockdown;  // /sys/kernel/security/lockdown, empty when unreadable
    int openError = 0;     // errno of opening /dev/port for reading, 0 when it opened
    bool rawIoCapability = false;
};

// What stops the reads: the lockdown first (nothing else helps), then the
// open's error, then the capability.
PortRefusal RefusalOf(const PortAccessFacts& facts);
// What the refusal means and what to do, in one sentence; empty for None.
std::string RefusalText(PortRefusal refusal, const PortAccessFacts& facts);

// The lockdown mode in force: the bracketed word of the lockdown file ("none",
// "integrity", "confidentiality"); empty when the file is missing or unreadable.
std::string LockdownMode(const std::string& lockdownFile);
// Whether CAP_SYS_RAWIO is in this thread's effective set.
bool HasRawIoCapability();

// The port device and the lockdown file of this build.
const char* PortDevicePath();
std::string ReadLockdownFile();

}  // namespace qvignition::platform
