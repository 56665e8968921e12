// Whole lines read from a descriptor, for the tests' clients and children.
#pragma once

#include <unistd.h>

#include <string>

namespace qvignition::testing_linux {

enum class LineRead { Line, Closed, Failed };

// The next line from `fd` into `line` (without its "\n"), `buffered` keeping
// what came after it. Closed: the other end closed before a whole line;
// Failed: a read failed (or gave up, where the descriptor has a bound).
inline LineRead ReadLineFrom(int fd, std::string& buffered, std::string& line) {
    for (;;) {
        const auto newline = buffered.find('\n');
        if (newline != std::string::npos) {
            line = buffered.substr(0, newline);
            buffered.erase(0, newline + 1);
            return LineRead::Line;
        }
        char chunk[4096];
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got <= 0) return got == 0 ? LineRead::Closed : LineRead::Failed;
        buffered.append(chunk, static_cast<size_t>(got));
    }
}

}  // namespace qvignition::testing_linux
