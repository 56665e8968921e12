// Whole files read by path, for the backend's own reads.
#pragma once

#include <cstddef>
#include <string>

namespace qvignition::platform {

// Reads at most `limit` bytes of the file at `path` into `content`. Returns 0,
// or the errno of the open or the read that failed.
int ReadWholeFile(const std::string& path, std::string& content, size_t limit = 1u << 20);

}  // namespace qvignition::platform
