// The service's configuration checked with the service's own reader, for
// check-config and for install --config.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/contract/windows/service_trust.h"

namespace qvignition::cli {

enum class ConfigCheck { Clean, Faults, Missing, Unreadable };

// Where a configuration would be used: the service's folder, and what of it
// is checked for who may change it (nothing: the caller reviews it itself).
struct ServicePlace {
    std::wstring folder;
    std::optional<service::ReviewScope> review;
};

// Reads `path` into `text` as the service reads it, and prints one line per
// fault ("fault: line 3, column 25: <rule>") and a result line with the path.
// With a review in `place`, each object that the service would refuse there
// (one that others than the trusted principals may change) is a fault too. A
// warning line tells when the configured "hibernate" or "sleep" cannot be done
// on this PC, and what the service does instead, and the lines of
// BoardInputWarnings follow; no warning is a fault. A file that is missing or
// cannot be read prints nothing: `error` says why, and the caller tells it in
// its own terms.
ConfigCheck CheckConfigFile(const std::wstring& path, const ServicePlace& place, std::string& text,
                            std::string& error, std::ostream& out);

// A warning for each configured input beyond the count of inputs that the
// library in `serviceFolder` gives on this PC, which the service cannot watch
// ("warning: inputs[1] is input 5, but the board has 3 inputs (0 to 2): ..."),
// or one warning that the inputs were not checked and why: that library cannot
// be loaded or initialised, or this program is not in `serviceFolder` (the
// library reads the profile beside the program that loads it). Nothing when
// the configuration watches any input.
std::vector<std::string> BoardInputWarnings(const service::ServiceConfig& config,
                                            const std::wstring& serviceFolder);

// "fault: refused by the service: <object>: <why>".
std::string RefusalFaultLine(const tools::Refusal& refusal);

}  // namespace qvignition::cli
