/*
 * Writes and deletes the registry key by which Windows finds the texts of the service's events.
 * Both functions name the 64-bit view, so that a 32-bit and a 64-bit program work on the same key.
 */
#include "tools/common/windows/event_log_source.h"

#include "tools/common/windows/unique_handle.h"

namespace qvignition::tools {

DWORD RegisterEventLogSource(const std::wstring& messageFile) {
    HKEY created = nullptr;
    LSTATUS status =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kEventSourceKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &created, nullptr);
    if (status != ERROR_SUCCESS) return status;
    const UniqueKey key(created);
    // The size is in bytes and counts the terminating null, which a registry string has to
    // include: a path of 10 characters is written as 22 bytes.
    status = RegSetValueExW(key.get(), L"EventMessageFile", 0, REG_EXPAND_SZ,
                            reinterpret_cast<const BYTE*>(messageFile.c_str()),
                            static_cast<DWORD>((messageFile.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) return status;
    const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    return RegSetValueExW(key.get(), L"TypesSupported", 0, REG_DWORD,
                          reinterpret_cast<const BYTE*>(&types), sizeof types);
}

DWORD RemoveEventLogSource() {
    const LSTATUS status = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kEventSourceKey, KEY_WOW64_64KEY, 0);
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

}  // namespace qvignition::tools
