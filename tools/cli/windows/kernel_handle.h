// An owned kernel handle, closed when it goes out of scope.
#pragma once

#include <windows.h>

#include <memory>

namespace qvignition::cli {

struct KernelHandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using KernelHandle = std::unique_ptr<void, KernelHandleCloser>;

// A handle from CreateFileW, empty when the call failed (INVALID_HANDLE_VALUE).
inline KernelHandle FileHandle(HANDLE handle) {
    return KernelHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

}  // namespace qvignition::cli
