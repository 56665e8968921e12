// Runs a part of a test as the user nobody, who may not read root's 0400 and
// 0640 files and has no capabilities, in a child process.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace qvignition::testing_linux {

struct NobodysRun {
    int exitCode = -1;
    std::string written;  // what it wrote to `out` (standard error when asked)
};

// `part` gets the descriptor to write to and returns the child's exit code.
template <typename Part>
NobodysRun RunAsNobody(Part part, bool standardError = false) {
    NobodysRun run;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return run;
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        if (standardError) dup2(pipeEnds[1], STDERR_FILENO);
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(125);
        _exit(part(pipeEnds[1]));
    }
    close(pipeEnds[1]);
    char chunk[512];
    for (ssize_t got; (got = read(pipeEnds[0], chunk, sizeof chunk)) > 0;) {
        run.written.append(chunk, static_cast<size_t>(got));
    }
    close(pipeEnds[0]);
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    }
    return run;
}

}  // namespace qvignition::testing_linux
