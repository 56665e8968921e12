// What Windows-shaped paths and the registry cache look like: the Windows
// backend's, and the fake's, which stands in for it.
#include "platform/platform.h"

namespace qvignition::platform {

char16_t PathSeparator() {
    return u'\\';
}

std::u16string IdentityCacheLocation() {
    return std::u16string(u"HKLM\\") + kIdentityKey;
}

}  // namespace qvignition::platform
