// The service's configuration checked with the service's own reader, and what
// the service depends on with its own rule: for check-config, for install
// --config, and for a start that the service refused.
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

// Faults found, each as its line, with the files, folders and keys they lie in.
struct FoundFaults {
    std::vector<std::string> lines;
    std::vector<std::wstring> places;  // each once, in the order of the lines
    bool inConfiguration = false;      // some are the configuration's own faults

    void Add(std::string line, const std::wstring& place);
    // "1 fault in C:\q\qvignition-service.json", "3 faults in <place>, <place>".
    std::string Summary() const;
};

// The faults of the configuration `path` read as `reading` (none when it is
// null), then, with a review in `place`, each object that the service would
// refuse there: one that others than the trusted principals may change, as
// "fault: refused by the service: <object>: <why>; to mend it, <fix>".
FoundFaults ConfigurationFaults(const std::wstring& path, const service::ConfigReading* reading,
                                const ServicePlace& place);

// What keeps the service installed in `folder` from starting, found as the
// service finds it at start: its configuration beside it, read and reviewed
// with everything it depends on.
FoundFaults StartFaults(const std::wstring& folder);

// Reads `path` into `text` as the service reads it, and prints one line per
// fault of ConfigurationFaults and a result line that names the files at
// fault ("result: 1 fault in <path>"). A warning line tells when the configured
// "hibernate" or "sleep" cannot be done on this PC, and what the service does
// instead, and the lines of BoardInputWarnings follow; no warning is a fault. A
// file that is missing or cannot be read prints nothing: `error` says why, and
// the caller tells it in its own terms.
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

}  // namespace qvignition::cli
