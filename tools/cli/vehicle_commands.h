// The commands that read a vehicle PC (status, watch, identity, doctor), on
// every platform that has them, and what each platform's folder gives them:
// the words of their help, and the first step of doctor, the libraries the
// application loads (tools/cli/<platform>/commands.cpp).
#pragma once

#include <optional>
#include <string>

#include "tools/cli/command.h"
#include "tools/cli/doctor.h"

namespace qvignition::cli {

struct VehicleCommandTexts {
    const char* statusHelp;
    const char* noLibrary;  // exit code 1 of status and watch
    const char* watchHelp;
    const char* identityHelp;
    const char* doctorHelp;
    const char* doctorApplicationHelp;  // --app
};
const VehicleCommandTexts& PlatformTexts();

// The library and its general-I/O library loaded from the application's
// folder as the application loads them (this program's without --app).
LibraryCheck CheckLibraries(const std::optional<std::u16string>& application);

// Adds status, watch, identity and doctor, in that order.
void AddVehicleCommands(CLI::App& app, Commands& commands);

}  // namespace qvignition::cli
