// What the Linux tool adds to the commands that read a vehicle PC: their
// words, and the libraries that doctor checks first: libqvignition.so.1 and
// the general-I/O provider as the application loads them, whether that is the
// desk simulator, and for the port provider what may stop its reads.
#include <fcntl.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/linux/general_io_provider.h"
#include "platform/linux/port_access.h"
#include "platform/linux/unique_fd.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "sim/desk_simulator_description.h"
#include "tools/cli/command.h"
#include "tools/cli/exit_codes.h"
#include "tools/cli/vehicle_commands.h"
#include "tools/common/linux/qvignition_library.h"

namespace qvignition::cli {

namespace {

// What this process may do with /dev/port, read on its own.
platform::PortAccessFacts PortFacts() {
    // The device is opened only to learn whether opening works; nothing is read from it, and the
    // descriptor closes on return.
    platform::PortAccessFacts facts;
    facts.lockdown = platform::ReadLockdownFile();
    const platform::UniqueFd device(open(platform::PortDevicePath(), O_RDONLY | O_CLOEXEC));
    // Taken before the capability is looked up, as later calls may overwrite errno. Zero stands
    // for a successful open.
    facts.openError = device ? 0 : errno;
    facts.rawIoCapability = platform::HasRawIoCapability();
    return facts;
}

// The lines under the libraries that say what the provider is.
std::string ProviderNote(const platform::GeneralIoProvider& provider) {
    // The provider's own description tells which kind it is, not its file name, which is the same
    // for each kind.
    const std::string description = provider.Description();
    if (description == QVSIM_FILE_DESCRIPTION) {
        return std::string("\n   ") + platform::kProviderFileName +
               " is the desk simulator, which touches no hardware: never ship it to a vehicle";
    }
    // Any other provider gets no note. Returning here also means that /dev/port is opened only
    // when the port provider is the one loaded.
    if (description != platform::kPortProviderDescription) return std::string();
    const platform::PortAccessFacts facts = PortFacts();
    const platform::PortRefusal refusal = platform::RefusalOf(facts);
    return std::string("\n   ") + platform::kProviderFileName + " is the port provider, on " +
           platform::PortDevicePath() + ": " +
           (refusal == platform::PortRefusal::None
                ? std::string("this process may read the ports")
                : "its reads are refused: " + platform::RefusalText(refusal, facts));
}

// Joins each path with its refusal, as in "/a/lib.so: no such file; /b/lib.so: no such file". An
// empty list gives an empty text.
std::string LookedAt(const std::vector<platform::ProviderCandidate>& candidates) {
    std::string text;
    for (const auto& candidate : candidates) {
        text += (text.empty() ? "" : "; ") + candidate.path + ": " + candidate.refusal;
    }
    return text;
}

}  // namespace

// Built on the first call and kept until the program ends, so callers may hold on to the
// reference. The texts go by position: they must stay in the order of the fields of
// VehicleCommandTexts.
const VehicleCommandTexts& PlatformTexts() {
    static const VehicleCommandTexts texts{
        "Print the number of inputs and each one's state, read through libqvignition.so.1.",
        "libqvignition.so.1 cannot be loaded or the library cannot be initialised",
        "Poll every input and print one timestamped line per change. The --on-off command runs "
        "through /bin/sh -c in a process of its own while polling goes on. Ctrl+C (SIGINT), "
        "SIGTERM or SIGHUP ends the watch.",
        "Print the board identity, where it came from, the board strings and the identity cache "
        "as stored, with what the library makes of each value.",
        "Walk the library's initialisation step by step, from loading the libraries, and tell at "
        "which step it fails and why (the cause of \"Library initializes fail!\").",
        "the application's executable (an existing file), beside which libqvignition.so.1, "
        "libQvGeneralIo.so and the profile folder lie (default: this program)"};
    return texts;
}

// Loads both libraries for real, the main one first and then the provider, from the same starting
// folder. The first that fails ends the check with its reason, so a missing main library hides
// what is wrong with the provider.
LibraryCheck CheckLibraries(const std::optional<std::u16string>& application) {
    // Without an application, this program stands in for it and its own folder is used.
    const std::string folder = application ? platform::ToUtf8(platform::FolderOfPath(*application))
                                           : tools::ExecutableFolder();
    std::string failure;
    const auto library = tools::QvignitionLibrary::Load(folder, failure);
    if (!library) return {false, failure};
    // Load lists here the places it tried. The list is needed in both outcomes: after a failure it
    // explains the whole search, after a success it shows what was passed over.
    std::vector<platform::ProviderCandidate> candidates;
    const auto provider = platform::GeneralIoProvider::Load(folder, candidates);
    if (!provider) {
        return {false, std::string(platform::kProviderFileName) + " cannot be loaded (" +
                           LookedAt(candidates) +
                           "): put the board maker's provider, or the port provider, there"};
    }
    // Collects the files that were there but were refused, since they explain why the provider
    // came from another place than expected.
    std::string refused;
    for (const auto& candidate : candidates) {
        // An empty refusal marks a candidate that was not turned down, and a place without the
        // file is not worth a line. The test compares the refusal's wording, so this text must
        // stay the same as the one the provider's loader writes; otherwise each empty place would
        // show up as "not taken".
        if (!candidate.refusal.empty() && candidate.refusal != "no such file") {
            refused += "\n   not taken: " + candidate.path + ": " + candidate.refusal;
        }
    }
    // The refused files and the provider's note each begin with their own line break, so they add
    // nothing when empty.
    return {true, std::string(tools::kLibraryFileName) + " " + tools::LibraryFileVersion(folder) +
                      " from " + library->path() + ", with " + platform::kProviderFileName +
                      " from " + provider->path() + refused + ProviderNote(*provider)};
}

void PrepareProcess() {}

// Covers codes 0 to 3. The code for a hold ended by its budget has no line here.
std::string ToolExitCodesFooter() {
    return ExitCodesFooter(
        {{kExitOk, "success"},
         {kExitFailed,
          "a fault found by check-profile (with --strict a warning too), a failed doctor step, "
          "no identity, a library that cannot be loaded or initialised"},
         {kExitUsage, "bad arguments or a file that cannot be read"},
         {kExitReadFailed, "an input that could not be read (status, watch at its last poll)"}});
}

// Looks beside this program, unlike CheckLibraries, which may be given an application's folder.
std::string LibraryVersionText() {
    return tools::LibraryFileVersion(tools::ExecutableFolder());
}

void AddPlatformCommands(CLI::App& app, Commands& commands) {
    AddVehicleCommands(app, commands);
}

}  // namespace qvignition::cli
