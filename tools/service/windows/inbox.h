// Work for the service's loop from other threads (control connections, the
// answers of user sessions): queued here and carried out on the loop's thread,
// which alone touches the engine.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "tools/common/windows/unique_handle.h"

namespace qvignition::service {

class Inbox {
  public:
    // Set whenever work was posted and not yet taken; null when it cannot be made.
    HANDLE ready() const { return ready_.get(); }

    void Post(std::function<void()> work) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        SetEvent(ready_.get());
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
