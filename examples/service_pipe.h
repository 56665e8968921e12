/*
 * service_pipe.h: opens a named pipe of the ignition service, trusted only when
 * the service's own process serves it, or, while the service is not running,
 * a console run of the user's own. Used by ignition_events.c (the event pipe)
 * and hold_while_busy.c (the control pipe).
 *
 * Any program may create a pipe's name while the service is not running, so a
 * pipe is trusted only from the process that the service control manager
 * names for the service "qvignition". While the service is not running (on a
 * desk), a console run (qvignition-service.exe --console) serves the same
 * pipes: it is trusted when it runs as this program's user at this program's
 * integrity level, and its program is qvignition-service.exe in a folder that
 * only administrators may change (the service's own rule, as qvignition-cli
 * applies it). The pipe is opened for identification only, so that its server
 * cannot act as this program's user.
 */
#ifndef QVIGNITION_EXAMPLE_SERVICE_PIPE_H
#define QVIGNITION_EXAMPLE_SERVICE_PIPE_H

#include <stdio.h>
#include <string.h>
#include <windows.h>
/* After <windows.h>, which they need. */
#include <aclapi.h>
#include <lm.h>
#include <sddl.h>

#define SERVICE_NAME "qvignition"
#define SERVICE_PROGRAM "qvignition-service.exe"
#define TRUSTED_INSTALLER "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"

/* The rights that let someone change the program, add a file to its folder,
 * or (a folder above) rename what lies below it. */
#define CHANGES_A_FILE                                                                  \
    (DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL | GENERIC_WRITE | FILE_WRITE_DATA | \
     FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES)
#define CHANGES_A_FOLDER (CHANGES_A_FILE | FILE_DELETE_CHILD)
#define RENAMES_WHAT_LIES_BELOW (DELETE | FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | GENERIC_ALL)

/* The process id of the service, from the service control manager, from its
 * start until it has stopped (it serves its pipes all that time); 0 when it is
 * not installed or stopped. */
static DWORD ServiceProcess(void) {
    SERVICE_STATUS_PROCESS status;
    DWORD needed = 0;
    DWORD process = 0;
    SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager ? OpenServiceA(manager, SERVICE_NAME, SERVICE_QUERY_STATUS) : NULL;
    if (service &&
        QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, (BYTE*)&status, sizeof status,
                             &needed) &&
        status.dwCurrentState != SERVICE_STOPPED) {
        process = status.dwProcessId;
    }
    if (service) CloseServiceHandle(service);
    if (manager) CloseServiceHandle(manager);
    return process;
}

/* Whether the account `sid` is a member of the local Administrators group, as
 * NETAPI32.dll (from the system folder only) lists its groups. */
