// A file read whole as bytes, as the service reads its configuration and state.
#pragma once

#include <string>

namespace qvignition::cli {

// False when the file cannot be opened or read (a folder cannot).
bool ReadWholeFile(const std::wstring& path, std::string& content);

}  // namespace qvignition::cli
