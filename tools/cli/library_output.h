// qvignition.dll, and the board query of the identity command, print their
// console lines on the C runtime's standard output, the same file descriptor as
// the tool's own text. While such a call runs, that descriptor is pointed at
// standard error, so standard output carries only what the tool itself prints.
// The descriptor belongs to the whole process: only for a program in which no
// other thread writes. doctor needs none of it: the walk keeps the lines.
#pragma once

namespace qvignition::cli {

class LibraryOutputToStandardError {
  public:
    LibraryOutputToStandardError();
    ~LibraryOutputToStandardError();
    LibraryOutputToStandardError(const LibraryOutputToStandardError&) = delete;
    LibraryOutputToStandardError& operator=(const LibraryOutputToStandardError&) = delete;

  private:
    int savedOutput_;  // a duplicate of the standard output; -1 when none could be made
};

}  // namespace qvignition::cli
