// Windows' own DLLs that are not Known DLLs, loaded at run time from the
// system folder only. Such a DLL imported statically, or loaded by its bare
// name, is looked for in the program's folder first, where a copy planted by
// anyone who may write there would run with the program's rights (SYSTEM for
// the service). Known DLLs always come from the system folder, so those are the
// only ones the tools import statically.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "tools/common/windows/unique_handle.h"

namespace qvignition::tools {

// One system DLL, such as POWRPROF.dll, and its functions taken by name.
class SystemLibrary {
  public:
    // Loads the DLL `name` (a file name: L"POWRPROF.dll") by its full path in
    // the system folder; nothing on failure, with `failure` naming the DLL, the
    // folder and Windows' words for the error.
    static std::optional<SystemLibrary> Load(const std::wstring& name, std::string& failure);

    // Sets `function` to the DLL's function `name`, typed as the Windows
    // headers declare it (a `decltype(&SetSuspendState)` variable). False and
    // null when the DLL has none, with `failure` naming the function, the DLL's
    // path and Windows' words.
    template <typename Function>
    bool Find(const char* name, Function*& function, std::string& failure) const {
        static_assert(std::is_function_v<Function>, "a pointer to a function");
        function = reinterpret_cast<Function*>(reinterpret_cast<void*>(Address(name, failure)));
        return function != nullptr;
    }

  private:
    SystemLibrary(UniqueModule module, std::wstring path)
        : module_(std::move(module)), path_(std::move(path)) {}
    FARPROC Address(const char* name, std::string& failure) const;

    UniqueModule module_;
    std::wstring path_;
};

// Calls the function `name` of the system DLL `dll` (a file name), loaded for
// this call only, typed as the Windows headers declare it: CallSystemFunction<
// decltype(SetSuspendState)>(L"POWRPROF.dll", "SetSuspendState", BOOLEAN(FALSE), ...).
// For the real entries of a table of calls that tests replace, which are plain
// function pointers. When the DLL or the function cannot be had, returns
// `failed` with the loader's error as the last error.
template <typename Function, typename Result, typename... Arguments>
Result CallSystemFunction(const wchar_t* dll, const char* name, Result failed,
                          Arguments... arguments) {
    std::string failure;
    const std::optional<SystemLibrary> library = SystemLibrary::Load(dll, failure);
    Function* function = nullptr;
    if (!library || !library->Find(name, function, failure)) return failed;
    return function(arguments...);
}

// Makes the system folder the only place where the process looks for a DLL
// that is loaded by its bare name, also by Windows' own DLLs on the program's
// behalf. Called first in main. A failure is said on standard error with
// `program`'s name, and the program goes on: the one documented failure is a
// flag that is not valid, and this flag is; and every DLL the program names
// itself is a Known DLL, a SystemLibrary or loaded by its full path, so none of
// them comes from the program's folder even then.
void RestrictDllSearchToSystemFolder(const char* program);

}  // namespace qvignition::tools
