/*
 * Starts a program with fork and execve, joined to the test by two pipes, and ends it again. The
 * constructor keeps the parent's ends of the pipes, lines are then read from one of them, and the
 * child is waited for either after its input is closed or, killed, in the destructor. A descriptor
 * or pid of -1 means there is none, which keeps anything from being closed or waited for twice.
 */
#include "tests/linux_service/child_process.h"

#include <fcntl.h>

#include <utility>

#include "tests/linux_service/line_reading.h"

extern char** environ;

namespace qvignition::testing_linux {

ChildProcess::ChildProcess(const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment) {
    int toChild[2];
    int fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0) return;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return;
    }
    // Both arrays are built before the fork, so the child has nothing to allocate. They only point
    // into the caller's strings, which outlive the constructor's use of them.
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** variable = environ; *variable; ++variable) envp.push_back(*variable);
    for (const auto& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        // The copies made by dup2 lack O_CLOEXEC, so they alone survive execve while the pipes'
        // original ends close.
        dup2(toChild[0], STDIN_FILENO);
        dup2(fromChild[1], STDOUT_FILENO);
        execve(argv[0], argv.data(), envp.data());
        // Reached only when execve fails; _exit leaves the test's exit handlers and buffered
        // output alone.
        _exit(127);
    }
    // While the parent held the child's writing end, it would see no end of the output.
    close(toChild[0]);
    close(fromChild[1]);
    input_ = toChild[1];
    output_ = fromChild[0];
}

ChildProcess::~ChildProcess() {
    if (input_ >= 0) close(input_);
    if (output_ >= 0) close(output_);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::string ChildProcess::ReadLine() {
    std::string line;
    return ReadLineFrom(output_, buffered_, line) == LineRead::Line ? line : "";
}

int ChildProcess::CloseInputAndWait() {
    // The exchanges leave -1 behind, so the destructor neither closes a reused descriptor nor
    // kills a reused pid.
    close(std::exchange(input_, -1));
    int status = 0;
    const pid_t ended = waitpid(std::exchange(pid_, -1), &status, 0);
    return ended > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qvignition::testing_linux
