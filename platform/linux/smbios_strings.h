// The strings of one SMBIOS type 12 (system configuration options) entry, as
// the kernel gives it in /sys/firmware/dmi/entries/12-N/raw: a header (type,
// length of the formatted area, handle), the string count, then the strings,
// each NUL-terminated, and one NUL more.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qvignition::platform {

// The entry's strings in table order; nothing when the bytes are no type 12
// entry or end before its strings do.
std::optional<std::vector<std::string>> ParseSmbiosOptions(const std::string& raw);

// Whether `name` is an entry folder of type 12 ("12-<instance>"), and its instance.
std::optional<unsigned long> SmbiosOptionsInstance(const std::string& name);

}  // namespace qvignition::platform
