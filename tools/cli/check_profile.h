// check-profile: a profile checked with the library's own interpretation, so
// that a file that passes here is one the library can initialise from.
#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace qvignition::cli {

struct ProfileCheckOptions {
    std::optional<std::string> board;   // only this board entry; every one when empty
    std::optional<std::string> serial;  // only this serial text; every section when empty
};

// Reads the file: on Windows as the library reads a profile, natively byte for
// byte. False when it cannot be opened or read (a directory, for one). Each
// platform's folder defines it.
bool ReadProfileFile(const std::string& path, std::string& text);

// Checks the profile `text` and reports each serial section checked, with its
// port table, and each fault with its place and rule. Returns the number of
// faults.
int CheckProfileText(const std::string& text, const ProfileCheckOptions& options,
                     std::ostream& out);

}  // namespace qvignition::cli