static int IsAdministrator(PSID sid) {
    typedef DWORD(WINAPI * GetLocalGroups)(LPCWSTR, LPCWSTR, DWORD, DWORD, LPBYTE*, DWORD, LPDWORD,
                                           LPDWORD);
    typedef DWORD(WINAPI * FreeBuffer)(LPVOID);
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD administratorsSize = sizeof administrators;
    WCHAR name[256], domain[256], group[256], groupDomain[256], account[520];
    DWORD nameSize = 256, domainSize = 256, groupSize = 256, groupDomainSize = 256;
    SID_NAME_USE use, groupUse;
    LPBYTE buffer = NULL;
    DWORD count = 0, total = 0, index, length;
    int member = 0;
    HMODULE netapi;
    GetLocalGroups getLocalGroups;
    FreeBuffer freeBuffer;
    if (!LookupAccountSidW(NULL, sid, name, &nameSize, domain, &domainSize, &use) ||
        use != SidTypeUser ||
        !CreateWellKnownSid(WinBuiltinAdministratorsSid, NULL, administrators,
                            &administratorsSize) ||
        !LookupAccountSidW(NULL, administrators, group, &groupSize, groupDomain, &groupDomainSize,
                           &groupUse)) {
        return 0;
    }
    netapi = LoadLibraryExW(L"NETAPI32.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!netapi) return 0;
    getLocalGroups =
        (GetLocalGroups)(void (*)(void))GetProcAddress(netapi, "NetUserGetLocalGroups");
    freeBuffer = (FreeBuffer)(void (*)(void))GetProcAddress(netapi, "NetApiBufferFree");
    /* DOMAIN\name, or the name alone. */
    for (length = 0; domain[length]; ++length) account[length] = domain[length];
    if (length > 0) account[length++] = L'\\';
    for (index = 0; name[index]; ++index) account[length++] = name[index];
    account[length] = L'\0';
    if (getLocalGroups && freeBuffer &&
        getLocalGroups(NULL, account, 0, LG_INCLUDE_INDIRECT, &buffer, MAX_PREFERRED_LENGTH, &count,
                       &total) == NERR_Success) {
        for (index = 0; index < count && !member; ++index) {
            member = lstrcmpiW(((LOCALGROUP_USERS_INFO_0*)buffer)[index].lgrui0_name, group) == 0;
        }
    }
    if (buffer && freeBuffer) freeBuffer(buffer);
    FreeLibrary(netapi);
    return member;
}

/* SYSTEM, Administrators, TrustedInstaller, or an administrator's account. */
static int IsTrustedPrincipal(PSID sid) {
    char* text = NULL;
    int trusted;
    if (IsWellKnownSid(sid, WinLocalSystemSid) ||
        IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) {
        return 1;
    }
    if (!ConvertSidToStringSidA(sid, &text)) return 0;
    trusted = strcmp(text, TRUSTED_INSTALLER) == 0;
    LocalFree(text);
    return trusted || IsAdministrator(sid);
}

/* 1 when only trusted principals hold `rights` on the file or folder `path`
 * (no link itself); otherwise 0, with why in `why`. */
static int OnlyAdministratorsMayChange(const char* path, DWORD rights, char* why, size_t size) {
    PSECURITY_DESCRIPTOR descriptor = NULL;
    PSID owner = NULL;
    PACL list = NULL;
    WORD index;
    int safe = 1;
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        snprintf(why, size, "%s cannot be read or is a link", path);
        return 0;
    }
    if (GetNamedSecurityInfoA(path, SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, NULL,
                              &list, NULL, &descriptor) != ERROR_SUCCESS) {
        snprintf(why, size, "the access list of %s cannot be read", path);
        return 0;
    }
    if (!owner || !IsTrustedPrincipal(owner)) {
        snprintf(why, size, "the owner of %s is no administrator", path);
        safe = 0;
    } else if (!list) {
        snprintf(why, size, "%s has no access list: everyone may change it", path);
        safe = 0;
    }
    for (index = 0; safe && index < list->AceCount; ++index) {
        ACCESS_ALLOWED_ACE* entry = NULL;
        char* sid = NULL;
        if (!GetAce(list, index, (void**)&entry) || (entry->Header.AceFlags & INHERIT_ONLY_ACE)) {
            continue;
        }
        switch (entry->Header.AceType) {
            case ACCESS_ALLOWED_ACE_TYPE:
            case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
                if (!(entry->Mask & rights) || IsTrustedPrincipal((PSID)&entry->SidStart)) break;
                ConvertSidToStringSidA((PSID)&entry->SidStart, &sid);
                snprintf(why, size, "%s may change %s", sid ? sid : "an account", path);
                if (sid) LocalFree(sid);
                safe = 0;
                break;
            case ACCESS_DENIED_ACE_TYPE:
            case ACCESS_DENIED_CALLBACK_ACE_TYPE:
            case SYSTEM_AUDIT_ACE_TYPE:
                break;
            default:
                snprintf(why, size, "%s has an access entry whose effect is not known", path);
                safe = 0;
                break;
        }
    }
    LocalFree(descriptor);
    return safe;
}

/* The user of the process's token in `user` (a TOKEN_USER) and its integrity
 * level; 0 when they cannot be had. */
static int RunsAs(HANDLE process, BYTE user[256], DWORD* level) {
    BYTE label[256];
    DWORD size = 0;
    HANDLE token = NULL;
    int read;
    PSID sid;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return 0;
    read = GetTokenInformation(token, TokenUser, user, 256, &size) &&
           GetTokenInformation(token, TokenIntegrityLevel, label, sizeof label, &size);
    CloseHandle(token);
    if (!read) return 0;
    sid = ((TOKEN_MANDATORY_LABEL*)label)->Label.Sid;
    *level = *GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1);
    return 1;
}

/* Whether the process `server` is a console run to trust: 1 with its program
 * in `program`; 0 when it runs another program (or which cannot be told); -1
 * when it runs qvignition-service.exe but is not trusted, as `why` says. */
