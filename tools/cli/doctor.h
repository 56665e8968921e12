// doctor: the library's initialisation walked step by step with the library's
// own functions, saying at which step it fails and why.
#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace qvignition::cli {

struct DoctorOptions {
    // The host application whose profile is looked for; this program when empty.
    std::optional<std::string> application;
};

// Reports each step; returns true when initialisation would succeed. Like the
// library, it may store a derived board identity in the registry cache.
bool RunDoctor(const DoctorOptions& options, std::ostream& out);

}  // namespace qvignition::cli
