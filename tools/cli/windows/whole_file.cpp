/*
 * Reads a file into a string chunk by chunk until ReadFile succeeds with zero bytes, which marks
 * the end of the file.
 */
#include "tools/cli/windows/whole_file.h"

#include <windows.h>

#include "tools/service/windows/unique_handle.h"

namespace qvignition::cli {

bool ReadWholeFile(const std::wstring& path, std::string& content) {
    // Full sharing lets other processes write, rename or delete the file meanwhile.
    const service::UniqueHandle file(CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    // A failed open leaves `content` untouched; a failed read leaves the part already read.
    content.clear();
    for (;;) {
        char chunk[65536];
        DWORD got = 0;
        if (!ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr)) return false;
        if (got == 0) return true;
        content.append(chunk, got);
    }
}

}  // namespace qvignition::cli
