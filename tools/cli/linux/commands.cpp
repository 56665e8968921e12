// Natively the tool checks profiles alone: the other commands read a vehicle
// PC's inputs and registry.
#include "tools/cli/command.h"
#include "tools/cli/exit_codes.h"

namespace qvignition::cli {

// Those of check-profile: the one command besides help.
std::string ToolExitCodesFooter() {
    return ExitCodesFooter({{kExitOk, "success"},
                            {kExitFailed, "a fault found (with --strict, a warning too)"},
                            {kExitUsage, "bad arguments or a profile that cannot be read"}});
}

// Nothing to ready natively.
void PrepareProcess() {}

void AddPlatformCommands(CLI::App& /*app*/, Commands& /*commands*/) {}

// The native build reads no DLL.
std::string LibraryVersionText() {
    return "not found";
}

}  // namespace qvignition::cli
