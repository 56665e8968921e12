// A subcommand of qvignition-cli: it adds itself and its options to the tool
// when it is made, and runs when the command line names it.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

namespace qvignition::cli {

// An exit code a command can return, and what it means there.
struct ExitCode {
    int code;
    std::string meaning;
};

// What exit code 2 means for every command.
inline constexpr char kBadArguments[] = "bad arguments";

// The last line of a command's help: "Exit codes: 0 success; 1 ...; 2 bad
// arguments." `besides`: what follows the numbered codes, for a command that
// also passes on another program's exit code.
inline std::string ExitCodesFooter(const std::vector<ExitCode>& codes,
                                   const std::string& besides = "") {
    std::string list;
    for (const ExitCode& exitCode : codes) {
        list += (list.empty() ? "" : "; ") + std::to_string(exitCode.code) + " " + exitCode.meaning;
    }
    return "Exit codes: " + list + (besides.empty() ? "" : "; " + besides) + ".";
}

class Command {
  public:
    // A subcommand inherits the footer of its parent: each sets its own.
    Command(CLI::App& app, const std::string& name, const std::string& description,
            const std::vector<ExitCode>& exitCodes, const std::string& besides = "")
        : command_(app.add_subcommand(name, description)) {
        command_->footer(ExitCodesFooter(exitCodes, besides));
    }
    virtual ~Command() = default;
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    // True once the command line named this command.
    bool Chosen() const { return static_cast<bool>(*command_); }
    // Returns the tool's exit code.
    virtual int Run() = 0;

  protected:
    CLI::App* command_;
};

using Commands = std::vector<std::unique_ptr<Command>>;

// Readies the process before anything else runs; first in main. Each platform's
// folder defines it: on Windows, DLLs loaded by their bare name come from the
// system folder only.
void PrepareProcess();

// The exit codes of the whole tool on this platform, as the footer of the
// tool's help. Each platform's folder defines it.
std::string ToolExitCodesFooter();

// Adds the commands that this platform's build holds besides check-profile,
// in the order the help lists them. Each platform's folder defines it.
void AddPlatformCommands(CLI::App& app, Commands& commands);

// The file version of the qvignition.dll beside this program, "1.0.0.0", or
// "not found"; for --version. Each platform's folder defines it.
std::string LibraryVersionText();

}  // namespace qvignition::cli
