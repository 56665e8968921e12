// A file's version resource, read through VERSION.dll, which is not a Known DLL
// and so is loaded from the system folder only (SystemLibrary).
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/common/windows/system_library.h"

namespace qvignition::tools {

class VersionResource {
  public:
    // The version resource of the file at `path`. Nothing when the file has
    // none (or cannot be read), with `failure` empty; nothing with `failure`
    // saying why when VERSION.dll or one of its functions cannot be had.
    static std::optional<VersionResource> Read(const std::wstring& path, std::string& failure);

    // "1.0.0.0", from the fixed part; empty when the resource has no fixed part.
    std::string FileVersion() const;
    // A value of the string part, such as L"FileDescription", in the first
    // language the resource lists that has it; nothing when none has it.
    std::optional<std::wstring> Text(const std::wstring& name) const;

  private:
    VersionResource(SystemLibrary library, decltype(&VerQueryValueW) query, std::vector<BYTE> block)
        : library_(std::move(library)), query_(query), block_(std::move(block)) {}

    SystemLibrary library_;  // holds the DLL of query_
    decltype(&VerQueryValueW) query_;
    std::vector<BYTE> block_;
};

}  // namespace qvignition::tools
