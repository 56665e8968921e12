// The service's files as its management reads them (the service itself reads
// them checked, through service_trust.h), and paths given relative to the
// service's folder.
#pragma once

#include <cstddef>
#include <string>

namespace qvignition::service {

enum class FileRead { Read, Missing, Unreadable };

// Reads the file, sharing it with every other reader and writer, up to one byte
// beyond `limit`: `text` longer than `limit` means the file is longer, and the
// rest is not read. On Unreadable, `error` says why.
FileRead ReadFileUpTo(const std::wstring& path, size_t limit, std::string& text,
                      std::string& error);

// `path` (UTF-8, / or \) made absolute against `folder` unless it already
// is, in the one form of ResolvedPath.
std::wstring ResolveInFolder(const std::wstring& folder, const std::string& path);

}  // namespace qvignition::service
