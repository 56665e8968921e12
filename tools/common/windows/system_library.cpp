/*
 * Loads a Windows DLL from the system folder by its full path and looks up functions in it. Load
 * and Address put the reason for a failure in a text, and Load hands the module to the object it
 * returns.
 */
#include "tools/common/windows/system_library.h"

#include <cstdio>
#include <vector>

#include "tools/common/windows/windows_text.h"

namespace qvignition::tools {

namespace {

// "C:\Windows\system32"; empty when Windows does not say.
std::wstring SystemFolder() {
    std::vector<wchar_t> buffer(MAX_PATH);
    const UINT length = GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
    // When the buffer is too small, the call returns the size needed instead of the length
    // written, so the buffer holds no path then.
    if (length == 0 || length >= buffer.size()) return std::wstring();
    return std::wstring(buffer.data(), length);
}

}  // namespace

std::optional<SystemLibrary> SystemLibrary::Load(const std::wstring& name, std::string& failure) {
    const std::wstring folder = SystemFolder();
    if (folder.empty()) {
        failure = Utf8(name) + " cannot be loaded: the system folder cannot be had: " +
                  WindowsErrorText(GetLastError());
        return std::nullopt;
    }
    // By its full path: a load by name alone takes a DLL of that name that is
    // loaded already, from wherever it came. Its own imports come from the
    // system folder too.
    std::wstring path = folder + L"\\" + name;
    UniqueModule module(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (!module) {
        // The error is taken before the message is built, as the calls made for its text may
        // change the last error; it is then set again, because CallSystemFunction promises it to
        // its callers.
        const DWORD error = GetLastError();
        failure =
            Utf8(name) + " cannot be loaded from " + Utf8(folder) + ": " + WindowsErrorText(error);
        SetLastError(error);
        return std::nullopt;
    }
    // The object now owns the module, so a function found through it may be called only while that
    // object lives.
    return SystemLibrary(std::move(module), std::move(path));
}

FARPROC SystemLibrary::Address(const char* name, std::string& failure) const {
    const FARPROC address = GetProcAddress(module_.get(), name);
    if (!address) {
        const DWORD error = GetLastError();
        failure = Utf8(path_) + " has no function " + name + ": " + WindowsErrorText(error);
        SetLastError(error);
    }
    return address;
}

// This affects later loads only; what the program imports statically is already loaded when main
// starts.
void RestrictDllSearchToSystemFolder(const char* program) {
    if (SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) return;
    std::fprintf(stderr,
                 "%s: the search for DLLs cannot be restricted to the system folder "
                 "(SetDefaultDllDirectories: %s); going on, as every DLL this program loads is "
                 "loaded from the system folder or by its full path\n",
                 program, WindowsErrorText(GetLastError()).c_str());
}

}  // namespace qvignition::tools
