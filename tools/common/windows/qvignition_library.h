// qvignition.dll loaded at run time from the folder of the running executable,
// never from the current directory or PATH, with its five functions taken by
// name. A program that links the DLL's import library cannot even start when
// the DLL is missing; one that loads it can say what is wrong and try again.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "qvignition.h"
#include "tools/common/qvignition_functions.h"
#include "tools/common/windows/system_library.h"

namespace qvignition::tools {

class QvignitionLibrary final : public LoadedQvignition {
  public:
    // Loads <folder>\qvignition.dll; its import QvGeneralIo.dll is looked for in
    // that folder and in the system folder only. Null on failure, with
    // `failure` saying which DLL is missing or unloadable, the path looked at,
    // Windows' words for the error and what to do.
    static std::unique_ptr<QvignitionLibrary> Load(const std::wstring& folder,
                                                   std::string& failure);
    // The same from the folder of the running executable.
    static std::unique_ptr<QvignitionLibrary> LoadBesideExecutable(std::string& failure);

    QvignitionLibrary(const QvignitionLibrary&) = delete;
    QvignitionLibrary& operator=(const QvignitionLibrary&) = delete;

    const QvignitionFunctions& functions() const override { return functions_; }
    // The full path of the loaded qvignition.dll.
    const std::wstring& path() const { return path_; }
    // The full path of the QvGeneralIo.dll loaded with it; empty when it cannot be had.
    std::wstring GeneralIoPath() const;

    using Module = UniqueModule;

  private:
    QvignitionLibrary(Module module, const QvignitionFunctions& functions, std::wstring path)
        : module_(std::move(module)), functions_(functions), path_(std::move(path)) {}

    Module module_;
    QvignitionFunctions functions_;
    std::wstring path_;
};

// The file version of <folder>\qvignition.dll, "1.0.0.0"; "not found" when there
// is no such file, "without version information" when it has none, "of unknown
// version: " and why when VERSION.dll cannot be had from the system folder.
std::string LibraryFileVersion(const std::wstring& folder);

}  // namespace qvignition::tools
