// The path of the host process's own executable.
#include <windows.h>

#include <vector>

#include "platform/platform.h"
#include "platform/windows/wide.h"

namespace qvignition::platform {

bool ExecutablePath(std::u16string& path) {
    // GetModuleFileNameW truncates without a terminator when the buffer is short,
    // so grow the buffer until the whole path fits.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return false;
        if (length < buffer.size()) {
            path.assign(Units(buffer.data()), length);
            return true;
        }
        if (buffer.size() >= 32768) return false;  // longer than any Windows path
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace qvignition::platform
