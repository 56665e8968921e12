// The commands that read a vehicle PC, on every platform that has them:
// status and watch through the library's exports, identity and doctor with the
// library's own code. What differs by platform is in tools/cli/vehicle_commands.h.
#include "tools/cli/vehicle_commands.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>

#include "tools/cli/exit_codes.h"
#include "tools/cli/identity_command.h"
#include "tools/cli/inputs.h"

namespace qvignition::cli {

namespace {

constexpr char kJsonHelp[] = "print one JSON document instead of text";

// CLI11 writes the flag straight into `options` while it parses, so the object must stay at the
// same address until Run has been called. The same holds for the other commands here.
struct StatusCommand : Command {
    StatusOptions options;

    explicit StatusCommand(CLI::App& app)
        : Command(app, "status", PlatformTexts().statusHelp,
                  {{kExitOk, "every input was read"},
                   {kExitFailed, PlatformTexts().noLibrary},
                   {kExitUsage, kBadArguments},
                   {kExitReadFailed, "an input could not be read"}}) {
        command_->add_flag("--json", options.json, kJsonHelp);
    }

    int Run() override { return RunStatus(options, std::cout); }
};

// Decimal digits and, when a fraction is allowed, at most one point: "2",
// "0.5". No sign, exponent or hexadecimal, which the conversions would take.
bool IsDecimalNumber(const std::string& text, bool fraction) {
    // Counting digits turns away empty text and a lone point, while "5." and ".5" pass. "1.2.3"
    // fails on its second point.
    size_t digits = 0;
    size_t points = 0;
    for (const char character : text) {
        if (character >= '0' && character <= '9') {
            ++digits;
        } else if (character == '.' && fraction) {
            ++points;
        } else {
            return false;
        }
    }
    return digits > 0 && points <= 1;
}

// Seconds for watch, at most one year: the watch counts in nanoseconds, and a
// larger value would overflow there.
constexpr int kMaxSeconds = 366 * 24 * 3600;
// A CLI11 validator returns an empty string to accept the text and a message to refuse it. The
// last argument is the range shown in the help.
CLI::Validator DecimalSeconds() {
    return CLI::Validator(
        [](const std::string& text) {
            // The form is tested first because strtod would also take "1e3", "-1", "0x10" or
            // "inf".
            if (!IsDecimalNumber(text, true)) {
                return "must be a decimal number of seconds (such as 2 or 0.5), not " + text;
            }
            // The limit works out at 31622400 seconds and is itself allowed, as is 0. A run of
            // digits too long for a double becomes infinity and is refused here too.
            return std::strtod(text.c_str(), nullptr) <= kMaxSeconds
                       ? std::string()
                       : "must be at most " + std::to_string(kMaxSeconds) +
                             " seconds (one year), not " + text;
        },
        "SECONDS 0.." + std::to_string(kMaxSeconds));
}

// Milliseconds between polls: a whole number, taken as decimal (the
// conversion reads a leading 0 as octal, so leading zeros are dropped here).
constexpr int kMaxIntervalMilliseconds = 3600000;
// Takes its text by reference and rewrites it, so it has to be attached with transform, which
// passes the changed text on to the conversion; check would not.
CLI::Validator WholeMilliseconds() {
    return CLI::Validator(
        [](std::string& text) {
            if (!IsDecimalNumber(text, false)) {
                return "must be a whole number of milliseconds, not " + text;
            }
            // Kept so that the message shows what the user typed, not the shortened text.
            const std::string given = text;
            // "007" becomes "7". For "000" the search finds nothing, and the limit of size - 1
            // leaves one "0", which the range test then refuses. The digit test above ensures the
            // text is not empty, so size - 1 cannot wrap.
            text.erase(0, std::min(text.find_first_not_of('0'), text.size() - 1));
            // The length test must stay first: it lets at most seven digits reach stol, which
            // would throw on a number too large for a long. 3600001 passes the length test and
            // fails the last one.
            const bool fits = text.size() <= std::to_string(kMaxIntervalMilliseconds).size() &&
                              std::stol(text) >= 1 && std::stol(text) <= kMaxIntervalMilliseconds;
            return fits ? std::string()
                        : "must be from 1 to " + std::to_string(kMaxIntervalMilliseconds) +
                              " milliseconds, not " + given;
        },
        "MS 1.." + std::to_string(kMaxIntervalMilliseconds));
}

// The two times are parsed into plain doubles and copied into the options by Run only if given,
// because RunWatch treats a missing value differently from 0.
struct WatchCommand : Command {
    WatchOptions options;
    double offDelay = 0;
    double duration = 0;
    CLI::Option* offDelayOption;
    CLI::Option* durationOption;

