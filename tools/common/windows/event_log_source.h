// The Application event log source "qvignition", under which the service
// writes its start, stop, configuration, countdown, cancel, action and fault
// lines. `qvignition-cli service install` registers it, `uninstall` removes it.
#pragma once

#include <windows.h>

#include <string>

namespace qvignition::tools {

constexpr wchar_t kEventSourceName[] = L"qvignition";
// The key of the source under HKEY_LOCAL_MACHINE.
constexpr wchar_t kEventSourceKey[] =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\qvignition";

// Registers the source with its message texts in `messageFile` (the full path
// of qvignition-service.exe, which holds them). Returns ERROR_SUCCESS or the
// Windows error (ERROR_ACCESS_DENIED without administrator rights).
DWORD RegisterEventLogSource(const std::wstring& messageFile);

// Removes the source; ERROR_SUCCESS also when it was not registered.
DWORD RemoveEventLogSource();

}  // namespace qvignition::tools
