// Where the Linux backend finds the system. The build sets the root once, at
// build time: empty for the product, so the paths are the system's own, and a
// folder of the build tree for the tests' build, which lays out /sys, /var/lib,
// /dev/port and the installed library folder there. Nothing at run time moves
// them.
#pragma once

namespace qvignition::platform::linux_paths {

inline constexpr char kSmbiosEntries[] = QVIGNITION_SYSTEM_ROOT "/sys/firmware/dmi/entries";
inline constexpr char kLockdown[] = QVIGNITION_SYSTEM_ROOT "/sys/kernel/security/lockdown";
inline constexpr char kIdentityFolder[] = QVIGNITION_SYSTEM_ROOT "/var/lib/qvignition/identity";
inline constexpr char kPortDevice[] = QVIGNITION_SYSTEM_ROOT "/dev/port";
// The folder the library and its providers are installed in.
inline constexpr char kLibraryFolder[] = QVIGNITION_SYSTEM_ROOT QVIGNITION_LIBRARY_FOLDER;

}  // namespace qvignition::platform::linux_paths
