// The board's configuration strings: ConfigOptions of every Win32_BaseBoard.
#pragma once

#include <string>
#include <vector>

namespace qvignition {

// Appends each ConfigOptions string, as narrow text, to `list`. A failed step
// prints its line and appends nothing. Exhausted memory throws.
void QueryConfigOptions(std::vector<std::string>& list);

}  // namespace qvignition
