// A DLL planted beside a program under the name of a system DLL that is not a
// Known DLL (VERSION.dll, POWRPROF.dll): it exports that DLL's functions the
// tools use, each failing. It leaves <its own path>.loaded when it is loaded
// and <its own path>.called when one of its functions is called, so that a
// test sees whether anything took it instead of the system's own.
#include <windows.h>

#include <string>
#include <vector>

namespace {

// Creates <the path of the module that holds this code><suffix>.
void Mark(HMODULE self, const wchar_t* suffix) {
    std::vector<wchar_t> path(32768);
    const DWORD length = GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
    const std::wstring mark = std::wstring(path.data(), length) + suffix;
    const HANDLE file =
        CreateFileW(mark.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

void MarkCalled() {
    HMODULE self = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<const wchar_t*>(&MarkCalled), &self);
    Mark(self, L".called");
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, void*) {
    if (reason == DLL_PROCESS_ATTACH) Mark(self, L".loaded");
    return TRUE;
}

extern "C" DWORD WINAPI GetFileVersionInfoSizeW(const wchar_t*, DWORD*) {
    MarkCalled();
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return 0;
}

extern "C" BOOL WINAPI GetFileVersionInfoW(const wchar_t*, DWORD, DWORD, void*) {
    MarkCalled();
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
}

extern "C" BOOL WINAPI VerQueryValueW(const void*, const wchar_t*, void**, UINT*) {
    MarkCalled();
    return FALSE;
}

extern "C" BOOLEAN WINAPI SetSuspendState(BOOLEAN, BOOLEAN, BOOLEAN) {
    MarkCalled();
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}
