/*
 * Reads a file's version resource into a memory block and answers queries from that block. Read
 * loads VERSION.dll, finds its three functions and fills the block; FileVersion and Text then
 * query it without opening the file again. The object keeps DLL, query function and block
 * together, as each query needs all three.
 */
#include "tools/common/windows/version_resource.h"

#include <cstdio>
#include <utility>

namespace qvignition::tools {

std::optional<VersionResource> VersionResource::Read(const std::wstring& path,
                                                     std::string& failure) {
    // Load and Find write to this text only when they fail, so one that is still empty on return
    // tells the caller that the file gave no resource.
    failure.clear();
    std::optional<SystemLibrary> library = SystemLibrary::Load(L"VERSION.dll", failure);
    decltype(&GetFileVersionInfoSizeW) getInfoSize = nullptr;
    decltype(&GetFileVersionInfoW) getInfo = nullptr;
    decltype(&VerQueryValueW) query = nullptr;
    if (!library || !library->Find("GetFileVersionInfoSizeW", getInfoSize, failure) ||
        !library->Find("GetFileVersionInfoW", getInfo, failure) ||
        !library->Find("VerQueryValueW", query, failure)) {
        return std::nullopt;
    }
    DWORD ignored = 0;
    const DWORD size = getInfoSize(path.c_str(), &ignored);
    std::vector<BYTE> block(size);
    if (size == 0 || !getInfo(path.c_str(), 0, size, block.data())) return std::nullopt;
    return VersionResource(std::move(*library), query, std::move(block));
}

std::string VersionResource::FileVersion() const {
    void* value = nullptr;
    UINT size = 0;
    // The path "\" asks for the fixed part; the pointer returned lies inside block_ and is not
    // freed.
    if (!query_(block_.data(), L"\\", &value, &size) || size < sizeof(VS_FIXEDFILEINFO)) {
        return std::string();
    }
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    return std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
           std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
           std::to_string(LOWORD(fixed->dwFileVersionLS));
}

std::optional<std::wstring> VersionResource::Text(const std::wstring& name) const {
    struct Language {
        WORD language;
        WORD codePage;
    };
    void* languages = nullptr;
    UINT languagesSize = 0;
    if (!query_(block_.data(), L"\\VarFileInfo\\Translation", &languages, &languagesSize)) {
        languagesSize = 0;
    }
    // Each entry takes 4 bytes, so a size of 8 means two languages; a resource without the list
    // has size 0 and skips the loop.
    for (UINT index = 0; index < languagesSize / sizeof(Language); ++index) {
        const Language& language = static_cast<const Language*>(languages)[index];
        // Language 0x0409 with code page 0x04b0 becomes "040904b0", the name of that language's
        // string table.
        wchar_t hex[16];
        std::swprintf(hex, sizeof hex / sizeof hex[0], L"%04x%04x", language.language,
                      language.codePage);
        const std::wstring key = L"\\StringFileInfo\\" + std::wstring(hex) + L"\\";
        void* value = nullptr;
        UINT length = 0;
        if (query_(block_.data(), (key + name).c_str(), &value, &length) && length > 0) {
            // The length counts the terminator.
            const auto* text = static_cast<const wchar_t*>(value);
            return std::wstring(text, text[length - 1] == L'\0' ? length - 1 : length);
        }
    }
    return std::nullopt;
}

}  // namespace qvignition::tools
