// The service's configuration checked with the service's own reader, for
// check-config and for install --config.
#pragma once

#include <ostream>
#include <string>

namespace qvignition::cli {

enum class ConfigCheck { Clean, Faults, Missing, Unreadable };

// Reads `path` into `text` as the service reads it, and prints one line per
// fault ("fault: line 3, column 25: <rule>") and a result line with the path.
// The `installed` file is also a fault when others than the service's
// administrators may change it, since the service then refuses it. A file that
// is missing or cannot be read prints nothing: `error` says why, and the caller
// tells it in its own terms.
ConfigCheck CheckConfigFile(const std::wstring& path, bool installed, std::string& text,
                            std::string& error, std::ostream& out);

}  // namespace qvignition::cli
