// Thread drills shared by the native stress tests and the Windows test host.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace qvignition::test {

// Runs body(t) for t = 0 .. threads-1, each on its own thread; no body starts
// before every thread is running, so first calls overlap as far as they can.
template <typename Body>
void StartTogether(int threads, Body body) {
    std::atomic<int> waiting{threads};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&waiting, &body, t] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            body(t);
        });
    }
    for (auto& thread : pool) thread.join();
}

struct ChurnCounts {
    long reads = 0;
    long wrongReads = 0;
    long openClosePairs = 0;
};

// `readers` threads call read(r, n) for their n-th read (from 0), which tells
// whether the answer was right,
// while `churners` threads call openClose() over and over, until `duration`
// has passed. Every thread starts at once.
template <typename Read, typename OpenClose>
ChurnCounts Churn(int readers, int churners, std::chrono::milliseconds duration, Read read,
                  OpenClose openClose) {
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0}, wrongReads{0}, pairs{0};
    StartTogether(readers + churners + 1, [&](int t) {
        if (t == readers + churners) {
            std::this_thread::sleep_for(duration);
            stop = true;
            return;
        }
        long done = 0, wrong = 0;
        while (!stop.load()) {
            if (t >= readers) {
                openClose();
            } else if (!read(t, done)) {
                ++wrong;
            }
            ++done;
        }
        (t >= readers ? pairs : reads) += done;
        wrongReads += wrong;
    });
    return ChurnCounts{reads, wrongReads, pairs};
}

}  // namespace qvignition::test
