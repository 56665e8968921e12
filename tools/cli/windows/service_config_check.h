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
// is checked for who may change it.
struct ServicePlace {
    std::wstring folder;
    service::ReviewScope scope;
};

// Reads `path` into `text` as the service reads it, and prints one line per
// fault ("fault: line 3, column 25: <rule>") and a result line with the path.
// With a `place`, each object that the service would refuse there (one that
// others than the trusted principals may change) is a fault too. A warning
// line tells when the configured "hibernate" or "sleep" cannot be done on
// this PC, and what the service does instead; it is no fault. A file that
// is missing or cannot be read prints nothing: `error` says why, and the
// caller tells it in its own terms.
ConfigCheck CheckConfigFile(const std::wstring& path, const std::optional<ServicePlace>& place,
                            std::string& text, std::string& error, std::ostream& out);

// "fault: refused by the service: <object>: <why>".
std::string RefusalFaultLine(const tools::Refusal& refusal);

}  // namespace qvignition::cli
