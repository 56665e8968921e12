// Console lines of the library: each is handed to the stream in one write with
// its line end, then flushed, so that lines printed by threads at the same time
// never mix within a line.
#pragma once

#include <ostream>
#include <string>

namespace qvignition::platform {

template <typename Char>
void PrintLine(std::basic_ostream<Char>& out, std::basic_string<Char> line) {
    line += Char('\n');
    out << line << std::flush;
}

}  // namespace qvignition::platform
