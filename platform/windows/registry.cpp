/*
 * Wraps the registry calls behind RegistryKey, an owning handle whose closer runs RegCloseKey, so
 * that callers need no Windows types. Each failure comes back as an empty key or false, without
 * the error code.
 */
#include <windows.h>

#include "platform/platform.h"

namespace qvignition::platform {

namespace {
const wchar_t* Wide(const char16_t* text) {
    return reinterpret_cast<const wchar_t*>(text);
}
HKEY Handle(const RegistryKey& key) {
    return static_cast<HKEY>(key.get());
}
}  // namespace

void RegistryKeyCloser::operator()(void* key) const {
    RegCloseKey(static_cast<HKEY>(key));
}

RegistryKey OpenLocalMachineKey(const char16_t* subkey, uint32_t access) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(subkey), 0, access, &key) != ERROR_SUCCESS) {
        return RegistryKey();
    }
    return RegistryKey(key);
}

// `size` is the capacity of `data` in bytes; a larger value gives false. Neither the value's type
// nor its actual length is reported.
bool QueryRegistryValue(const RegistryKey& key, const char16_t* name, void* data, uint32_t size) {
    DWORD bytes = size;
    return RegQueryValueExW(Handle(key), Wide(name), nullptr, nullptr, static_cast<BYTE*>(data),
                            &bytes) == ERROR_SUCCESS;
}

// `size` is in bytes and has to include the terminating null.
bool SetRegistryString(const RegistryKey& key, const char16_t* name, const void* data,
                       uint32_t size) {
    return RegSetValueExW(Handle(key), Wide(name), 0, REG_SZ, static_cast<const BYTE*>(data),
                          size) == ERROR_SUCCESS;
}

}  // namespace qvignition::platform
