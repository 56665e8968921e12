/*
 * service_pipe.h: opens a named pipe of the ignition service, trusted only when
 * the service's own process serves it. Used by ignition_events.c (the event
 * pipe) and hold_while_busy.c (the control pipe).
 *
 * Any program may create a pipe's name while the service is not running, so a
 * pipe is trusted only from the process that the service control manager
 * names for the service "qvignition"; it is opened for identification only,
 * so that its server cannot act as this program's user.
 */
#ifndef QVIGNITION_EXAMPLE_SERVICE_PIPE_H
#define QVIGNITION_EXAMPLE_SERVICE_PIPE_H

#include <stdio.h>
#include <windows.h>

#define SERVICE_NAME "qvignition"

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

/* Opens the pipe `name` with `access` (GENERIC_READ, ...). When it gives
 * INVALID_HANDLE_VALUE, `*error` is the Windows error of the open
 * (ERROR_FILE_NOT_FOUND: nothing serves it; ERROR_PIPE_BUSY: every instance
 * is taken), or 0 when it opened but is refused, as `why` says. */
static HANDLE OpenServicePipe(const char* name, DWORD access, DWORD* error, char* why,
                              size_t size) {
    DWORD service;
    ULONG server = 0;
    HANDLE pipe = CreateFileA(name, access, 0, NULL, OPEN_EXISTING,
                              SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, NULL);
    if (pipe == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return pipe;
    }
    *error = 0;
    /* Asked after the pipe opened: the service makes it after it started. */
    service = ServiceProcess();
    if (!GetNamedPipeServerProcessId(pipe, &server)) {
        snprintf(why, size, "refused: who serves %s cannot be told (error %lu)", name,
                 (unsigned long)GetLastError());
    } else if (service == 0) {
        snprintf(why, size,
                 "refused: %s is served by process %lu, but the service %s is not running", name,
                 (unsigned long)server, SERVICE_NAME);
    } else if (server != service) {
        snprintf(why, size,
                 "refused: %s is served by process %lu, not by the service %s (process %lu)", name,
                 (unsigned long)server, SERVICE_NAME, (unsigned long)service);
    } else {
        return pipe;
    }
    CloseHandle(pipe);
    return INVALID_HANDLE_VALUE;
}

#endif
