/*
 * Writes the file in two steps: the content is replaced first, then the file gets an access list
 * built from a fixed SDDL string. The list is set by path, so it must come second: set earlier, it
 * would go to the old file.
 */
#include "tools/cli/windows/protected_file.h"

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <memory>

#include "tools/common/windows/windows_text.h"
#include "tools/service/windows/atomic_file.h"

namespace qvignition::cli {

namespace {

constexpr wchar_t kProtectedAccess[] = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;AU)";

struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};

DWORD Protect(const std::wstring& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kProtectedAccess, SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        return GetLastError();
    }
    // `dacl` points into this descriptor, so the memory must stay owned until
    // SetNamedSecurityInfoW has returned.
    const std::unique_ptr<void, LocalFreer> owned(descriptor);
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) return GetLastError();
    return SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                 nullptr, nullptr, dacl, nullptr);
}

}  // namespace

bool WriteProtectedFile(const std::wstring& path, const std::string& content, std::string& error) {
    if (!service::ReplaceFileAtomically(path, content, error)) return false;
    // On false from here the new content is already in place; only its access list was not set.
    if (const DWORD status = Protect(path); status != ERROR_SUCCESS) {
        error = "cannot set the access list of " + tools::Utf8(path) + ": " +
                tools::WindowsErrorText(status);
        return false;
    }
    return true;
}

}  // namespace qvignition::cli
