/*
 * Loads qvignition.dll from a given folder, looks up its functions by name and returns the library
 * only when all of them were found. When loading fails, LoadFailure works out from the files in
 * the folder and a second trial load whether the DLL or the general-I/O library it imports is to
 * blame, and adds what to do about it. LibraryFileVersion reads the version from the file without
 * loading it through Load.
 */
#include "tools/common/windows/qvignition_library.h"

#include <optional>
#include <type_traits>
#include <vector>

#include "tools/common/windows/checked_file.h"
#include "tools/common/windows/version_resource.h"
#include "tools/common/windows/windows_text.h"

namespace qvignition::tools {

namespace {

constexpr wchar_t kLibraryName[] = L"qvignition.dll";
constexpr wchar_t kGeneralIoName[] = L"QvGeneralIo.dll";
// The DLL's own folder, then the system folder: never the current directory or PATH.
constexpr DWORD kSearchFlags = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;

std::string CannotLoad(const wchar_t* name, const std::wstring& path, DWORD error,
                       const std::string& remedy) {
    return Utf8(name) + " cannot be loaded from " + Utf8(path) + ": " + WindowsErrorText(error) +
           "; " + remedy;
}

// Why qvignition.dll at `path` did not load with `error`: the DLL itself, or
// the general-I/O library it imports.
std::string LoadFailure(const std::wstring& folder, const std::wstring& path, DWORD error) {
    const std::string libraryRemedy =
        "copy qvignition.dll from the SDK's bin folder into " + Utf8(folder);
    // Windows reports a missing DLL and a missing import of it with the same error, so the files
    // are looked for first and the code alone is not relied on.
    if (!IsFile(path)) return CannotLoad(kLibraryName, path, error, libraryRemedy);
    const std::string generalIoRemedy =
        "put the board maker's QvGeneralIo.dll (from the board's driver package) into " +
        Utf8(folder);
    const std::wstring generalIoPath = folder + L"\\" + kGeneralIoName;
    if (!IsFile(generalIoPath)) {
        return Utf8(kGeneralIoName) + ", which qvignition.dll imports, is not in " + Utf8(folder) +
               " (looked at " + Utf8(generalIoPath) + "): " + WindowsErrorText(error) + "; " +
               generalIoRemedy;
    }
    // Both files are there: load the general-I/O library alone to see whose fault it is.
    if (QvignitionLibrary::Module(LoadLibraryExW(generalIoPath.c_str(), nullptr, kSearchFlags))) {
        return CannotLoad(kLibraryName, path, error, libraryRemedy);
    }
    // The error is now that of the trial load just above, not `error`, which came from
    // qvignition.dll.
    return CannotLoad(kGeneralIoName, generalIoPath, GetLastError(), generalIoRemedy);
}

// The full path of a loaded module; one buffer of the longest Windows path
// holds any of them.
std::wstring ModulePath(HMODULE module) {
    std::vector<wchar_t> buffer(32768);
    const DWORD length =
        GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A length equal to the buffer's size means that the path was cut off; a failed call gives 0.
    // Both end as an empty string.
    return length < buffer.size() ? std::wstring(buffer.data(), length) : std::wstring();
}

}  // namespace

std::unique_ptr<QvignitionLibrary> QvignitionLibrary::Load(const std::wstring& folder,
                                                           std::string& failure) {
    const std::wstring path = folder + L"\\" + kLibraryName;
    // Searching the DLL's own folder needs a full path here, so `folder` must not be relative.
    Module module(LoadLibraryExW(path.c_str(), nullptr, kSearchFlags));
    if (!module) {
        failure = LoadFailure(folder, path, GetLastError());
        return nullptr;
    }
    QvignitionFunctions functions{};
    // Keeps only the first missing name in `failure`; the later lookups still run but do not
    // overwrite it.
    const auto take = [&](auto& function, const char* name) {
        const FARPROC address = GetProcAddress(module.get(), name);
        if (!address && failure.empty()) {
            failure = Utf8(path) + " has no function " + name + ": " +
                      WindowsErrorText(GetLastError()) +
                      "; it is not the qvignition.dll of this SDK: copy that one from the SDK's "
                      "bin folder";
        }
        // `function` is a reference, so its decltype is a reference type too; the reference is
        // taken off to cast to the plain function pointer.
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
            reinterpret_cast<void*>(address));
    };
    // Text left by the caller would stop `take` from recording a missing function and would then
    // be read below as a failed lookup.
    failure.clear();
    take(functions.open, "qvignition_open");
    take(functions.getIgnitionCount, "GetIgnitionCount");
    take(functions.getIgnitionData, "GetIgnitionData");
    take(functions.close, "qvignition_close");
    take(functions.getOutputSignal, "qvignition_get_output_signal");
    if (!failure.empty()) return nullptr;
    return std::unique_ptr<QvignitionLibrary>(
        new QvignitionLibrary(std::move(module), functions, path));
}

// Finds the module by name among those already loaded and loads nothing, so the result is empty
// until something has brought it in. The path shows which of the searched folders it came from.
std::wstring QvignitionLibrary::GeneralIoPath() const {
    const HMODULE generalIo = GetModuleHandleW(kGeneralIoName);
    if (!generalIo) return std::wstring();
    return ModulePath(generalIo);
}

std::string LibraryFileVersion(const std::wstring& folder) {
    const std::wstring path = folder + L"\\" + kLibraryName;
    if (!IsFile(path)) return "not found";
    std::string failure;
    const std::optional<VersionResource> resource = VersionResource::Read(path, failure);
    // A failed read and a file without a version are kept apart: no resource and no failure text,
    // or a resource with an empty version, both give "without version information".
    if (!failure.empty()) return "of unknown version: " + failure;
    const std::string version = resource ? resource->FileVersion() : std::string();
    return version.empty() ? "without version information" : version;
}

std::unique_ptr<QvignitionLibrary> QvignitionLibrary::LoadBesideExecutable(std::string& failure) {
    const std::wstring folder = ExecutableFolder();
    // With an empty folder, Load would look for "\qvignition.dll" in the root of the current
    // drive.
    if (folder.empty()) {
        failure = "the folder of the running executable cannot be had: " +
                  WindowsErrorText(GetLastError());
        return nullptr;
    }
    return Load(folder, failure);
}

// Gives the library out as a LoadedQvignition, so callers need not know the class that loads it.
std::unique_ptr<LoadedQvignition> LoadQvignitionBesideExecutable(std::string& failure) {
    return QvignitionLibrary::LoadBesideExecutable(failure);
}

}  // namespace qvignition::tools
