// What the Windows tool adds to the commands that read a vehicle PC: their
// words, the DLLs that doctor checks first, and the service's commands.
#include <string>

#include "profile/profile_location.h"
#include "tools/cli/command.h"
#include "tools/cli/exit_codes.h"
#include "tools/cli/vehicle_commands.h"
#include "tools/cli/windows/service_command.h"
#include "tools/common/windows/desk_simulator.h"
#include "tools/common/windows/qvignition_library.h"
#include "tools/common/windows/system_library.h"
#include "tools/common/windows/windows_text.h"

namespace qvignition::cli {

namespace {

// A line of its own under the libraries when QvGeneralIo.dll is the desk simulator.
std::string DeskSimulatorNote(const std::wstring& generalIo) {
    // An empty path is tested first, so that the simulator check is made only on a known file. The
    // empty string returned for "no note" lets CheckLibraries append the result without a test of
    // its own.
    if (generalIo.empty() || !tools::IsDeskSimulator(generalIo)) return std::string();
    return "\n   QvGeneralIo.dll is the desk simulator, which touches no hardware: never ship "
           "it to a vehicle";
}

}  // namespace

// The texts are matched to the fields of VehicleCommandTexts by position alone, so a new or moved
// field needs its string at the same place here. The object is built on the first call and lives
// until the program ends, which keeps the returned reference valid.
const VehicleCommandTexts& PlatformTexts() {
    static const VehicleCommandTexts texts{
        "Print the number of inputs and each one's state, read through the DLL.",
        "the DLL cannot be loaded or the library cannot be initialised",
        "Poll every input and print one timestamped line per change. The --on-off command runs "
        "through cmd /c in a process of its own while polling goes on. Ctrl+C ends the watch.",
        "Print the board identity, where it came from, the board strings and the registry cache "
        "as stored, with what the library makes of each value.",
        "Walk the library's initialisation step by step, from loading the DLLs, and tell at "
        "which step it fails and why (the cause of \"Library initializes fail!\").",
        "the application's executable (an existing file), beside which qvignition.dll and the "
        "profile folder lie (default: this program)"};
    return texts;
}

// qvignition.dll loaded, with its general-I/O library, as the application loads it.
LibraryCheck CheckLibraries(const std::optional<std::u16string>& application) {
    // Without an application the tool's own folder stands in for the application's.
    std::wstring folder = tools::ExecutableFolder();
    if (application) {
        const std::u16string own = ExecutableFolder(*application);
        // char16_t and wchar_t are both 16 bits wide on Windows, so the path is copied unit by
        // unit without conversion.
        folder.assign(own.begin(), own.end());
    }
    std::string failure;
    const auto library = tools::QvignitionLibrary::Load(folder, failure);
    // The words that Load left in `failure` become the text of the failed check.
    if (!library) return {false, failure};
    const std::wstring generalIo = library->GeneralIoPath();
    // When the general-I/O path is empty the text ends "with QvGeneralIo.dll from an unknown
    // place" and no simulator note follows.
    return {true, "qvignition.dll " + tools::LibraryFileVersion(folder) + " from " +
                      tools::Utf8(library->path()) + ", with QvGeneralIo.dll from " +
                      (generalIo.empty() ? "an unknown place" : tools::Utf8(generalIo)) +
                      DeskSimulatorNote(generalIo)};
}

void PrepareProcess() {
    tools::RestrictDllSearchToSystemFolder("qvignition-cli");
}

std::string ToolExitCodesFooter() {
    // The last argument covers what the table cannot: a hold with a command passes on that
    // command's own code, which may equal one of those listed.
    return ExitCodesFooter(
        {{kExitOk, "success"},
         {kExitFailed,
          "a fault found by check-profile (with --strict a warning too) or service check-config, "
          "a failed doctor or service step, no identity, a DLL that cannot be loaded or a "
          "library that cannot be initialised"},
         {kExitUsage, "bad arguments or a file that cannot be read"},
         {kExitReadFailed,
          "an input that could not be read (status, watch at its last poll) or that the service "
          "reads unknown (service status)"},
         {kExitHoldEndedByBudget,
          "the holds' budget ended the hold of a service hold without a command"}},
        "service hold with a command: that command's exit code once it has run");
}

std::string LibraryVersionText() {
    // Read from the DLL beside this program, not from the folder of an application named to
    // CheckLibraries.
    return tools::LibraryFileVersion(tools::ExecutableFolder());
}

void AddPlatformCommands(CLI::App& app, Commands& commands) {
    AddVehicleCommands(app, commands);
    // ServiceCommand binds its members to the parser's options by reference, so it is made on the
    // heap, where its address stays the same while `commands` grows.
    commands.push_back(std::make_unique<ServiceCommand>(app));
}

}  // namespace qvignition::cli
