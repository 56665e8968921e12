// planted_dll_probe.exe HOW NAME: loads the DLL NAME from its own folder's
// point of view and, when it has GetFileVersionInfoSizeW, calls that (which
// does nothing of consequence). HOW is "plain" (LoadLibraryW, as a program does
// that trusts the search order), "restricted" (the same after
// RestrictDllSearchToSystemFolder) or "system" (SystemLibrary::Load).
// Exit 0 when the DLL loaded, 1 when not, 2 on bad arguments.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/common/windows/system_library.h"
#include "tools/common/windows/windows_text.h"

namespace {

using namespace qvignition::tools;

std::string ModulePath(HMODULE module) {
    std::vector<wchar_t> path(32768);
    const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    return Utf8(std::wstring(path.data(), length));
}

void CallVersionFunction(decltype(&GetFileVersionInfoSizeW) getInfoSize) {
    DWORD ignored = 0;
    if (getInfoSize) getInfoSize(L"planted_dll_probe.exe", &ignored);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string how = argc == 3 ? argv[1] : "";
    if (how != "plain" && how != "restricted" && how != "system") {
        std::fputs("usage: planted_dll_probe plain|restricted|system NAME\n", stderr);
        return 2;
    }
    const std::wstring name = Wide(argv[2]);
    if (how == "system") {
        std::string failure;
        const auto library = SystemLibrary::Load(name, failure);
        decltype(&GetFileVersionInfoSizeW) getInfoSize = nullptr;
        if (library && library->Find("GetFileVersionInfoSizeW", getInfoSize, failure)) {
            CallVersionFunction(getInfoSize);
        }
        std::printf("%s\n", library ? "loaded from the system folder" : failure.c_str());
        return library ? 0 : 1;
    }
    if (how == "restricted") RestrictDllSearchToSystemFolder("planted_dll_probe");
    const UniqueModule module(LoadLibraryW(name.c_str()));
    if (!module) {
        std::printf("not loaded: %s\n", WindowsErrorText(GetLastError()).c_str());
        return 1;
    }
    CallVersionFunction(reinterpret_cast<decltype(&GetFileVersionInfoSizeW)>(
        reinterpret_cast<void*>(GetProcAddress(module.get(), "GetFileVersionInfoSizeW"))));
    std::printf("loaded %s\n", ModulePath(module.get()).c_str());
    return 0;
}
