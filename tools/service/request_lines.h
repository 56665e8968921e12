// Request lines cut out of what a control connection sends, one at a time, as
// the control pipe and the control socket both read them: a line ends at "\n"
// (a "\r" before it is dropped); one longer than kControlLineLimit is refused
// whole, and no more of it is kept than the limit and a "\r", however long it is.
#pragma once

#include <string>
#include <string_view>

namespace qvignition::service {

class RequestLines {
  public:
    enum class Cut {
        Line,     // `line` holds the next line
        TooLong,  // a line too long was left out: refuse it
        More,     // all of `rest` is used and no line is whole yet
    };
    // Cuts the next line out of `rest`, what was read and not yet cut, and
    // moves `rest` past what it used; the part of a line kept from before
    // comes first.
    Cut Next(std::string_view& rest, std::string& line);

  private:
    std::string partial_;      // the line read so far
    bool discarding_ = false;  // the rest of a line too long to read
};

}  // namespace qvignition::service
