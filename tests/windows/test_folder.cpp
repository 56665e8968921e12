#include "tests/windows/test_folder.h"

#include <windows.h>

#include <vector>

namespace qvignition::test {

std::wstring ThisFolder() {
    // Room for the longest path Windows allows, so a deep build folder is not cut at MAX_PATH.
    std::vector<wchar_t> path(32768);
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    const std::wstring text(path.data(), length);
    return text.substr(0, text.rfind(L'\\'));
}

std::wstring Extended(const std::wstring& path) {
    return L"\\\\?\\" + path;
}

std::wstring MakeTempFolder(const std::wstring& prefix) {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    wchar_t folder[MAX_PATH];
    GetTempFileNameW(base, prefix.c_str(), 0, folder);
    // With 0 as its number, GetTempFileNameW creates an empty file to reserve the name; it must go
    // before a folder can take that name.
    DeleteFileW(folder);
    CreateDirectoryW(folder, nullptr);
    return folder;
}

void MakeFolders(const std::wstring& path) {
    // The search starts past the root: for C:\a\b the loop makes C:\a and the last call C:\a\b. A
    // folder already there only makes its call fail.
    for (size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
        CreateDirectoryW(Extended(path.substr(0, at)).c_str(), nullptr);
    }
    CreateDirectoryW(Extended(path).c_str(), nullptr);
}

void RemoveTree(const std::wstring& path) {
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW(Extended(path + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            // Following these would recurse into the same folder or its parent.
            if (name == L"." || name == L"..") continue;
            const std::wstring child = path + L"\\" + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(child);
            } else {
                DeleteFileW(Extended(child).c_str());
            }
        } while (FindNextFileW(search, &entry));
        FindClose(search);
    }
    RemoveDirectoryW(Extended(path).c_str());
}

std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

}  // namespace qvignition::test