static int CheckConsoleRun(DWORD server, char* program, DWORD programSize, char* why, size_t size) {
    union {
        TOKEN_USER user;
        BYTE bytes[256];
    } theirs, ours;
    DWORD theirLevel = 0, ourLevel = 0, length = programSize;
    DWORD rights = CHANGES_A_FILE;
    const char* name;
    char path[MAX_PATH];
    char* end;
    int trusted = 1;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server);
    if (!process) return 0;
    if (!QueryFullProcessImageNameA(process, 0, program, &length)) {
        CloseHandle(process);
        return 0;
    }
    name = strrchr(program, '\\');
    if (lstrcmpiA(name ? name + 1 : program, SERVICE_PROGRAM) != 0) {
        CloseHandle(process);
        return 0;
    }
    if (!RunsAs(process, theirs.bytes, &theirLevel) ||
        !RunsAs(GetCurrentProcess(), ours.bytes, &ourLevel)) {
        snprintf(why, size, "who it runs as cannot be told (error %lu)",
                 (unsigned long)GetLastError());
        trusted = 0;
    } else if (!EqualSid(theirs.user.User.Sid, ours.user.User.Sid)) {
        snprintf(why, size, "it runs as another user");
        trusted = 0;
    } else if (theirLevel != ourLevel) {
        snprintf(why, size, "it runs at another integrity level");
        trusted = 0;
    }
    CloseHandle(process);
    /* The program, its folder, and each folder above it up to the root. */
    snprintf(path, sizeof path, "%s", program);
    while (trusted) {
        trusted = OnlyAdministratorsMayChange(path, rights, why, size);
        end = strrchr(path, '\\');
        if (!end || end[1] == '\0') break;
        /* "C:\a" gives "C:\"; "C:\" is the last. */
        end[end == path + 2 ? 1 : 0] = '\0';
        rights = rights == CHANGES_A_FILE ? CHANGES_A_FOLDER : RENAMES_WHAT_LIES_BELOW;
    }
    return trusted ? 1 : -1;
}

/* Opens the pipe `name` with `access` (GENERIC_READ, ...). When it gives
 * INVALID_HANDLE_VALUE, `*error` is the Windows error of the open
 * (ERROR_FILE_NOT_FOUND: nothing serves it; ERROR_PIPE_BUSY: every instance
 * is taken), or 0 when it opened but is refused, as `why` says. When it gives
 * the pipe of a console run, `why` says so ("console run, process 1234
 * (C:\...\qvignition-service.exe)"); of the service, `why` is empty. */
static HANDLE OpenServicePipe(const char* name, DWORD access, DWORD* error, char* why,
                              size_t size) {
    DWORD service;
    ULONG server = 0;
    char program[MAX_PATH];
    char notTrusted[512];
    HANDLE pipe = CreateFileA(name, access, 0, NULL, OPEN_EXISTING,
                              SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, NULL);
    if (pipe == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return pipe;
    }
    *error = 0;
    why[0] = '\0';
    /* Asked after the pipe opened: the service makes it after it started. */
    service = ServiceProcess();
    if (!GetNamedPipeServerProcessId(pipe, &server)) {
        snprintf(why, size, "refused: who serves %s cannot be told (error %lu)", name,
                 (unsigned long)GetLastError());
    } else if (service != 0 && server != service) {
        snprintf(why, size,
                 "refused: %s is served by process %lu, not by the service %s (process %lu)", name,
                 (unsigned long)server, SERVICE_NAME, (unsigned long)service);
    } else if (service != 0) {
        return pipe;
    } else {
        switch (CheckConsoleRun(server, program, sizeof program, notTrusted, sizeof notTrusted)) {
            case 1:
                snprintf(why, size, "console run, process %lu (%s)", (unsigned long)server,
                         program);
                return pipe;
            case 0:
                snprintf(why, size,
                         "refused: %s is served by process %lu, but the service %s is not running",
                         name, (unsigned long)server, SERVICE_NAME);
                break;
            default:
                snprintf(why, size,
                         "refused: %s is served by process %lu, but the service %s is not "
                         "running; it runs %s, which is not trusted as a console run: %s",
                         name, (unsigned long)server, SERVICE_NAME, program, notTrusted);
                break;
        }
    }
    CloseHandle(pipe);
    return INVALID_HANDLE_VALUE;
}

#endif
