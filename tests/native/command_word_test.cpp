// The program that cmd.exe runs for a command line, which the service checks first.
#include "tools/contract/command_word.h"

#include <gtest/gtest.h>

namespace {

using qvignition::service::FirstWord;
using qvignition::service::IsShellBuiltin;

struct WordCase {
    const char* commandLine;
    const char* word;
};

class FirstWordTest : public ::testing::TestWithParam<WordCase> {};

TEST_P(FirstWordTest, IsWhatCmdRuns) {
    EXPECT_EQ(FirstWord(GetParam().commandLine), GetParam().word);
}

// A word ends at a space, a comma or one of the shell's signs >, & and |. Leading spaces and "@"
// are passed over. Quotes are dropped and keep the spaces inside them, and a quote left open takes
// the rest of the line. A blank line gives an empty word.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirstWordTest,
    ::testing::Values(WordCase{"C:\\Fleet\\save-trip.cmd --fast", "C:\\Fleet\\save-trip.cmd"},
                      WordCase{"\"C:\\Program Files\\qvignition\\save trip.cmd\" now",
                               "C:\\Program Files\\qvignition\\save trip.cmd"},
                      WordCase{"  @save.cmd", "save.cmd"}, WordCase{"save.cmd>out.txt", "save.cmd"},
                      WordCase{"save.cmd&&echo done", "save.cmd"},
                      WordCase{"tool.exe|more", "tool.exe"},
                      WordCase{"\"unterminated quote", "unterminated quote"},
                      WordCase{"echo,hello", "echo"}, WordCase{"   ", ""}, WordCase{"", ""}));

// Case does not matter, but an extension or a path makes the word a file's name. "shutdown" is a
// program of its own, and an empty word is no command.
TEST(ShellBuiltin, OnlyBareNamesOfCmdsOwnCommands) {
    EXPECT_TRUE(IsShellBuiltin("echo"));
    EXPECT_TRUE(IsShellBuiltin("EXIT"));
    EXPECT_FALSE(IsShellBuiltin("echo.exe"));
    EXPECT_FALSE(IsShellBuiltin(".\\del"));
    EXPECT_FALSE(IsShellBuiltin("shutdown"));
    EXPECT_FALSE(IsShellBuiltin(""));
}

}  // namespace
