/*
 * ignition_events: prints every event of the ignition service as it comes, one
 * JSON object per line, and connects again whenever the service restarts.
 *
 * The service (qvignition-service.exe) tells through the named pipe
 * \\.\pipe\qvignition; the first line to every client is "hello" with the
 * present state, then "input", "countdown", "cancelled" and "action" lines.
 * The pipe only tells: nothing is written to it. A client that stops reading
 * is dropped by the service, so read promptly and do the work elsewhere.
 *
 * Usage: ignition_events [LINES]   LINES: end after that many lines (exit 0);
 * without it the program runs until it is ended (Ctrl+C).
 */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#define EVENT_PIPE "\\\\.\\pipe\\qvignition"

/* Waits between two attempts to connect: doubled from the first to the last. */
#define FIRST_RETRY_MS 100
#define LAST_RETRY_MS 5000

/* Opens the pipe, waiting while the service is away. */
static HANDLE Connect(void) {
    DWORD retry = FIRST_RETRY_MS;
    int told = 0;
    for (;;) {
        HANDLE pipe = CreateFileA(EVENT_PIPE, GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
        if (pipe != INVALID_HANDLE_VALUE) return pipe;
        if (GetLastError() == ERROR_PIPE_BUSY) {
            /* Every instance taken: wait for one to come free. */
            WaitNamedPipeA(EVENT_PIPE, LAST_RETRY_MS);
            continue;
        }
        if (!told) {
            fprintf(stderr, "ignition_events: waiting for the service (error %lu)\n",
                    (unsigned long)GetLastError());
            told = 1;
        }
        Sleep(retry);
        retry = retry * 2 > LAST_RETRY_MS ? LAST_RETRY_MS : retry * 2;
    }
}

int main(int argc, char** argv) {
    long limit = 0; /* 0: no limit */
    long printed = 0;
    char line[4096];
    size_t length = 0;

    if (argc > 2 || (argc == 2 && (limit = strtol(argv[1], NULL, 10)) <= 0)) {
        fprintf(stderr, "usage: ignition_events [LINES]\n");
        return 2;
    }
    for (;;) {
        HANDLE pipe = Connect();
        char chunk[512];
        DWORD got;
        fprintf(stderr, "ignition_events: connected\n");
        for (;;) {
            DWORD at;
            /* ReadFile fails once the service closes the pipe (it stopped). A
             * pipe in message mode gives a long message in several parts. */
            if (!ReadFile(pipe, chunk, sizeof chunk, &got, NULL) &&
                GetLastError() != ERROR_MORE_DATA) {
                break;
            }
            for (at = 0; at < got; ++at) {
                if (chunk[at] != '\n') {
                    /* A line longer than the buffer is cut, never overrun. */
                    if (length < sizeof line - 1) line[length++] = chunk[at];
                    continue;
                }
                line[length] = '\0';
                printf("%s\n", line);
                fflush(stdout);
                length = 0;
                if (limit > 0 && ++printed == limit) {
                    CloseHandle(pipe);
                    return 0;
                }
            }
        }
        CloseHandle(pipe);
        /* A line cut off by the end of the connection is dropped. */
        length = 0;
        fprintf(stderr, "ignition_events: the service closed the pipe\n");
    }
}
