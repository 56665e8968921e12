// What `service hold` sends through the service's control pipe: the request
// lines, the command line of the command it runs, and the reason it gives
// when none is asked for. UTF-8 throughout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvignition::cli {

std::string HoldRequestLine(const std::string& reason, int64_t seconds);
std::string ReleaseRequestLine(uint64_t id);

// The command line that gives a program `arguments` (its own name first) as
// the Windows C runtime and CommandLineToArgvW split it: an argument with a
// space, a tab or a quote, or an empty one, in quotes, its backslashes doubled
// where a quote follows them.
std::string WindowsCommandLine(const std::vector<std::string>& arguments);

// `text` as a hold's reason: each character a reason may not hold (control
// characters, direction marks, line and paragraph separators) made a space,
// cut after the most characters a reason may have. `text` is valid UTF-8.
std::string ReasonFrom(const std::string& text);

}  // namespace qvignition::cli
