// The bytes a control connection sends, framed into request lines: each ends
// at "\n", a "\r" before it is dropped, and a line longer than
// kControlLineLimit is refused once, as soon as it is known to be too long,
// and not kept: no more is held than the longest line and a "\r" after it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qvignition::service {

class ControlLineFraming {
  public:
    struct Framed {
        enum class Kind { Line, TooLong };
        Kind kind = Kind::Line;
        std::string line;  // Line: the request line, without its "\n" and a "\r" before it
    };
    struct Taken {
        size_t bytes = 0;              // how many of the bytes given were taken, at least one
        std::optional<Framed> framed;  // what those bytes completed, if anything
    };

    // Takes bytes from the front of `received` (not empty) up to the end of the
    // first line in them, or all of them when none ends there.
    Taken Take(std::string_view received);

  private:
    std::string line_;         // the line read so far
    bool discarding_ = false;  // the rest of a line too long to read
};

}  // namespace qvignition::service
