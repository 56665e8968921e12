// A host application for the end-to-end tests. It loads qvignition.dll through
// its import table (libqvignition.so.1 as linked, on Linux) and runs the queries named on its
// command line, printing
// "<query> = <result>" after whatever the library prints:
//   count             GetIgnitionCount()
//   data:I            GetIgnitionData(I)
//   signal:H:I        qvignition_get_output_signal(H, I)
//   threads:N:I       N threads whose first query GetIgnitionData(I) starts at once;
//                     prints the distinct results
//   retry:N           GetIgnitionCount() until it succeeds, at most N times a
//                     millisecond apart, printing "attempt = <result>" each time
//   churn:R:W:MS      reads every port once, then R threads read the ports over
//                     and over while W threads call qvignition_open and
//                     qvignition_close, for MS milliseconds; prints the first
//                     reads and how many later reads disagreed with them
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qvignition.h"
#include "tests/common/stress_runs.h"

namespace {

template <typename Values>
std::string Joined(const Values& values) {
    std::string text;
    for (int32_t value : values) text += (text.empty() ? "" : ",") + std::to_string(value);
    return text;
}

std::string RunThreads(int count, int32_t index) {
    std::vector<int32_t> results(count);
    qvignition::test::StartTogether(count, [&](int t) { results[t] = GetIgnitionData(index); });
    return Joined(std::set<int32_t>(results.begin(), results.end()));
}

std::string Retry(long long attempts) {
    for (long long attempt = 0; attempt < attempts; ++attempt) {
        const int32_t count = GetIgnitionCount();
        std::printf("attempt = %d\n", count);
        std::fflush(stdout);
        if (count >= 0) return std::to_string(count);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return "gave up";
}

std::string Churn(int readers, int churners, long long milliseconds) {
    const int32_t count = GetIgnitionCount();
    if (count <= 0) return "no ports";
    std::vector<int32_t> first(count);
    for (int32_t index = 0; index < count; ++index) first[index] = GetIgnitionData(index);
    const auto counts = qvignition::test::Churn(
        readers, churners, std::chrono::milliseconds(milliseconds),
        [&](int t, long n) {
            const int32_t index = static_cast<int32_t>((t + n) % count);
            return GetIgnitionData(index) == first[index];
        },
        [] { qvignition_close(qvignition_open()); });
    if (counts.reads == 0 || counts.openClosePairs == 0) return "nothing ran";
    return Joined(first) + "; " + std::to_string(counts.wrongReads) + " wrong";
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
    if (std::sscanf(query, "retry:%lld", &first) == 1) return Retry(first);
    long long third = 0;
    if (std::sscanf(query, "churn:%lld:%lld:%lld", &first, &second, &third) == 3) {
        return Churn(static_cast<int>(first), static_cast<int>(second), third);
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
