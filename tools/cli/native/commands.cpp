// Natively the tool checks profiles alone: the other commands read a vehicle
// PC's inputs and registry.
#include "tools/cli/command.h"

namespace qvignition::cli {

void AddPlatformCommands(CLI::App& /*app*/, Commands& /*commands*/) {}

}  // namespace qvignition::cli
