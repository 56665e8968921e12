// identity: the board identity as the library reads it, its source, the board
// strings, and the registry cache as it is stored.
#pragma once

#include <ostream>

namespace qvignition::cli {

// Reports the identity; returns false when there is none. Like the library, it
// may store a derived identity in the registry cache.
bool RunIdentity(std::ostream& out);

}  // namespace qvignition::cli
