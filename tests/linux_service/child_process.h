// A program run by a test, with pipes to its standard input and output; ended
// (killed) and waited for when the test lets go of it.
#pragma once

#include <grp.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace qvignition::testing_linux {

class ChildProcess {
  public:
    // Runs `arguments` (the first a path) with `environment` added to the test's own.
    ChildProcess(const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment = {});
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t Pid() const { return pid_; }
    // The next line it writes, without its newline; "" once its output ended
    // before a whole line.
    std::string ReadLine();
    // Closes its standard input, then waits for it to end: its exit status, or
    // -1 when a signal ended it.
    int CloseInputAndWait();

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string buffered_;
};

// Runs `part` in a child process as the user nobody and returns what it
// wrote to the descriptor it is given; exit status 0 or the text "failed to
// become nobody".
template <typename Part>
std::string WrittenAsNobody(Part part) {
    int ends[2];
    if (pipe(ends) != 0) return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
            (void)!write(ends[1], "failed to become nobody", 23);
            _exit(1);
        }
        part(ends[1]);
        _exit(0);
    }
    close(ends[1]);
    std::string written;
    char chunk[512];
    for (ssize_t got; (got = read(ends[0], chunk, sizeof chunk)) > 0;) {
        written.append(chunk, static_cast<size_t>(got));
    }
    close(ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return written;
}

}  // namespace qvignition::testing_linux
