// The identity cache's key opened for one read or write, and closed with its handle.
#pragma once

#include <windows.h>

#include <memory>
#include <type_traits>

#include "platform/identity_key.h"
#include "platform/windows/wide.h"

namespace qvignition::platform {

struct KeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using Key = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

// Opens the existing key, which is never created. Returns the registry's status.
inline LONG OpenIdentityKey(REGSAM rights, Key& key) {
    HKEY opened = nullptr;
    const LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(kIdentityKey), 0, rights, &opened);
    if (status == ERROR_SUCCESS) key.reset(opened);
    return status;
}

}  // namespace qvignition::platform
