// The library prints its console lines on the C runtime's standard output, the
// same file descriptor as the tool's own text. While a call into the library
// runs, that descriptor is pointed at standard error, so standard output
// carries only what the tool itself prints.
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
