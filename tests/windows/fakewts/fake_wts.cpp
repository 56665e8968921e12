// A stand-in for WTSAPI32.dll that the service loads in place of the system's
// (Wine lists no session): three active sessions with a signed-in user, of
// which the first two show every message and the third refuses it; the
// first's user is an administrator.
#include <windows.h>
#include <wtsapi32.h>

#include <cwchar>

namespace {

struct Session {
    DWORD id;
    const wchar_t* user;
    bool shows;
};
constexpr Session kSessions[] = {
    {1, L"driver", true}, {2, L"office", true}, {3, L"mechanic", false}};
constexpr wchar_t kDomain[] = L"FLEET";

const Session* Find(DWORD id) {
    for (const Session& session : kSessions) {
        if (session.id == id) return &session;
    }
    return nullptr;
}

}  // namespace

extern "C" {

BOOL WINAPI WTSEnumerateSessionsW(HANDLE, DWORD, DWORD, PWTS_SESSION_INFOW* sessions,
                                  DWORD* count) {
    constexpr DWORD kCount = sizeof kSessions / sizeof kSessions[0];
    *sessions = static_cast<PWTS_SESSION_INFOW>(LocalAlloc(LPTR, kCount * sizeof **sessions));
    if (!*sessions) return FALSE;
    for (DWORD index = 0; index < kCount; ++index) {
        (*sessions)[index].SessionId = kSessions[index].id;
        (*sessions)[index].State = WTSActive;
        (*sessions)[index].pWinStationName = const_cast<wchar_t*>(L"Console");
    }
    *count = kCount;
    return TRUE;
}

BOOL WINAPI WTSQuerySessionInformationW(HANDLE, DWORD id, WTS_INFO_CLASS infoClass, LPWSTR* buffer,
                                        DWORD* bytes) {
    const Session* session = Find(id);
    const wchar_t* text = !session                     ? nullptr
                          : infoClass == WTSUserName   ? session->user
                          : infoClass == WTSDomainName ? kDomain
                                                       : nullptr;
    if (!text) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const size_t length = wcslen(text) + 1;
    *buffer = static_cast<LPWSTR>(LocalAlloc(LPTR, length * sizeof(wchar_t)));
    if (!*buffer) return FALSE;
    wcscpy(*buffer, text);
    *bytes = static_cast<DWORD>(length * sizeof(wchar_t));
    return TRUE;
}

void WINAPI WTSFreeMemory(PVOID memory) {
    LocalFree(memory);
}

// The first session's user is an administrator (the token given is the
// service's own, which under Wine is one); the others' tokens cannot be had.
BOOL WINAPI WTSQueryUserToken(ULONG id, PHANDLE token) {
    if (id != kSessions[0].id) {
        SetLastError(ERROR_NO_TOKEN);
        return FALSE;
    }
    return OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, token);
}

// A notice is shown at once; a question times out.
BOOL WINAPI WTSSendMessageW(HANDLE, DWORD id, LPWSTR, DWORD, LPWSTR, DWORD, DWORD, DWORD,
                            DWORD* response, BOOL wait) {
    const Session* session = Find(id);
    if (!session || !session->shows) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    *response = wait ? IDTIMEOUT : IDASYNC;
    return TRUE;
}

}  // extern "C"
