// The board identity: the system-configuration name and the serial character,
// read from the platform's identity cache or derived from the board strings.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "console/console_lines.h"

namespace qvignition {

constexpr size_t kBoardNameBufferSize = 100;
constexpr size_t kBoardSerialBufferSize = 10;

// Where ReadBoardIdentity found the identity.
enum class IdentitySource {
    Registry,     // read from the cache; the board query did not run
    Derived,      // derived from the board strings (and written to the cache if possible)
    Unavailable,  // not cached and the board query returned no strings: both buffers empty
};

// Fills the caller's zero-filled buffers (100 and 10 bytes) with NUL-terminated
// text. Reads the registry cache and, when the name cannot be read from it,
// derives the identity from the board query and writes it to the cache. When the
// query returns no strings, both buffers stay empty and nothing is written, so
// the next call queries again. `boardStrings`, when given, receives what the
// board query returned (empty when it did not run); the console lines of a
// failed step of the query go to `lines`. Exhausted memory in the board query
// passes through as an exception.
IdentitySource ReadBoardIdentity(char* name, char* serial,
                                 std::vector<std::string>* boardStrings = nullptr,
                                 console::LineSink& lines = console::Console());

}  // namespace qvignition
