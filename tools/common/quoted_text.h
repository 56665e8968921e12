// Text as the tools show what they found: quoted, so that any board name,
// method or board string shows unambiguously.
#pragma once

#include <string>

namespace qvignition::tools {

// `text` in double quotes, with quotes, backslashes and control bytes escaped.
std::string Quoted(const std::string& text);

}  // namespace qvignition::tools
