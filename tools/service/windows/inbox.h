// Work for the service's loop from other threads (the answers of user
// sessions): queued here and carried out on the loop's thread, which alone
// touches the engine. At most kMostWaiting pieces wait at once, so that no
// sender can grow the service while the loop is busy (a long before-action
// command): beyond them, work is refused.
#pragma once

#include <windows.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "tools/common/windows/unique_handle.h"

namespace qvignition::service {

class Inbox {
  public:
    static constexpr size_t kMostWaiting = 256;

    // Set whenever work was posted and not yet taken; null when it cannot be made.
    HANDLE ready() const { return ready_.get(); }

    // False when kMostWaiting pieces wait already: `work` is dropped.
    bool Post(std::function<void()> work) {
        std::lock_guard lock(mutex_);
        if (queue_.size() >= kMostWaiting) return false;
        queue_.push_back(std::move(work));
        SetEvent(ready_.get());
        return true;
    }

    // Everything posted so far, in order.
    std::deque<std::function<void()>> Take() {
        std::lock_guard lock(mutex_);
        return std::exchange(queue_, {});
    }

  private:
    tools::UniqueHandle ready_{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
};

}  // namespace qvignition::service
