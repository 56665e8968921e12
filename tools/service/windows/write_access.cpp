/*
 * Turns the owner and access list of a file or folder into a verdict in words: an empty string
 * when no principal outside the accepted ones is granted a write right, otherwise the reason. The
 * path overload fetches a security descriptor and hands it to the descriptor overload, which walks
 * the entries, filters each by its rights and its SID, and names those that remain. A failed read
 * or an unfamiliar kind of entry also gives a reason, so callers must take any non-empty text as a
 * refusal.
 */
#include "tools/service/windows/write_access.h"

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <memory>
#include <vector>

#include "tools/common/windows/windows_text.h"

namespace qvignition::service {

namespace {

using tools::Utf8;

// Any right that changes the object, its access list or its owner, or adds to
// or removes from a folder.
constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD |
                                     DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// Kept as SIDs because account names vary with the Windows display language.
constexpr const wchar_t* kTrustedSids[] = {
    L"S-1-5-18",                                                        // SYSTEM
    L"S-1-5-32-544",                                                    // Administrators
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",  // TrustedInstaller
};

// For memory that the security calls allocate with LocalAlloc; delete or free would be wrong for
// it.
struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};

std::string SidText(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return "an unreadable SID";
    const std::unique_ptr<wchar_t, LocalFreer> owned(text);
    return Utf8(text);
}

// "BUILTIN\Users (S-1-5-32-545)", or the SID alone when it has no name.
std::string Principal(PSID sid) {
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameSize = 256;
    DWORD domainSize = 256;
    SID_NAME_USE use;
    if (!LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) {
        return SidText(sid);
    }
    // On success domainSize is the length without the terminator, so 0 means no domain: "Everyone
    // (S-1-1-0)" gets no leading backslash.
    const std::wstring full = domainSize > 0 ? std::wstring(domain) + L"\\" + name : name;
    return Utf8(full) + " (" + SidText(sid) + ")";
}

bool IsTrusted(PSID sid, PSID owner) {
    if (owner && EqualSid(sid, owner)) return true;
    for (const wchar_t* trusted : kTrustedSids) {
        PSID known = nullptr;
        // A SID that does not convert is passed over, which can only make the verdict stricter.
        if (!ConvertStringSidToSidW(trusted, &known)) continue;
        const std::unique_ptr<void, LocalFreer> owned(known);
        if (EqualSid(sid, known)) return true;
    }
    return false;
}

}  // namespace

std::string WhoElseMayWrite(const std::wstring& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD status = GetNamedSecurityInfoW(
        path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
        nullptr, nullptr, nullptr, nullptr, &descriptor);
    if (status != ERROR_SUCCESS) {
        return "its access list cannot be read: " + tools::WindowsErrorText(status);
    }
    // The owner and entry SIDs read by the other overload point into this block, so it must live
    // until that call returns.
    const std::unique_ptr<void, LocalFreer> owned(descriptor);
    return WhoElseMayWrite(descriptor);
}

std::string WhoElseMayWrite(PSECURITY_DESCRIPTOR descriptor) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
    BOOL present = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    // A missing or null list grants everything, whereas a present list with no entries grants
    // nothing and ends in the empty result.
    if (!present || !dacl) return "it has no access list, so everyone may write it";

    std::vector<std::string> writers;
    for (DWORD index = 0; index < dacl->AceCount; ++index) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(dacl, index, reinterpret_cast<void**>(&header))) continue;
        // Entries for objects created below a folder do not apply to the folder itself.
        if (header->AceFlags & INHERIT_ONLY_ACE) continue;
        // Conditions on callback entries are not evaluated: such an entry counts as granting its
        // full mask. Deny entries are not subtracted either, so a principal may be reported
        // although a deny entry blocks it.
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE ||
            header->AceType == ACCESS_ALLOWED_CALLBACK_ACE_TYPE) {
            // Both kinds start with the header, the mask and the SID.
            const auto* ace = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
            PSID sid = const_cast<DWORD*>(&ace->SidStart);
            // One shared bit is enough: read and execute, 0x1200A9, gives 0, while modify,
            // 0x1301BF, gives 0x10006 (delete, append and write data).
            if ((ace->Mask & kWriteRights) && !IsTrusted(sid, owner)) {
                writers.push_back(Principal(sid));
            }
        } else if (header->AceType != ACCESS_DENIED_ACE_TYPE &&
                   header->AceType != ACCESS_DENIED_CALLBACK_ACE_TYPE &&
                   header->AceType != SYSTEM_AUDIT_ACE_TYPE) {
            // A kind of entry that might grant writing in a way not read here.
            return "it has an access entry of type " + std::to_string(header->AceType) +
                   ", which this check does not know";
        }
    }
    if (writers.empty()) return std::string();
    std::string reason;
    for (const std::string& writer : writers) reason += (reason.empty() ? "" : ", ") + writer;
    return reason + " may write it";
}

}  // namespace qvignition::service
