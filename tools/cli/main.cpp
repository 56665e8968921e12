// qvignition-cli: checks profiles, and on Windows reads the inputs through
// qvignition.dll and walks the library's initialisation.
#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tools/cli/check_profile.h"
#include "tools/cli/command.h"
#include "tools/cli/exit_codes.h"
#include "tools/cli/report.h"

namespace {

using namespace qvignition::cli;

constexpr char kToolName[] = "qvignition-cli";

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
                  "accepts but cannot mean. Needs neither DLL.",
                  {{kExitOk, "no fault"},
                   {kExitFailed, "a fault (with --strict, a warning too)"},
                   {kExitUsage, "bad arguments, or the file cannot be read"}}) {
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
            std::cerr << kToolName << ": cannot open " << file << "\n";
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

// "check-profile, status, ...": the commands under `parent`, in the order the help lists them.
std::string CommandList(const CLI::App& parent) {
    std::string list;
    for (const CLI::App* command : parent.get_subcommands({})) {
        list += (list.empty() ? "" : ", ") + command->get_name();
    }
    return list;
}

// The command of that name under `parent` (the tool, or a command such as
// service), or null after saying on standard error that there is none.
const CLI::App* FindCommand(const CLI::App& parent, const std::string& name) {
    for (const CLI::App* command : parent.get_subcommands({})) {
        if (command->get_name() == name) return command;
    }
    const std::string where =
        parent.get_parent() ? "a " + parent.get_name() + " command" : "a command";
    std::cerr << kToolName << ": '" << name << "' is not " << where
              << ". Commands: " << CommandList(parent) << "\n";
    return nullptr;
}

// False after saying so when the first words name no command, or no
// subcommand of a command that has them.
bool NamesCommands(const CLI::App& app, const std::vector<std::string>& arguments) {
    const CLI::App* parent = &app;
    for (const std::string& argument : arguments) {
        if (argument.rfind("-", 0) == 0 || parent->get_subcommands({}).empty()) break;
        parent = FindCommand(*parent, argument);
        if (!parent) return false;
    }
    return true;
}

// The help of the tool, or of one of its commands.
std::string HelpOf(const CLI::App& app, const CLI::App* command) {
    if (!command) {
        return app.get_formatter()->make_help(&app, kToolName, CLI::AppFormatMode::Normal);
    }
    return command->get_formatter()->make_help(
        command, std::string(kToolName) + " " + command->get_name(), CLI::AppFormatMode::Normal);
}

struct HelpCommand : Command {
    const CLI::App& app;
    std::string topic;

    explicit HelpCommand(CLI::App& tool)
        : Command(tool, "help", "Describe the tool, or the command named.",
                  {{kExitOk, "success"}, {kExitUsage, "no such command, or bad arguments"}}),
          app(tool) {
        command_->add_option("COMMAND", topic, "the command to describe");
    }

    int Run() override {
        const CLI::App* command = nullptr;
        if (!topic.empty() && !(command = FindCommand(app, topic))) return kExitUsage;
        std::cout << HelpOf(app, command);
        return kExitOk;
    }
};

}  // namespace

int main(int argc, char** argv) {
    PrepareProcess();
    const std::string library = Names().library;
    CLI::App app{"Checks ignition profiles and, on a vehicle PC, the inputs that " + library +
                     " reads. " + library +
                     " is loaded from this program's folder when a command needs it: help, "
                     "--version, check-profile and identity need neither it nor " +
                     Names().generalIo + ".",
                 kToolName};
    app.footer(ToolExitCodesFooter());
    // A path that begins with / is a path, not a Windows-style option.
    app.allow_windows_style_options(false);
    // One command at most, so that "help watch" names watch instead of running it.
    app.require_subcommand(0, 1);
    app.set_version_flag("--version", [] {
        return std::string(kToolName) + " " + QVIGNITION_VERSION + " (" + Names().library + " " +
               LibraryVersionText() + ")";
    });
    Commands commands;
    commands.push_back(std::make_unique<CheckProfileCommand>(app));
    AddPlatformCommands(app, commands);
    commands.push_back(std::make_unique<HelpCommand>(app));

    std::vector<std::string> arguments(argv + 1, argv + argc);
    // Windows' "/?" asks for help as --help does, after any command's name;
    // after "--" the words are another program's.
    for (std::string& argument : arguments) {
        if (argument == "--") break;
        if (argument == "/?") argument = "--help";
    }
    if (arguments.empty()) {
        std::cerr << kToolName << ": a command is needed. Commands: " << CommandList(app) << " (\""
                  << kToolName << " help\" describes them)\n";
        return kExitUsage;
    }
    if (!NamesCommands(app, arguments)) return kExitUsage;

    try {
        // CLI11 takes the arguments last first.
        app.parse(std::vector<std::string>(arguments.rbegin(), arguments.rend()));
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? kExitOk : kExitUsage;
    }
    for (const auto& command : commands) {
        if (command->Chosen()) return command->Run();
    }
    return kExitUsage;
}
