/*
 * hold_while_busy: holds the ignition service's action (the shutdown once the
 * ignition has been off long enough) back while it works, then lets it go.
 *
 * The service (qvignition-service.exe) takes requests through the named pipe
 * \\.\pipe\qvignition-control: one JSON object per line each way, and exactly
 * one reply line to each request line.
 *   {"request":"hold","reason":"...","seconds":N}  ->  {"reply":"held","id":7,"until":"..."}
 *   {"request":"release","id":7}                   ->  {"reply":"released","id":7}
 *   a request the service does not grant           ->  {"reply":"refused","why":"..."}
 * A hold ends when it is released, when its seconds run out, when the holds'
 * budget ends it, or when the process that made it ends (also when this
 * program crashes); a restart of the service drops every hold. A hold ended
 * by anything but its release is told unasked, as a line with "event":
 *   {"event":"ended","id":7,"why":"budget"}   (or "expired", "disconnected") The pipe is trusted
 * only from the service's own process, or while it is not running from a console run of the user's
 * own (service_pipe.h).
 *
 * Usage: hold_while_busy [SECONDS]   SECONDS: how long the work takes (default
 * 5). Exit 0 when the work was done under the hold, 1 when the service cannot
 * be reached or refuses the hold.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "service_pipe.h"

#define CONTROL_PIPE "\\\\.\\pipe\\qvignition-control"
/* Plain text: a reason from elsewhere must be escaped for JSON. 1 to 200
 * characters, no control characters. */
#define REASON "hold_while_busy: the example's work"
/* The hold outlives the work by this much, should the release never come. */
#define MARGIN_SECONDS 30
/* Far longer than any reply. */
#define REPLY_SIZE 1024

/* What was read beyond the last line taken. */
static char pending[REPLY_SIZE];
static DWORD pendingLength = 0;

/* Reads the next line (without its end) into `line`; 0 when the pipe fails
 * or the line does not fit. */
static int ReadLine(HANDLE pipe, char line[REPLY_SIZE]) {
    char* end;
    DWORD done;
    while (!(end = memchr(pending, '\n', pendingLength))) {
        if (pendingLength == REPLY_SIZE ||
            !ReadFile(pipe, pending + pendingLength, REPLY_SIZE - pendingLength, &done, NULL)) {
            return 0;
        }
        pendingLength += done;
    }
    memcpy(line, pending, (size_t)(end - pending));
    line[end - pending] = '\0';
    pendingLength -= (DWORD)(end + 1 - pending);
    memmove(pending, end + 1, pendingLength);
    return 1;
}

/* Sends one request line and reads its reply line (without its end) into
 * `reply`, printing a line unasked for that comes first; 0 when the pipe
 * fails or the reply does not fit. */
static int Ask(HANDLE pipe, const char* request, char reply[REPLY_SIZE]) {
    DWORD done;
    if (!WriteFile(pipe, request, (DWORD)strlen(request), &done, NULL)) return 0;
    for (;;) {
        if (!ReadLine(pipe, reply)) return 0;
        if (strncmp(reply, "{\"event\"", 8) != 0) return 1;
        printf("%s\n", reply);
    }
}

/* The text of the string member `key` of a reply, its \" and \\ undone, into
 * `text`; "?" when the reply has none. */
static void TextOf(const char* reply, const char* key, char* text, size_t size) {
    char pattern[64];
    const char* at;
    size_t length = 0;
    snprintf(pattern, sizeof pattern, "\"%s\":\"", key);
    at = strstr(reply, pattern);
    if (!at) {
        snprintf(text, size, "?");
        return;
    }
    for (at += strlen(pattern); *at && *at != '"' && length + 1 < size; ++at) {
        if (*at == '\\' && at[1]) ++at;
        text[length++] = *at;
    }
    text[length] = '\0';
}

int main(int argc, char** argv) {
    long seconds = 5;
    char request[256];
    char reply[REPLY_SIZE];
    char text[REPLY_SIZE];
    const char* id;
    DWORD error;
    HANDLE pipe;

    if (argc > 2 || (argc == 2 && ((seconds = strtol(argv[1], NULL, 10)) < 1 || seconds > 3600))) {
        fprintf(stderr, "usage: hold_while_busy [SECONDS]   (1 to 3600)\n");
        return 2;
    }
    pipe = OpenServicePipe(CONTROL_PIPE, GENERIC_READ | GENERIC_WRITE, &error, text, sizeof text);
    if (pipe == INVALID_HANDLE_VALUE) {
        if (error != 0) {
            snprintf(text, sizeof text, "cannot open %s (error %lu): is the service running?",
                     CONTROL_PIPE, (unsigned long)error);
        }
        fprintf(stderr, "hold_while_busy: %s\n", text);
        return 1;
    }
    if (text[0]) fprintf(stderr, "hold_while_busy: holding through a %s\n", text);
    snprintf(request, sizeof request,
             "{\"request\":\"hold\",\"reason\":\"" REASON "\",\"seconds\":%ld}\n",
             seconds + MARGIN_SECONDS);
    if (!Ask(pipe, request, reply)) {
        fprintf(stderr, "hold_while_busy: no reply (error %lu)\n", (unsigned long)GetLastError());
        CloseHandle(pipe);
        return 1;
    }
    printf("%s\n", reply);
    id = strstr(reply, "\"id\":");
    if (!strstr(reply, "\"reply\":\"held\"") || !id) {
        TextOf(reply, "why", text, sizeof text);
        fprintf(stderr, "hold_while_busy: refused: %s\n", text);
        CloseHandle(pipe);
        return 1;
    }
    printf("working for %ld s\n", seconds);
    fflush(stdout);
    Sleep((DWORD)seconds * 1000);
    /* The id as the service wrote it: digits up to the next ',' or '}'. */
    snprintf(request, sizeof request, "{\"request\":\"release\",\"id\":%.*s}\n",
             (int)strcspn(id + 5, ",}"), id + 5);
    if (Ask(pipe, request, reply)) printf("%s\n", reply);
    /* Closing the connection ends the hold, whatever the release's reply. */
    CloseHandle(pipe);
    return 0;
}
