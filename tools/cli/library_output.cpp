#include "tools/cli/library_output.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace qvignition::cli {

namespace {

// What was written so far leaves through the descriptor it was meant for.
void FlushEverything() {
    std::cout.flush();
    std::wcout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
}

}  // namespace

LibraryOutputToStandardError::LibraryOutputToStandardError() {
    FlushEverything();
    savedOutput_ = dup(fileno(stdout));
    if (savedOutput_ >= 0) dup2(fileno(stderr), fileno(stdout));
}

LibraryOutputToStandardError::~LibraryOutputToStandardError() {
    FlushEverything();
    if (savedOutput_ < 0) return;
    dup2(savedOutput_, fileno(stdout));
    close(savedOutput_);
}

}  // namespace qvignition::cli
