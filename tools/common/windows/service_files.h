// The service's files as its management reads them (the service itself reads
// them checked, through service_trust.h), and paths given relative to the
// service's folder.
#pragma once

#include <string>

namespace qvignition::service {

enum class FileRead { Read, Missing, Unreadable };

// Reads the whole file, sharing it with every other reader and writer; on
// Unreadable, `error` says why.
FileRead ReadWholeFile(const std::wstring& path, std::string& text, std::string& error);

// `path` (UTF-8, / or \) made absolute against `folder` unless it already is.
std::wstring ResolveInFolder(const std::wstring& folder, const std::string& path);

}  // namespace qvignition::service
