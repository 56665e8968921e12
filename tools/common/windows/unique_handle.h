// Kernel handles of the tools, closed when they go out of scope.
#pragma once

#include <windows.h>

#include <memory>

namespace qvignition::tools {

// Closes a handle; both null and INVALID_HANDLE_VALUE mean "none".
struct HandleCloser {
    using pointer = HANDLE;
    void operator()(HANDLE handle) const {
        if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

class UniqueHandle : public std::unique_ptr<void, HandleCloser> {
  public:
    using std::unique_ptr<void, HandleCloser>::unique_ptr;
    // INVALID_HANDLE_VALUE, as CreateFileW fails, counts as empty too.
    explicit operator bool() const { return get() && get() != INVALID_HANDLE_VALUE; }
};

}  // namespace qvignition::tools
