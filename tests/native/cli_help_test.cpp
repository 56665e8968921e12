// The native tool's help: the tool's and each command's end with the exit
// codes that command can return, and only those.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Help {
    int exitCode = -1;
    std::string output;
};

// qvignition-cli with `arguments` (one shell word each), its standard output.
Help RunTool(const std::string& arguments) {
    Help help;
    FILE* pipe =
        popen((std::string(QV_CLI_PROGRAM) + " " + arguments + " 2>/dev/null").c_str(), "r");
    if (!pipe) return help;
    std::array<char, 4096> buffer;
    for (size_t read; (read = fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
        help.output.append(buffer.data(), read);
    }
    const int status = pclose(pipe);
    help.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return help;
}

// The entries of the help's last line, "Exit codes: 0 ...; 1 ...; 2 ....";
// nothing when the help ends otherwise.
std::vector<std::string> ExitCodesOfHelp(const std::string& help) {
    const std::string heading = "\nExit codes: ";
    const size_t start = help.rfind(heading);
    if (start == std::string::npos || help.size() < 2 || help.substr(help.size() - 2) != ".\n") {
        return {};
    }
    const size_t begin = start + heading.size();
    std::istringstream list(help.substr(begin, help.size() - 2 - begin));
    std::vector<std::string> entries;
    for (std::string entry; std::getline(list, entry, ';');) {
        entries.push_back(entry.substr(entry.rfind(' ', 0) == 0 ? 1 : 0));
    }
    return entries;
}

// Each row names the beginning of every entry, in order.
TEST(CliHelpTest, EachHelpEndsWithItsOwnExitCodes) {
    const std::vector<std::string> tool = {"0 success", "1 a fault found", "2 bad arguments"};
    const std::vector<std::string> checkProfile = {"0 no fault", "1 a fault (with --strict",
                                                   "2 bad arguments, or the file"};
    const struct {
        std::string arguments;
        std::vector<std::string> entries;
    } cases[] = {
        {"--help", tool},
        {"help", tool},
        {"check-profile --help", checkProfile},
        {"help check-profile", checkProfile},
        {"help --help", {"0 success", "2 no such command"}},
    };
    for (const auto& [arguments, entries] : cases) {
        const Help help = RunTool(arguments);
        EXPECT_EQ(help.exitCode, 0) << arguments;
        const std::vector<std::string> listed = ExitCodesOfHelp(help.output);
        EXPECT_EQ(listed.size(), entries.size()) << arguments << "\n" << help.output;
        for (size_t at = 0; at < std::min(listed.size(), entries.size()); ++at) {
            EXPECT_EQ(listed[at].rfind(entries[at], 0), 0u) << arguments << ": " << listed[at];
        }
    }
}

}  // namespace
