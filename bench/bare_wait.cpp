// The baseline of the service's CPU time: a process that does nothing but wait
// on an event that is never set, MS milliseconds at a time, as the service's
// loop waits between two polls.
//   bare_wait MS
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const DWORD milliseconds = argc == 2 ? std::strtoul(argv[1], nullptr, 10) : 0;
    const HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (milliseconds == 0 || !never) {
        std::fprintf(stderr, "usage: bare_wait MS (a whole number of milliseconds above 0)\n");
        return 2;
    }
    for (;;) WaitForSingleObject(never, milliseconds);
}
