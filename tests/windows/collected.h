// What another thread hands a test, kept in the order it came, and bounded
// waits for it.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace qvignition::test {

template <typename Item>
class Collected {
  public:
    void Add(Item item) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
        changed_.notify_all();
    }
    // Waits until `done` holds for what has come; false when it does not in time.
    bool WaitUntil(const std::function<bool(const std::vector<Item>&)>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return done(items_); });
    }
    std::vector<Item> items() {
        std::lock_guard lock(mutex_);
        return items_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Item> items_;
};

// Lines, such as a log's, and a wait for one that contains a part.
class LineSink : public Collected<std::string> {
  public:
    bool WaitFor(const std::string& part,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return WaitUntil(
            [&](const std::vector<std::string>& lines) {
                return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                    return line.find(part) != std::string::npos;
                });
            },
            timeout);
    }
    std::vector<std::string> lines() { return items(); }
    // How many lines so far contain `part`.
    size_t Count(const std::string& part) {
        const std::vector<std::string> all = items();
        return std::count_if(all.begin(), all.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        });
    }
};

}  // namespace qvignition::test
