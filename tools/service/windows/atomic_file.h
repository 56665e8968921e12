// A file replaced as a whole, so that a power cut at any moment leaves either
// the old or the new content.
#pragma once

#include <string>

namespace qvignition::service {

// Writes `content` to <path>.tmp, flushes it to the disk and moves it over
// `path`. False with the reason in `error` when any step fails.
bool ReplaceFileAtomically(const std::wstring& path, const std::string& content,
                           std::string& error);

}  // namespace qvignition::service