    explicit WatchCommand(CLI::App& app)
        : Command(app, "watch", PlatformTexts().watchHelp,
                  {{kExitOk, "the watch ended with every input read at its last poll"},
                   {kExitFailed, PlatformTexts().noLibrary},
                   {kExitUsage, kBadArguments},
                   {kExitReadFailed, "the last poll could not read every input"}}) {
        // The default shown in the help is the value WatchOptions starts with, so changing it
        // there changes the help as well.
        command_
            ->add_option("--interval", options.intervalMilliseconds,
                         "milliseconds between two polls")
            ->capture_default_str()
            ->transform(WholeMilliseconds());
        offDelayOption = command_->add_option(
            "--off-delay", offDelay,
            "seconds every input must stay off before the --on-off command runs (at most one "
            "year)");
        offDelayOption->check(DecimalSeconds());
        CLI::Option* onOff = command_->add_option(
            "--on-off", options.onOffCommand,
            "command run once when the vehicle is switched off; armed again when an input "
            "comes back on");
        // Each option needs the other: a delay without a command, or a command without a delay, is
        // a parse error and the watch never starts.
        offDelayOption->needs(onOff);
        onOff->needs(offDelayOption);
        durationOption = command_->add_option(
            "--duration", duration, "seconds after which the watch ends (at most one year)");
        durationOption->check(DecimalSeconds());
        command_->add_flag("--json", options.json,
                           "print one JSON object per line (JSON Lines) instead of text lines");
    }

    int Run() override {
        // The count, not the value, decides: "--duration 0" ends the watch after its first poll,
        // while no --duration lets it run until it is stopped.
        if (offDelayOption->count() > 0) options.offDelaySeconds = offDelay;
        if (durationOption->count() > 0) options.durationSeconds = duration;
        return RunWatch(options, std::cout);
    }
};

struct IdentityCommand : Command {
    IdentityOptions options;

    explicit IdentityCommand(CLI::App& app)
        : Command(app, "identity", PlatformTexts().identityHelp,
                  {{kExitOk, "an identity"},
                   {kExitFailed, "no identity"},
                   {kExitUsage, kBadArguments}}) {
        command_->add_flag("--json", options.json, kJsonHelp);
    }

    int Run() override { return RunIdentity(options, std::cout) ? kExitOk : kExitFailed; }
};

// Unlike the other commands here, it builds its options in Run, since the application path must be
// resolved and the libraries checked first.
struct DoctorCommand : Command {
    std::string application;
    bool json = false;
    CLI::Option* applicationOption;

    explicit DoctorCommand(CLI::App& app)
        : Command(app, "doctor", PlatformTexts().doctorHelp,
                  {{kExitOk, "initialisation would succeed"},
                   {kExitFailed, "a step fails"},
                   {kExitUsage, "bad arguments, or --app names no executable"}}) {
        applicationOption =
            command_->add_option("--app", application, PlatformTexts().doctorApplicationHelp);
        command_->add_flag("--json", json, kJsonHelp);
    }

    int Run() override {
        DoctorOptions options;
        if (applicationOption->count() > 0) {
            std::string error;
            // An empty result means that the text names no usable executable. The command then
            // stops with a usage error before a library is loaded. Without --app the path stays
            // empty, which stands for this program's own folder.
            options.application = ApplicationPath(application, error);
            if (!options.application) {
                std::cerr << "qvignition-cli: --app " << application << ": " << error << "\n";
                return kExitUsage;
            }
        }
        // Must follow the path step, because the application decides which folder the libraries
        // come from.
        options.libraries = CheckLibraries(options.application);
        options.json = json;
        return RunDoctor(options, std::cout) ? kExitOk : kExitFailed;
    }
};

}  // namespace

// `commands` owns the objects that CLI11 writes parsed values into, so it must outlive the parse.
// Each constructor also registers its command with `app`, so the order here is the order in the
// help.
void AddVehicleCommands(CLI::App& app, Commands& commands) {
    commands.push_back(std::make_unique<StatusCommand>(app));
    commands.push_back(std::make_unique<WatchCommand>(app));
    commands.push_back(std::make_unique<IdentityCommand>(app));
    commands.push_back(std::make_unique<DoctorCommand>(app));
}

}  // namespace qvignition::cli
