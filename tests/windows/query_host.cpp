// A host application for the end-to-end tests. It loads qvignition.dll through
// its import table and runs the queries named on its command line, printing
// "<query> = <result>" after whatever the library prints:
//   count             GetIgnitionCount()
//   data:I            GetIgnitionData(I)
//   signal:H:I        qvignition_get_output_signal(H, I)
//   threads:N:I       N threads whose first query GetIgnitionData(I) starts at once;
//                     prints the distinct results
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qvignition.h"

namespace {

std::string RunThreads(int count, int32_t index) {
    std::atomic<int> ready{0};
    std::vector<int32_t> results(count);
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready < count) std::this_thread::yield();
            results[t] = GetIgnitionData(index);
        });
    }
    for (auto& thread : threads) thread.join();
    std::string distinct;
    for (int32_t result : std::set<int32_t>(results.begin(), results.end())) {
        distinct += (distinct.empty() ? "" : ",") + std::to_string(result);
    }
    return distinct;
}

std::string Run(const char* query) {
    long long first = 0, second = 0;
    if (std::strcmp(query, "count") == 0) return std::to_string(GetIgnitionCount());
    if (std::sscanf(query, "data:%lld", &first) == 1) {
        return std::to_string(GetIgnitionData(static_cast<int32_t>(first)));
    }
    if (std::sscanf(query, "signal:%lld:%lld", &first, &second) == 2) {
        return std::to_string(qvignition_get_output_signal(first, static_cast<int32_t>(second)));
    }
    if (std::sscanf(query, "threads:%lld:%lld", &first, &second) == 2) {
        return RunThreads(static_cast<int>(first), static_cast<int32_t>(second));
    }
    return "unknown query";
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string result = Run(argv[i]);
        std::printf("%s = %s\n", argv[i], result.c_str());
        std::fflush(stdout);
    }
    return 0;
}
