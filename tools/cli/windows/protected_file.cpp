#include "tools/cli/windows/protected_file.h"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <memory>

#include "tools/cli/windows/kernel_handle.h"

namespace qvignition::cli {

namespace {

constexpr wchar_t kProtectedAccess[] = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;AU)";

struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};

// Gives the open file the protected access list before anything is written to it.
DWORD Protect(HANDLE file) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kProtectedAccess, SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        return GetLastError();
    }
    const std::unique_ptr<void, LocalFreer> owned(descriptor);
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) return GetLastError();
    return SetSecurityInfo(file, SE_FILE_OBJECT,
                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                           nullptr, dacl, nullptr);
}

bool WriteAll(HANDLE file, const std::string& content) {
    size_t written = 0;
    while (written < content.size()) {
        DWORD chunk = 0;
        const DWORD size = static_cast<DWORD>(std::min<size_t>(content.size() - written, 1 << 20));
        if (!WriteFile(file, content.data() + written, size, &chunk, nullptr)) return false;
        written += chunk;
    }
    return FlushFileBuffers(file);
}

}  // namespace

bool WriteProtectedFile(const std::wstring& path, const std::string& content, DWORD& error) {
    const std::wstring temporary = path + L".new";
    {
        const KernelHandle file =
            FileHandle(CreateFileW(temporary.c_str(), GENERIC_WRITE | WRITE_DAC, 0, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            error = GetLastError();
            return false;
        }
        error = Protect(file.get());
        if (error == ERROR_SUCCESS && !WriteAll(file.get(), content)) error = GetLastError();
    }
    if (error == ERROR_SUCCESS &&
        !MoveFileExW(temporary.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = GetLastError();
    }
    if (error == ERROR_SUCCESS) return true;
    DeleteFileW(temporary.c_str());
    return false;
}

}  // namespace qvignition::cli
