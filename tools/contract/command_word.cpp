/*
 * Cuts the first word out of a command line and tells whether it names one of cmd.exe's own
 * commands. FirstWord returns the word without quotes, the form IsShellBuiltin compares. Neither
 * keeps state.
 */
#include "tools/contract/command_word.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace qvignition::service {

namespace {

// Entries stay in lower case, because IsShellBuiltin lowers the word before it compares.
constexpr const char* kBuiltins[] = {
    "assoc", "break", "call",  "cd",       "chdir",  "cls",    "color", "copy",     "date",
    "del",   "dir",   "echo",  "endlocal", "erase",  "exit",   "for",   "ftype",    "goto",
    "if",    "md",    "mkdir", "mklink",   "move",   "path",   "pause", "popd",     "prompt",
    "pushd", "rd",    "rem",   "ren",      "rename", "rmdir",  "set",   "setlocal", "shift",
    "start", "time",  "title", "type",     "ver",    "verify", "vol"};

bool EndsWord(char c) {
    return c == ' ' || c == '\t' || c == '&' || c == '|' || c == '<' || c == '>' || c == '(' ||
           c == ')' || c == ',' || c == ';' || c == '=';
}

}  // namespace

std::string FirstWord(const std::string& commandLine) {
    size_t at = 0;
    while (at < commandLine.size() &&
           (commandLine[at] == ' ' || commandLine[at] == '\t' || commandLine[at] == '@')) {
        ++at;
    }
    if (at < commandLine.size() && commandLine[at] == '"') {
        const size_t end = commandLine.find('"', at + 1);
        // With no closing quote the count is npos, so the rest of the line is taken. For "a b" in
        // quotes at 0 and 4, the count is 4 - 0 - 1 = 3.
        return commandLine.substr(at + 1, end == std::string::npos ? end : end - at - 1);
    }
    size_t end = at;
    while (end < commandLine.size() && !EndsWord(commandLine[end])) ++end;
    return commandLine.substr(at, end - at);
}

bool IsShellBuiltin(const std::string& word) {
    if (word.find_first_of("\\/:.") != std::string::npos) return false;
    std::string lower;
    // The lambda takes unsigned char because std::tolower is undefined for negative values.
    std::transform(word.begin(), word.end(), std::back_inserter(lower),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(std::begin(kBuiltins), std::end(kBuiltins), lower) != std::end(kBuiltins);
}

}  // namespace qvignition::service
