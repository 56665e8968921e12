// The program that a command, run by /bin/sh -c, starts: its first word. A
// root service checks that file before it runs the command, so the word must
// name it for certain: an absolute path that the shell does not expand.
#pragma once

#include <string>

namespace qvignition::tools {

struct CommandProgram {
    std::string path;  // the first word with its quotes taken off
    std::string why;   // why it cannot be checked; empty when `path` is the program
};

CommandProgram ProgramOf(const std::string& commandLine);

}  // namespace qvignition::tools
