// Reading a file of which at most a limit is wanted: one byte beyond the limit
// tells that the file is longer, and nothing after that byte is asked for, so
// a file far beyond the limit costs no more than one just beyond it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>

namespace qvignition::tools {

// Reads into `text` (emptied first) through `readSome(buffer, most)`, which
// reads at most `most` bytes into `buffer` and returns how many (0 at the end)
// or nullopt when the read fails. At most limit + 1 bytes are asked for in all:
// `text` longer than `limit` means the source is longer. False when a read
// failed.
template <typename ReadSome>
bool ReadAtMost(size_t limit, std::string& text, ReadSome readSome) {
    text.clear();
    char chunk[65536];
    while (text.size() <= limit) {
        const size_t most = std::min(sizeof chunk, limit + 1 - text.size());
        const std::optional<size_t> got = readSome(chunk, most);
        if (!got) return false;
        if (*got == 0) return true;
        text.append(chunk, *got);
    }
    return true;
}

}  // namespace qvignition::tools
