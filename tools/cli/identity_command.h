// identity: the board identity as the library reads it, its source, the board
// strings, and the registry cache as it is stored.
#pragma once

#include <ostream>

namespace qvignition::cli {

struct IdentityOptions {
    bool json = false;  // one JSON document instead of text
};

// Reports the identity, as text or as one JSON document (its fields are
// described in docs/reference.md); returns false when there is none. Like the library, it
// may store a derived identity in the registry cache.
bool RunIdentity(const IdentityOptions& options, std::ostream& out);

}  // namespace qvignition::cli
