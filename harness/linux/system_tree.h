// The system tree of the tests' build: the folder the Linux backend takes for
// /, laid out by the tests as a vehicle PC's /sys, /var/lib and /dev/port
// would be. The Linux tests, and nothing else, set up their host here.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qvignition::harness {

// The tree's root, as the build set it.
std::string SystemRoot();
// The tree emptied: no SMBIOS entries, no identity cache, no port device.
void ClearSystemTree();
// Writes `bytes` to the file at `path` below the root (its folders made), with `mode`.
void WriteSystemFile(const std::string& path, const std::string& bytes, mode_t mode = 0644);
void MakeSystemFolder(const std::string& path, mode_t mode = 0755);

// The raw bytes of an SMBIOS type 12 entry holding `strings`, as the kernel gives them.
std::string SmbiosOptionsEntry(const std::vector<std::string>& strings);
// Entry folder 12-<instance> with its raw file.
void PlaceSmbiosEntry(unsigned instance, const std::string& raw, mode_t mode = 0400);

// The general-I/O provider at `file` copied into the installed library folder
// (replacing one a process has loaded leaves that one as it was).
void PlaceProvider(const std::string& file);

inline constexpr char kIdentityFolder[] = "/var/lib/qvignition/identity";
// A value of the identity cache (SystemConfiguration, SerialNumber) stored
// as `bytes`, the cache folder made.
void PlaceIdentityValue(const std::string& file, const std::string& bytes);

}  // namespace qvignition::harness
