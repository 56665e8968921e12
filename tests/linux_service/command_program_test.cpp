// The program a command run by /bin/sh -c starts, as the service must check it.
#include "tools/common/linux/command_program.h"

#include <gtest/gtest.h>

namespace qvignition::tools {
namespace {

// In these cases exactly one of path and why is filled. The word ends at a blank, ';' or '>'
// outside quotes, and quoted pieces that touch are joined: "/opt/fleet" followed by '
// tools'/report gives /opt/fleet tools/report. An '=' makes an assignment in PATH=/tmp but not in
// /usr/bin/env=x, which begins with a path.
TEST(CommandProgram, TheFirstWordIsTheProgramOnlyWhenItIsACertainAbsolutePath) {
    const struct {
        const char* command;
        const char* path;
        // The reason is compared word for word. For a relative word it suggests the last part of
        // the name under /usr/bin, so ./flush gives /usr/bin/flush. A '$' counts as expanded
        // within double quotes too, and the word is then quoted with its quotes.
        const char* why;
    } cases[] = {
        {"/usr/bin/sync", "/usr/bin/sync", ""},
        {"  \t/usr/local/bin/flush-logs --all; echo done", "/usr/local/bin/flush-logs", ""},
        {"/usr/bin/logger>/dev/null", "/usr/bin/logger", ""},
        {"'/opt/fleet tools/report' now", "/opt/fleet tools/report", ""},
        {"\"/opt/fleet\"' tools'/report", "/opt/fleet tools/report", ""},
        {"/usr/bin/env=x", "/usr/bin/env=x", ""},
        {"sync", "",
         "the first word sync is not an absolute path; write the program's full "
         "path, such as /usr/bin/sync"},
        {"./flush", "",
         "the first word ./flush is not an absolute path; write the program's "
         "full path, such as /usr/bin/flush"},
        {"$HOME/bin/flush", "",
         "the first word $HOME/bin/flush is expanded by the shell, so what it runs cannot be "
         "checked; write the program's full path as it is"},
        {"\"/opt/$WHO/flush\"", "",
         "the first word \"/opt/$WHO/flush\" is expanded by the shell, so what it runs cannot be "
         "checked; write the program's full path as it is"},
        {"/usr/bin/fl*", "",
         "the first word /usr/bin/fl* is expanded by the shell, so what it runs cannot be "
         "checked; write the program's full path as it is"},
        {"PATH=/tmp sync", "",
         "the command begins with a variable's assignment (PATH=...): its first word must be the "
         "program it runs"},
        {"'/usr/bin/sync", "", "the quote at character 1 of the command is not closed"},
        {"(/usr/bin/sync)", "",
         "the command begins with the shell's operator (, not with a "
         "program"},
        {"   ", "", "the command is empty"},
    };
    // The command itself labels a failure, since the cases have no names.
    for (const auto& c : cases) {
        const auto program = ProgramOf(c.command);
        EXPECT_EQ(program.path, c.path) << c.command;
        EXPECT_EQ(program.why, c.why) << c.command;
    }
}

}  // namespace
}  // namespace qvignition::tools
