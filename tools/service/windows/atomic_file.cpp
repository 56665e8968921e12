/*
 * Writes the new content to a temporary file beside the target and renames it over the target only
 * once the data is flushed. Until that last step the target is untouched; a failed step can leave
 * the temporary file behind, which the next call overwrites.
 */
#include "tools/service/windows/atomic_file.h"

#include <windows.h>

#include "tools/common/windows/unique_handle.h"
#include "tools/common/windows/windows_text.h"

namespace qvignition::service {

using tools::UniqueHandle;

using tools::Utf8;
using tools::WindowsErrorText;

bool ReplaceFileAtomically(const std::wstring& path, const std::string& content,
                           std::string& error) {
    const std::wstring temporary = path + L".tmp";
    const auto fail = [&](const char* step, const std::wstring& file) {
        error = std::string(step) + " " + Utf8(file) + ": " + WindowsErrorText(GetLastError());
        return false;
    };
    {
        // Opened without sharing, so the handle must close at the end of this block, or the move
        // would fail.
        const UniqueHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr,
                                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return fail("cannot create", temporary);
        DWORD written = 0;
        if (!WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written,
                       nullptr) ||
            written != content.size()) {
            return fail("cannot write", temporary);
        }
        // Without this, a power cut after the move could leave the target with data missing.
        if (!FlushFileBuffers(file.get())) return fail("cannot flush", temporary);
    }
    if (!MoveFileExW(temporary.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return fail("cannot move the new file over", path);
    }
    return true;
}

}  // namespace qvignition::service
