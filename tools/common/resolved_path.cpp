#include "tools/common/resolved_path.h"

namespace qvignition::tools {

std::wstring ResolvedPath(const std::wstring& folder, const std::wstring& path) {
    std::wstring wide = path;
    for (wchar_t& unit : wide) {
        if (unit == L'/') unit = L'\\';
    }
    const bool absolute =
        (wide.size() >= 2 && wide[1] == L':') || (!wide.empty() && wide[0] == L'\\');
    if (!absolute) wide = folder + L"\\" + wide;
    // A leading "\\" opens a network or device path; it stays as it is.
    const size_t kept = wide.rfind(L"\\\\", 0) == 0 ? 2 : 0;
    std::wstring resolved = wide.substr(0, kept);
    for (size_t start = kept; start <= wide.size();) {
        const size_t end = std::min(wide.find(L'\\', start), wide.size());
        const std::wstring name = wide.substr(start, end - start);
        const bool last = end == wide.size();
        if (name == L"." || (name.empty() && !last)) {
            // "a\.\b" and "a\\b" are "a\b"; a leading "\" stays.
            if (start == 0 && name.empty()) resolved += L"\\";
        } else {
            if (!resolved.empty() && resolved.back() != L'\\') resolved += L"\\";
            resolved += name;
        }
        start = end + 1;
    }
    return resolved;
}

}  // namespace qvignition::tools
