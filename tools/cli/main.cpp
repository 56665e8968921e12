// qvignition-cli: checks profiles, and on Windows reads the inputs through
// qvignition.dll and walks the library's initialisation.
#include <CLI/CLI.hpp>
#include <cmath>
#include <iostream>
#include <optional>
#include <string>

#include "tools/cli/check_profile.h"
#include "tools/cli/exit_codes.h"

#ifdef _WIN32
#include "tools/cli/doctor.h"
#include "tools/cli/identity_command.h"
#include "tools/cli/inputs.h"
#include "tools/cli/windows/service_command.h"
#endif

namespace {

using namespace qvignition::cli;

// The value of an option given on the command line, else nothing.
std::optional<std::string> Given(const CLI::Option* option, const std::string& value) {
    return option->count() > 0 ? std::optional(value) : std::nullopt;
}

struct CheckProfileCommand {
    CLI::App* command;
    std::string file;
    std::string board;
    std::string serial;
    CLI::Option* boardOption;
    CLI::Option* serialOption;

    explicit CheckProfileCommand(CLI::App& app)
        : command(app.add_subcommand(
              "check-profile",
              "Check a profile with the library's own rules. Without --board every board entry "
              "and every serial section is checked. Exit 0 when clean, 1 on any fault.")) {
        command->add_option("FILE", file, "the profile (a JSON file)")->required();
        boardOption = command->add_option("--board", board, "only this board entry");
        serialOption = command->add_option(
            "--serial", serial,
            "only the section the library takes for this serial text (SERIAL<serial>, else "
            "SERIAL0)");
    }

    int Run() const {
        std::string text;
        if (!ReadProfileFile(file, text)) {
            std::cerr << "qvignition-cli: cannot open " << file << "\n";
            return kExitUsage;
        }
        const ProfileCheckOptions options{Given(boardOption, board), Given(serialOption, serial)};
        return CheckProfileText(text, options, std::cout) == 0 ? kExitOk : kExitFailed;
    }
};

#ifdef _WIN32
// Seconds for watch, at most one year: the watch counts in nanoseconds, and a
// larger value would overflow there. NaN and infinity fail here too.
constexpr int kMaxSeconds = 366 * 24 * 3600;
CLI::Validator UpToOneYear() {
    return CLI::Validator(
        [](const std::string& text) {
            double seconds = 0;
            const bool fits = CLI::detail::lexical_cast(text, seconds) && std::isfinite(seconds) &&
                              seconds >= 0 && seconds <= kMaxSeconds;
            return fits ? std::string()
                        : "must be a number of seconds from 0 to " + std::to_string(kMaxSeconds) +
                              " (one year), not " + text;
        },
        "SECONDS 0.." + std::to_string(kMaxSeconds));
}

struct WatchCommand {
    CLI::App* command;
    WatchOptions options;
    double offDelay = 0;
    double duration = 0;
    CLI::Option* offDelayOption;
    CLI::Option* durationOption;

    explicit WatchCommand(CLI::App& app)
        : command(app.add_subcommand(
              "watch",
              "Poll every input and print one timestamped line per change. Ctrl+C ends it.")) {
        command
            ->add_option("--interval", options.intervalMilliseconds,
                         "milliseconds between two polls")
            ->capture_default_str()
            ->check(CLI::Range(1, 3600000));
        offDelayOption = command->add_option(
            "--off-delay", offDelay,
            "seconds every input must stay off before the --on-off command runs (at most one "
            "year)");
        offDelayOption->check(UpToOneYear());
        CLI::Option* onOff = command->add_option(
            "--on-off", options.onOffCommand,
            "command run once when the vehicle is switched off; armed again when an input "
            "comes back on");
        offDelayOption->needs(onOff);
        onOff->needs(offDelayOption);
        durationOption = command->add_option(
            "--duration", duration, "seconds after which the watch ends (at most one year)");
        durationOption->check(UpToOneYear());
    }

    int Run() {
        if (offDelayOption->count() > 0) options.offDelaySeconds = offDelay;
        if (durationOption->count() > 0) options.durationSeconds = duration;
        return RunWatch(options, std::cout);
    }
};

struct DoctorCommand {
    CLI::App* command;
    std::string application;
    CLI::Option* applicationOption;

    explicit DoctorCommand(CLI::App& app)
        : command(app.add_subcommand(
              "doctor",
              "Walk the library's initialisation step by step and tell at which step it fails "
              "and why (the cause of \"Library initializes fail!\").")) {
        applicationOption = command->add_option(
            "--app", application,
            "the application's executable (an existing file), beside which the profile folder "
            "lies (default: this program)");
    }

    int Run() const {
        DoctorOptions options;
        if (applicationOption->count() > 0) {
            std::string error;
            options.application = ApplicationPath(application, error);
            if (!options.application) {
                std::cerr << "qvignition-cli: --app " << application << ": " << error << "\n";
                return kExitUsage;
            }
        }
        return RunDoctor(options, std::cout) ? kExitOk : kExitFailed;
    }
};
#endif

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Checks ignition profiles and, on a vehicle PC, the inputs that qvignition.dll "
        "reads.",
        "qvignition-cli"};
    app.set_version_flag("--version", QVIGNITION_VERSION);
    app.require_subcommand(1);
    CheckProfileCommand checkProfile(app);
#ifdef _WIN32
    CLI::App* status = app.add_subcommand(
        "status", "Print the number of inputs and each one's state, read through the DLL.");
    WatchCommand watch(app);
    CLI::App* identity = app.add_subcommand(
        "identity",
        "Print the board identity, where it came from, the board strings and the registry cache.");
    DoctorCommand doctor(app);
    const ServiceCommand service(app);
#endif

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? kExitOk : kExitUsage;
    }

    if (*checkProfile.command) return checkProfile.Run();
#ifdef _WIN32
    if (*status) return RunStatus(std::cout);
    if (*watch.command) return watch.Run();
    if (*identity) return RunIdentity(std::cout) ? kExitOk : kExitFailed;
    if (*doctor.command) return doctor.Run();
    if (service.Chosen()) return service.Run();
#endif
    return kExitUsage;
}
