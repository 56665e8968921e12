// The board identity cache in the registry: HKLM\SOFTWARE\VELK, always in the
// 64-bit view, also from a 32-bit process.
#include <windows.h>

#include <vector>

#include "platform/platform.h"
#include "platform/windows/identity_key_handle.h"
#include "platform/windows/wide.h"

namespace qvignition::platform {

namespace {

constexpr REGSAM kReadRights = KEY_QUERY_VALUE | KEY_WOW64_64KEY;  // 0x0101
constexpr REGSAM kWriteRights = KEY_ALL_ACCESS | KEY_WOW64_64KEY;  // 0xF013F

}  // namespace

bool ReadIdentityValue(IdentityValue value, std::u16string& text) {
    text.clear();
    Key key;
    if (OpenIdentityKey(kReadRights, key) != ERROR_SUCCESS) return false;
    const IdentityValueLayout layout = LayoutOf(value);
    // One unit more than the buffer handed over, so that the text always ends.
    std::vector<char16_t> units(layout.readBytes / sizeof(char16_t) + 1, u'\0');
    DWORD size = layout.readBytes;
    if (RegQueryValueExW(key.get(), Wide(layout.name), nullptr, nullptr,
                         reinterpret_cast<BYTE*>(units.data()), &size) != ERROR_SUCCESS) {
        return false;
    }
    text = units.data();
    return true;
}

bool StoreIdentityValue(IdentityValue value, const std::u16string& text) {
    Key key;
    if (OpenIdentityKey(kWriteRights, key) != ERROR_SUCCESS) return false;
    const IdentityValueLayout layout = LayoutOf(value);
    // When the text fills the stored bytes, Windows takes the NUL unit after
    // them for a forgotten terminator and stores it too.
    const std::vector<char16_t> units = StoredUnits(value, text);
    return RegSetValueExW(key.get(), Wide(layout.name), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(units.data()),
                          layout.storedBytes) == ERROR_SUCCESS;
}

StoredValue ReadStoredIdentityValue(IdentityValue value) {
    StoredValue stored;
    Key key;
    const LONG opened = OpenIdentityKey(kReadRights, key);
    if (opened != ERROR_SUCCESS) {
        stored.fault = opened == ERROR_ACCESS_DENIED ? StoredValueFault::AccessDenied
                                                     : StoredValueFault::KeyMissing;
        return stored;
    }
    const wchar_t* name = Wide(LayoutOf(value).name);
    DWORD type = REG_NONE;
    DWORD size = 0;
    LONG status;
    do {  // again when the value grew between the two queries
        status = RegQueryValueExW(key.get(), name, nullptr, &type, nullptr, &size);
        if (status != ERROR_SUCCESS) break;
        stored.bytes.resize(size);
        status = RegQueryValueExW(key.get(), name, nullptr, &type, stored.bytes.data(), &size);
    } while (status == ERROR_MORE_DATA);
    if (status != ERROR_SUCCESS) {
        stored.fault = StoredValueFault::ValueMissing;
        stored.bytes.clear();
        return stored;
    }
    stored.bytes.resize(size);
    stored.type = type;
    return stored;
}

}  // namespace qvignition::platform
