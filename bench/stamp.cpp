// The moment a process began to run its own code, for the service's timing:
// the system clock in nanoseconds since 1970, as one line on standard output
// or into FILE.
//   stamp [FILE]
#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    const long long now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    if (argc > 2) {
        std::fprintf(stderr, "usage: stamp [FILE]\n");
        return 2;
    }
    std::FILE* out = argc == 2 ? std::fopen(argv[1], "w") : stdout;
    if (!out) return 1;
    std::fprintf(out, "%lld\n", now);
    std::fflush(out);
    return argc == 2 && std::fclose(out) != 0 ? 1 : 0;
}
