// The program a command line runs, as cmd.exe reads its first word: the
// service checks that file before it lets cmd.exe run it as LocalSystem.
#pragma once

#include <string>

namespace qvignition::service {

// The first word of `commandLine` as cmd.exe takes it: after blanks and "@",
// the text inside the first pair of quotes, or up to a blank or one of
// & | < > ( ) , ; =. "" when there is none.
std::string FirstWord(const std::string& commandLine);

// Whether cmd.exe runs `word` itself (echo, exit, del, ...) instead of a file:
// a command name without a folder or an extension that is one of its own.
bool IsShellBuiltin(const std::string& word);

}  // namespace qvignition::service
