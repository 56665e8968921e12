// qvignition-cli: checks profiles, and on Windows reads the inputs through
// qvignition.dll and walks the library's initialisation.
#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>
#include <string>

#include "tools/cli/check_profile.h"
#include "tools/cli/command.h"
#include "tools/cli/exit_codes.h"

namespace {

using namespace qvignition::cli;

// The value of an option given on the command line, else nothing.
std::optional<std::string> Given(const CLI::Option* option, const std::string& value) {
    return option->count() > 0 ? std::optional(value) : std::nullopt;
}

struct CheckProfileCommand : Command {
    std::string file;
    std::string board;
    std::string serial;
    bool strict = false;
    bool json = false;
    CLI::Option* boardOption;
    CLI::Option* serialOption;

    explicit CheckProfileCommand(CLI::App& app)
        : Command(app, "check-profile",
                  "Check a profile with the library's own rules. Without --board every board "
                  "entry and every serial section is checked. Warnings name what the library "
                  "accepts but cannot mean. Exit 0 when there is no fault, 1 on any fault (or "
                  "warning with --strict), 2 when the file cannot be read.") {
        command_->add_option("FILE", file, "the profile (a JSON file)")->required();
        boardOption = command_->add_option("--board", board, "only this board entry");
        serialOption = command_->add_option(
            "--serial", serial,
            "only the section the library takes for this serial text (SERIAL<serial>, else "
            "SERIAL0)");
        command_->add_flag("--strict", strict, "count warnings as faults");
        command_->add_flag("--json", json, "print one JSON document instead of text");
    }

    int Run() override {
        std::string text;
        if (!ReadProfileFile(file, text)) {
            std::cerr << "qvignition-cli: cannot open " << file << "\n";
            return kExitUsage;
        }
        const ProfileCheckOptions options{Given(boardOption, board), Given(serialOption, serial),
                                          strict};
        const ProfileCheck check = CheckProfile(text, file, options);
        if (json) {
            PrintProfileCheckJson(check, std::cout);
        } else {
            PrintProfileCheck(check, std::cout);
        }
        return check.Clean() ? kExitOk : kExitFailed;
    }
};

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Checks ignition profiles and, on a vehicle PC, the inputs that qvignition.dll "
        "reads.",
        "qvignition-cli"};
    app.set_version_flag("--version", QVIGNITION_VERSION);
    app.require_subcommand(1);
    Commands commands;
    commands.push_back(std::make_unique<CheckProfileCommand>(app));
    AddPlatformCommands(app, commands);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? kExitOk : kExitUsage;
    }
    for (const auto& command : commands) {
        if (command->Chosen()) return command->Run();
    }
    return kExitUsage;
}
