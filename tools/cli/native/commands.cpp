// Natively the tool checks profiles alone: the other commands read a vehicle
// PC's inputs and registry.
#include "tools/cli/command.h"

namespace qvignition::cli {

// Nothing to ready natively.
void PrepareProcess() {}

void AddPlatformCommands(CLI::App& /*app*/, Commands& /*commands*/) {}

// The native build reads no DLL.
std::string LibraryVersionText() {
    return "not found";
}

}  // namespace qvignition::cli
