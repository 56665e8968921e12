// A subcommand of qvignition-cli: it adds itself and its options to the tool
// when it is made, and runs when the command line names it.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

namespace qvignition::cli {

class Command {
  public:
    Command(CLI::App& app, const std::string& name, const std::string& description)
        : command_(app.add_subcommand(name, description)) {}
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

// Adds the commands that this platform's build holds besides check-profile,
// in the order the help lists them. Each platform's folder defines it.
void AddPlatformCommands(CLI::App& app, Commands& commands);

// The file version of the qvignition.dll beside this program, "1.0.0.0", or
// "not found"; for --version. Each platform's folder defines it.
std::string LibraryVersionText();

}  // namespace qvignition::cli
