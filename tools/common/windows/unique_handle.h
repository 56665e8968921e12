// The Windows resources of the tools, each released when it goes out of scope:
// kernel handles, memory Windows gave with LocalAlloc, registry keys, service
// handles and loaded DLLs.
#pragma once

#include <windows.h>

#include <memory>
#include <type_traits>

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

struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};
// A SID, a security descriptor or text that Windows allocated with LocalAlloc.
template <typename T = void>
using UniqueLocal = std::unique_ptr<T, LocalFreer>;

struct KeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

struct ServiceHandleCloser {
    void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using ServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceHandleCloser>;

struct ModuleFreer {
    void operator()(HMODULE module) const { FreeLibrary(module); }
};
using UniqueModule = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleFreer>;

}  // namespace qvignition::tools
