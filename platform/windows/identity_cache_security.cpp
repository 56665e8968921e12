// Who may change the identity cache, for the tools: apart from the cache's
// reads and writes, so that the library's DLL imports nothing of it.
#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <memory>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/identity_key_handle.h"

namespace qvignition::platform {

namespace {

// Owned by Administrators; SYSTEM and Administrators change the cache and what
// lies below it, users read it.
constexpr wchar_t kProtectedCacheAccess[] = L"O:BAD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)";

struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};

}  // namespace

CacheSecurityRead ReadIdentityCacheSecurity(std::vector<uint8_t>& descriptor, uint32_t& error) {
    descriptor.clear();
    Key key;
    const LONG opened = OpenIdentityKey(READ_CONTROL | KEY_WOW64_64KEY, key);
    if (opened == ERROR_FILE_NOT_FOUND) return CacheSecurityRead::Missing;
    if (opened != ERROR_SUCCESS) {
        error = static_cast<uint32_t>(opened);
        return CacheSecurityRead::Unreadable;
    }
    constexpr SECURITY_INFORMATION kWhat = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD size = 0;
    LONG status = RegGetKeySecurity(key.get(), kWhat, nullptr, &size);
    while (status == ERROR_INSUFFICIENT_BUFFER) {
        descriptor.resize(size);
        status = RegGetKeySecurity(key.get(), kWhat, descriptor.data(), &size);
    }
    if (status != ERROR_SUCCESS) {
        descriptor.clear();
        error = static_cast<uint32_t>(status);
        return CacheSecurityRead::Unreadable;
    }
    return CacheSecurityRead::Read;
}

uint32_t ProtectIdentityCache() {
    PSECURITY_DESCRIPTOR protectedAccess = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            kProtectedCacheAccess, SDDL_REVISION_1, &protectedAccess, nullptr)) {
        return GetLastError();
    }
    const std::unique_ptr<void, LocalFreer> owned(protectedAccess);
    // Created with the protected list, so it is never open to others meanwhile.
    SECURITY_ATTRIBUTES security{sizeof security, protectedAccess, FALSE};
    HKEY created = nullptr;
    const LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, Wide(kIdentityKey), 0, nullptr, 0,
                                        READ_CONTROL | WRITE_DAC | WRITE_OWNER | KEY_WOW64_64KEY,
                                        &security, &created, nullptr);
    if (status != ERROR_SUCCESS) return static_cast<uint32_t>(status);
    const Key key(created);
    // A key that was there already keeps its old owner and list unless they are set again.
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    PSID owner = nullptr;
    if (!GetSecurityDescriptorDacl(protectedAccess, &present, &dacl, &defaulted) ||
        !GetSecurityDescriptorOwner(protectedAccess, &owner, &defaulted)) {
        return GetLastError();
    }
    return SetSecurityInfo(key.get(), SE_REGISTRY_KEY,
                           OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                               PROTECTED_DACL_SECURITY_INFORMATION,
                           owner, nullptr, dacl, nullptr);
}

}  // namespace qvignition::platform
