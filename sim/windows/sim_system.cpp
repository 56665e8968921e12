// The desk simulator's system on Windows.
#include "sim/sim_system.h"

#include <windows.h>

namespace qvignition::sim {

namespace {

// Widened before the shift, because shifting a 32-bit value by 32 bits is undefined.
ULONGLONG Units(const FILETIME& time) {
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

// QvGeneralIo.state in the folder of this DLL, in the ANSI code page; empty
// when the DLL's own path cannot be had.
std::string DefaultStatePath() {
    HMODULE self = nullptr;
    wchar_t path[32768];
    // Looks the module up by the address of a function inside it, since a null module would name
    // the host program instead. The reference count stays unchanged, so there is nothing to free.
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&DefaultStatePath), &self)) {
        return std::string();
    }
    const DWORD length = GetModuleFileNameW(self, path, sizeof path / sizeof path[0]);
    // A path cut short returns the full buffer size, so that length counts as failure too.
    if (length == 0 || length >= sizeof path / sizeof path[0]) return std::string();
    std::wstring file(path, length);
    file = file.substr(0, file.rfind(L'\\') + 1) + L"QvGeneralIo.state";
    // The first call only measures. With the length passed explicitly no terminator is counted, so
    // the string gets exactly the converted bytes.
    const int bytes = WideCharToMultiByte(CP_ACP, 0, file.data(), static_cast<int>(file.size()),
                                          nullptr, 0, nullptr, nullptr);
    std::string narrow(bytes > 0 ? bytes : 0, '\0');
    WideCharToMultiByte(CP_ACP, 0, file.data(), static_cast<int>(file.size()), narrow.data(), bytes,
                        nullptr, nullptr);
    return narrow;
}

FileLook LookAt(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
        return {FileLook::Kind::Present,
                (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
                Units(data.ftCreationTime), Units(data.ftLastWriteTime)};
    }
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        // Size and times stay 0, so two absent looks compare equal and MustRead skips the read.
        return {FileLook::Kind::Absent};
    }
    return {};  // cannot be looked at: read it every time
}

uint64_t SystemTimeUnits() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return Units(now);
}

}  // namespace qvignition::sim

// Nothing is set up at load; returning FALSE on process attach would make the load fail.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
