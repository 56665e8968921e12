/*
 * Picks the first word out of a shell command and accepts it only as a literal absolute path.
 * ProgramOf scans once from the left: Blank and Operator end the word, quotes are taken off, and
 * Expands marks characters the shell would rewrite. A refusal returns an empty path with the
 * reason in `why`, a success the reverse. The file system is not consulted, so the path may name
 * nothing.
 */
#include "tools/common/linux/command_program.h"

#include <cstring>

namespace qvignition::tools {

namespace {

bool Blank(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}
// Ends an unquoted word.
bool Operator(char c) {
    return std::strchr(";&|<>()", c) != nullptr;
}
// Makes the shell expand the word, so that what it runs is known only then.
bool Expands(char c) {
    return std::strchr("$`\\*?[~{", c) != nullptr;
}

}  // namespace

CommandProgram ProgramOf(const std::string& commandLine) {
    size_t at = 0;
    while (at < commandLine.size() && Blank(commandLine[at])) ++at;
    if (at == commandLine.size()) return {"", "the command is empty"};
    const size_t start = at;
    std::string word;
    // Only noted during the scan; the refusal waits until the word is complete, so that the
    // message can quote all of it.
    bool expands = false;
    while (at < commandLine.size() && !Blank(commandLine[at]) && !Operator(commandLine[at])) {
        const char c = commandLine[at];
        // A quoted part joins the word even with blanks or operators in it: '/opt/my tool/run' -x
        // gives /opt/my tool/run. An escaped \" also ends the part here, but the backslash before
        // it sets `expands`, so such a word is refused either way.
        if (c == '\'' || c == '"') {
            const size_t end = commandLine.find(c, at + 1);
            if (end == std::string::npos) {
                // Positions in the message count from 1, hence the + 1.
                return {"", "the quote at character " + std::to_string(at + 1) +
                                " of the command is not closed"};
            }
            const std::string quoted = commandLine.substr(at + 1, end - at - 1);
            // Inside double quotes the shell still expands $, ` and \.
            if (c == '"' && quoted.find_first_of("$`\\") != std::string::npos) expands = true;
            word += quoted;
            at = end + 1;
            continue;
        }
        if (Expands(c)) expands = true;
        // Only an = before any slash is taken for an assignment: A=1 /bin/x is refused with
        // "A=...", while /opt/a=b/run passes.
        if (c == '=' && word.find('/') == std::string::npos) {
            return {"", "the command begins with a variable's assignment (" +
                            commandLine.substr(start, at - start + 1) +
                            "...): its first word must be the program it runs"};
        }
        word += c;
        ++at;
    }
    const std::string written = commandLine.substr(start, at - start);
    // Tests the text as written, not `word`: an empty pair of quotes leaves `word` empty too, but
    // is no operator and falls through to the path check.
    if (written.empty()) {
        return {"", "the command begins with the shell's operator " +
                        std::string(1, commandLine[start]) + ", not with a program"};
    }
    if (expands) {
        return {"", "the first word " + written +
                        " is expanded by the shell, so what it runs cannot be checked; write the "
                        "program's full path as it is"};
    }
    // For an empty word, word[0] is the terminating null character, so it is refused here as well.
    // The hint uses the last path component: for bin/ls, and for ls where rfind gives npos and
    // npos + 1 is 0, it reads /usr/bin/ls.
    if (word[0] != '/') {
        return {"", "the first word " + written +
                        " is not an absolute path; write the program's full path, such as "
                        "/usr/bin/" +
                        word.substr(word.rfind('/') + 1)};
    }
    return {word, ""};
}

}  // namespace qvignition::tools
