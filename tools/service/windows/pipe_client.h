// Who is at the other end of one of the service's pipes, told once when the
// client has come: its process (kept open, so that the service learns when
// it ends), its user and whether that user is an administrator.
#pragma once

#include <windows.h>

#include <string>

#include "tools/common/windows/unique_handle.h"

namespace qvignition::service {

// In a console run, set to 1: no client and no session counts as an
// administrator, so that what others read can be seen under Wine, where every
// process is one. It only takes a freedom away, and a service never reads it.
constexpr wchar_t kNobodyIsAdministrator[] = L"QVIGNITION_CONSOLE_NOBODY_IS_ADMINISTRATOR";

struct PipeClient {
    DWORD processId = 0;  // GetNamedPipeClientProcessId, 0 when unknown
    // Opened with SYNCHRONIZE at once; empty when it cannot be (it has ended).
    tools::UniqueHandle process;
    std::string user;   // "DOMAIN\\name"; "" when it cannot be told
    std::string image;  // the process's image (full path, UTF-8); "" when unknown
    // SYSTEM, or a token in which the Administrators group is enabled.
    bool administrator = false;
};

// `nobodyIsAdministrator`: count no client as one.
PipeClient IdentifyPipeClient(HANDLE pipe, bool nobodyIsAdministrator);

// SYSTEM, or a token in which the Administrators group is enabled; an
// administrator's token that is not elevated holds it for denying only, and
// counts when `linked`, its elevated twin, is asked for too.
bool IsAdministrator(HANDLE token, bool linked);

}  // namespace qvignition::service
