// The flood of the service's control pipe for the benchmark of its memory:
// CLIENTS connections, each admitted by one request answered, then "connected"
// on standard output; once the file GO exists each writes release requests as
// fast as the pipe takes them for SECONDS, reading no reply. At the end it
// prints how many bytes the pipe took from all of them together.
//   control_flood CLIENTS GO SECONDS
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr wchar_t kControlPipe[] = L"\\\\.\\pipe\\qvignition-control";
constexpr char kRequest[] = "{\"request\":\"release\",\"id\":99}\n";

// Waits up to 30 s for the service's pipe and a free instance.
HANDLE Connect() {
    for (int attempt = 0; attempt < 1500; ++attempt) {
        const HANDLE pipe = CreateFileW(kControlPipe, GENERIC_READ | FILE_WRITE_DATA, 0, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) return pipe;
        Sleep(20);
    }
    return INVALID_HANDLE_VALUE;
}

// Writes one request and reads its reply line: the service has admitted the
// connection once it answers.
bool Admitted(HANDLE pipe) {
    DWORD done = 0;
    if (!WriteFile(pipe, kRequest, sizeof kRequest - 1, &done, nullptr)) return false;
    char byte = 0;
    while (ReadFile(pipe, &byte, 1, &done, nullptr) && done == 1) {
        if (byte == '\n') return true;
    }
    return false;
}

// Waits up to 5 minutes for the file `go` to exist.
bool WaitForFile(const char* go) {
    for (int attempt = 0; attempt < 15000; ++attempt) {
        if (GetFileAttributesA(go) != INVALID_FILE_ATTRIBUTES) return true;
        Sleep(20);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const int clients = argc == 4 ? std::atoi(argv[1]) : 0;
    const DWORD seconds = argc == 4 ? std::strtoul(argv[3], nullptr, 10) : 0;
    if (clients <= 0 || seconds == 0) {
        std::fprintf(stderr, "usage: control_flood CLIENTS GO SECONDS\n");
        return 2;
    }
    std::vector<HANDLE> pipes;
    for (int client = 0; client < clients; ++client) {
        pipes.push_back(Connect());
        if (pipes.back() == INVALID_HANDLE_VALUE || !Admitted(pipes.back())) {
            std::fprintf(stderr, "control_flood: the control pipe does not answer client %d\n",
                         client);
            return 1;
        }
    }
    std::printf("connected\n");
    std::fflush(stdout);
    if (!WaitForFile(argv[2])) {
        std::fprintf(stderr, "control_flood: no file %s within 5 minutes\n", argv[2]);
        return 1;
    }

    // About 1 KB a write, so that the count is near what the pipe took.
    std::string requests;
    while (requests.size() < 1024) requests += kRequest;
    std::atomic<unsigned long long> written{0};
    for (const HANDLE pipe : pipes) {
        // A write blocks while the pipe is full; the process's end ends it.
        std::thread([pipe, &requests, &written] {
            DWORD done = 0;
            while (WriteFile(pipe, requests.data(), static_cast<DWORD>(requests.size()), &done,
                             nullptr)) {
                written += done;
            }
        }).detach();
    }
    Sleep(seconds * 1000);
    std::printf("%llu\n", written.load());
    std::fflush(stdout);
    // The writers may still wait in WriteFile.
    ExitProcess(0);
}
