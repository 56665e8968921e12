// Finds and loads the general-I/O provider for an executable in the folder
// given, as the library does, and prints where it looked and what it took:
// "secure 0|1", then one line a candidate, "<path>: taken" or "<path>: <why not>".
#include <sys/auxv.h>

#include <cstdio>
#include <vector>

#include "platform/linux/general_io_provider.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::vector<qvignition::platform::ProviderCandidate> candidates;
    const auto provider = qvignition::platform::GeneralIoProvider::Load(argv[1], candidates);
    std::printf("secure %d\n", getauxval(AT_SECURE) != 0 ? 1 : 0);
    for (const auto& candidate : candidates) {
        std::printf("%s: %s\n", candidate.path.c_str(),
                    candidate.refusal.empty() ? "taken" : candidate.refusal.c_str());
    }
    return provider ? 0 : 1;
}
