/*
 * ignition_events: prints every event of the ignition service as it comes, one
 * JSON object per line, and connects again whenever the service restarts.
 *
 * The service (qvignition-service.exe) tells through the named pipe
 * \\.\pipe\qvignition; the first line to every client is "hello" with the
 * present state, then "input", "countdown", "cancelled" and "action" lines.
 * The pipe only tells: nothing is written to it. A client that stops reading
 * is dropped by the service, so read promptly and do the work elsewhere. The
 * service serves 64 clients at once; a 65th is refused (ERROR_PIPE_BUSY), and
 * this program tries again with its back-off until one has left.
 *
 * Any program may create the pipe's name while the service is not running:
 * service_pipe.h trusts the pipe only from the service's own process, or
 * while it is not running from a console run of the user's own (on a desk).
 *
 * Usage: ignition_events [LINES]   LINES: end after that many lines (exit 0);
 * without it the program runs until it is ended (Ctrl+C).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "service_pipe.h"

#define EVENT_PIPE "\\\\.\\pipe\\qvignition"

/* Waits between two attempts to connect: doubled from the first to the last. */
#define FIRST_RETRY_MS 100
#define LAST_RETRY_MS 5000
/* The longest line taken, without its end; the service's lines are far shorter. */
#define LONGEST_LINE (64 * 1024)

/* What Connect says about a failed attempt. */
#define MESSAGE_SIZE 256

/* The Windows error `error` in words, as the system says it, without its end:
 * "All pipe instances are busy". */
static void ErrorInWords(DWORD error, char* words, DWORD size) {
    DWORD length = FormatMessageA(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
        NULL, error, 0, words, size, NULL);
    while (length > 0 && strchr(" .\r\n", words[length - 1]) != NULL) --length;
    if (length == 0) {
        snprintf(words, size, "Windows error %lu", (unsigned long)error);
    } else {
        words[length] = '\0';
    }
}

/* Says `text` on standard error unless it was the last thing said. */
static void Say(char said[MESSAGE_SIZE], const char* text) {
    if (strcmp(said, text) == 0) return;
    fprintf(stderr, "ignition_events: %s\n", text);
    snprintf(said, MESSAGE_SIZE, "%s", text);
}

/* Opens the pipe of the service, waiting while the service is away. Any
 * program may create the pipe while the service is away, so a pipe that
 * another process serves is refused, and waited out like a missing service:
 * the service takes its pipe again once that program lets go of the name.
 * `server` tells a console run, and is empty for the service. */
static HANDLE Connect(char server[MESSAGE_SIZE]) {
    DWORD retry = FIRST_RETRY_MS;
    char said[MESSAGE_SIZE] = "";
    for (;;) {
        char text[MESSAGE_SIZE];
        DWORD error;
        HANDLE pipe = OpenServicePipe(EVENT_PIPE, GENERIC_READ, &error, text, sizeof text);
        if (pipe != INVALID_HANDLE_VALUE) {
            snprintf(server, MESSAGE_SIZE, "%s", text);
            return pipe;
        }
        if (error == ERROR_PIPE_BUSY) {
            /* Every instance taken: wait for one to come free. */
            Say(said, "waiting: every instance of " EVENT_PIPE " is taken");
            WaitNamedPipeA(EVENT_PIPE, LAST_RETRY_MS);
            continue;
        }
        if (error == ERROR_FILE_NOT_FOUND) {
            snprintf(text, sizeof text, "waiting for the service: nothing serves " EVENT_PIPE);
        } else if (error != 0) {
            char words[MESSAGE_SIZE - 64];
            ErrorInWords(error, words, sizeof words);
            snprintf(text, sizeof text, "waiting for the service: %s", words);
        }
        Say(said, text);
        Sleep(retry);
        retry = retry * 2 > LAST_RETRY_MS ? LAST_RETRY_MS : retry * 2;
    }
}

int main(int argc, char** argv) {
    long limit = 0; /* 0: no limit */
    long printed = 0;
    static char line[LONGEST_LINE + 1];
    size_t length = 0;
    int tooLong = 0; /* in a line longer than LONGEST_LINE: dropped up to its end */

    if (argc > 2 || (argc == 2 && (limit = strtol(argv[1], NULL, 10)) <= 0)) {
        fprintf(stderr, "usage: ignition_events [LINES]\n");
        return 2;
    }
    for (;;) {
        char server[MESSAGE_SIZE];
        HANDLE pipe = Connect(server);
        char chunk[512];
        DWORD got;
        fprintf(stderr, "ignition_events: connected%s%s\n", server[0] ? " to a " : "", server);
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
                    /* A line longer than the buffer is refused, never overrun
                     * nor kept: each line is a whole event, so the next one
                     * stands on its own. */
                    if (tooLong) continue;
                    if (length == LONGEST_LINE) {
                        fprintf(stderr, "ignition_events: refused a line of more than %d bytes\n",
                                LONGEST_LINE);
                        tooLong = 1;
                        length = 0;
                        continue;
                    }
                    line[length++] = chunk[at];
                    continue;
                }
                if (tooLong) {
                    tooLong = 0;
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
        tooLong = 0;
        fprintf(stderr, "ignition_events: the service closed the pipe\n");
    }
}
