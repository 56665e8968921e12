#include "identity/board_identity.h"

#include "identity/config_query.h"

namespace qvignition {

void ReadBoardIdentity(char* /*name*/, char* /*serial*/) {}

bool StoreIdentityValue(const char16_t* /*valueName*/, const void* /*data*/,
                        uint32_t /*byteCount*/) {
    return false;
}

}  // namespace qvignition
