/*
 * Reads and changes the identity key through the Windows registry API, in the view chosen at
 * construction. An IdentityKey keeps only that view and no handle, so each call sees the registry
 * as it is then. Write needs an existing key, which is why CacheIdentity calls Create first, and
 * it confirms its result through Read.
 */
#include "harness/windows/identity_registry.h"

#include <windows.h>

#include "platform/identity_key.h"
#include "platform/windows/identity_key_handle.h"
#include "platform/windows/wide.h"

namespace qvignition::harness {

namespace {

using platform::Key;
using platform::Wide;

// Any failure gives an empty Key, so callers cannot tell a missing key from denied access.
Key Open(uint32_t view, REGSAM access) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(platform::kIdentityKey), 0, access | view, &key) !=
        ERROR_SUCCESS) {
        return Key();
    }
    return Key(key);
}

}  // namespace

RegistryValue StringValue(const std::u16string& text, size_t nulUnits) {
    return {REG_SZ, Utf16Bytes(text, nulUnits)};
}

IdentityKey::IdentityKey(RegistryView view)
    : view_(view == RegistryView::k64Bit ? KEY_WOW64_64KEY : KEY_WOW64_32KEY) {}

bool IdentityKey::Exists() const {
    return bool(Open(view_, KEY_READ));
}

// Full access is requested even for an existing key, so this can give false where Exists gives
// true.
bool IdentityKey::Create() const {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, Wide(platform::kIdentityKey), 0, nullptr, 0,
                        KEY_ALL_ACCESS | view_, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

void IdentityKey::Delete() const {
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, Wide(platform::kIdentityKey), view_, 0);
}

std::optional<RegistryValue> IdentityKey::Read(const char16_t* name) const {
    const Key key = Open(view_, KEY_READ);
    if (!key) return std::nullopt;
    // Room for 64 bytes: a longer value fails the query and reads as nothing, so Write gives false
    // for it too.
    RegistryValue value{REG_NONE, std::vector<uint8_t>(64)};
    DWORD type = REG_NONE;
    DWORD size = static_cast<DWORD>(value.bytes.size());
    if (RegQueryValueExW(key.get(), Wide(name), nullptr, &type, value.bytes.data(), &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    value.type = type;
    value.bytes.resize(size);
    return value;
}

bool IdentityKey::Write(const char16_t* name, const RegistryValue& value) const {
    const Key key = Open(view_, KEY_SET_VALUE);
    if (!key) return false;
    std::vector<uint8_t> data = value.bytes;
    // The size passed below leaves these two bytes out: "B" without a NUL is 42 00 58 00 in
    // memory, with a size of 2.
    data.insert(data.end(), {'X', 0});
    return RegSetValueExW(key.get(), Wide(name), 0, value.type, data.data(),
                          static_cast<DWORD>(value.bytes.size())) == ERROR_SUCCESS &&
           Read(name) == value;
}

bool CacheIdentity(const std::u16string& name, const std::u16string& serial) {
    const IdentityKey key;
    // Stops at the first failure; a name already written stays when the serial fails.
    return key.Create() && key.Write(platform::kIdentityNameValue, StringValue(name, 1)) &&
           key.Write(platform::kIdentitySerialValue, StringValue(serial, 1));
}

}  // namespace qvignition::harness
