// libqvignition.so.1 loaded at run time: from the folder of the executable
// given, else from the installed library folder, with its five functions taken
// by name.
#pragma once

#include <memory>
#include <string>

#include "tools/common/qvignition_functions.h"

namespace qvignition::tools {

inline constexpr char kLibraryFileName[] = "libqvignition.so.1";

// Once loaded, the library stays loaded until the process ends, as the port
// table it publishes lives in it: unloaded, the table would be lost.
class QvignitionLibrary final : public LoadedQvignition {
  public:
    // From `folder`, else the installed library folder. Null on failure, with
    // `failure` saying where it looked, why each failed and what to do.
    static std::unique_ptr<QvignitionLibrary> Load(const std::string& folder, std::string& failure);
    QvignitionLibrary(const QvignitionLibrary&) = delete;
    QvignitionLibrary& operator=(const QvignitionLibrary&) = delete;

    const QvignitionFunctions& functions() const override { return functions_; }
    // The path it was loaded from.
    const std::string& path() const { return path_; }

  private:
    QvignitionLibrary(const QvignitionFunctions& functions, std::string path)
        : functions_(functions), path_(std::move(path)) {}

    QvignitionFunctions functions_;
    std::string path_;
};

// The folder of the running executable, links resolved; empty when it cannot be had.
std::string ExecutableFolder();

// The version of the library file the tool would load, from its file name
// ("1.0.0" of libqvignition.so.1.0.0); "not found" when there is none.
std::string LibraryFileVersion(const std::string& folder);

}  // namespace qvignition::tools
