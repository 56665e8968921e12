/*
 * Turns a Windows security descriptor into plain owner and entry data, has the platform-neutral
 * rule judge it, and puts the verdict into words. An open object's descriptor is fetched first,
 * then takes the same path as one passed in. The rule calls back here to ask whether an account is
 * an administrator and, for the wording, what a SID is called. Both answers come from the system's
 * account look-ups and are kept in caches shared by all threads.
 */
#include "tools/common/windows/write_access.h"

#include <aclapi.h>
#include <lm.h>
#include <sddl.h>
#include <windows.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "tools/common/windows/system_library.h"
#include "tools/common/windows/unique_handle.h"
#include "tools/common/windows/windows_text.h"

namespace qvignition::tools {

namespace {

// An empty result stands for a null SID or one that cannot be converted; the rule does not count
// an empty SID as trusted.
std::string SidText(PSID sid) {
    wchar_t* text = nullptr;
    if (!sid || !ConvertSidToStringSidW(sid, &text)) return "";
    const UniqueLocal<wchar_t> owned(text);
    return Utf8(text);
}

struct Account {
    std::wstring domain;
    std::wstring name;
    SID_NAME_USE use = SidTypeUnknown;
};

// Answers kept for the run. An account's name and groups are asked of the
// local security authority and the account database, tens of milliseconds a
// look-up, and every check asks again for the same few accounts on each
// folder up to the root; so each answer is kept, and a change of an account's
// groups counts from the program's next start. At most kLimit answers are
// kept, so access lists naming ever new accounts cannot grow it without end.
template <typename Value>
class RunCache {
  public:
    template <typename LookUp>
    Value Get(const std::string& key, LookUp lookUp) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            const auto found = values_.find(key);
            if (found != values_.end()) return found->second;
        }
        // The look-up runs without the lock, so a slow one does not hold up threads asking for
        // other keys. Two threads may therefore look up the same key at once; emplace keeps the
        // first answer and each caller returns its own.
        Value value = lookUp();
        const std::lock_guard<std::mutex> lock(mutex_);
        // Once 256 answers are kept nothing is evicted: later keys are still answered, but looked
        // up anew each time.
        if (values_.size() < kLimit) values_.emplace(key, value);
        return value;
    }

  private:
    static constexpr size_t kLimit = 256;
    std::mutex mutex_;
    std::map<std::string, Value> values_;
};

std::optional<Account> LookUpAccountUncached(const std::string& sidText) {
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(Wide(sidText).c_str(), &sid)) return std::nullopt;
    const UniqueLocal<> owned(sid);
    // The sizes count characters with the closing null. A name that does not fit makes the call
    // fail, and the account then goes by its SID alone.
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameSize = 256;
    DWORD domainSize = 256;
    Account account;
    if (!LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &account.use)) {
        return std::nullopt;
    }
    account.name = name;
    account.domain = domain;
    return account;
}

std::optional<Account> LookUpAccount(const std::string& sid) {
    static RunCache<std::optional<Account>> accounts;
    return accounts.Get(sid, [&] { return LookUpAccountUncached(sid); });
}

// Some well-known principals, such as Everyone, have no domain; they get no leading backslash.
std::wstring FullName(const Account& account) {
    return account.domain.empty() ? account.name : account.domain + L"\\" + account.name;
}

// "BUILTIN\Users (S-1-5-32-545)", or the SID alone when it has no name.
std::string PrincipalName(const std::string& sid) {
    const std::optional<Account> account = LookUpAccount(sid);
    if (!account) return sid;
    return Utf8(FullName(*account)) + " (" + sid + ")";
}

// Every failure on the way answers false, so an account whose membership cannot be established is
// reported as untrusted rather than passed over.
bool IsAdministratorAccountUncached(const std::string& sid) {
    const std::optional<Account> account = LookUpAccount(sid);
    // The group's name differs with the language of Windows ("Administratoren" in German), so it
    // is looked up from the fixed SID and not written out here.
    const std::optional<Account> administrators = LookUpAccount("S-1-5-32-544");
    // Only user accounts are asked about. A group's SID gets false here, even if that group is
    // itself a member of Administrators.
    if (!account || account->use != SidTypeUser || !administrators) return false;
    std::string failure;
    // Must outlive both function pointers: the DLL is released when this goes out of scope, after
    // the last freeBuffer call.
    const std::optional<SystemLibrary> netapi = SystemLibrary::Load(L"NETAPI32.dll", failure);
    decltype(&NetUserGetLocalGroups) getLocalGroups = nullptr;
    decltype(&NetApiBufferFree) freeBuffer = nullptr;
    if (!netapi || !netapi->Find("NetUserGetLocalGroups", getLocalGroups, failure) ||
        !netapi->Find("NetApiBufferFree", freeBuffer, failure)) {
        return false;
    }
    const std::wstring user = FullName(*account);
    LPBYTE buffer = nullptr;
    DWORD count = 0;
    DWORD total = 0;
    // Level 0 returns group names only, and LG_INCLUDE_INDIRECT adds the local groups the user
    // belongs to through a global group.
    if (getLocalGroups(nullptr, user.c_str(), 0, LG_INCLUDE_INDIRECT, &buffer, MAX_PREFERRED_LENGTH,
                       &count, &total) != NERR_Success) {
        if (buffer) freeBuffer(buffer);
        return false;
    }
    bool member = false;
    const auto* groups = reinterpret_cast<const LOCALGROUP_USERS_INFO_0*>(buffer);
    for (DWORD index = 0; index < count && !member; ++index) {
        // Local groups come back without a domain, so the bare name is compared and not FullName;
        // case does not matter in Windows group names.
        member = _wcsicmp(groups[index].lgrui0_name, administrators->name.c_str()) == 0;
    }
    freeBuffer(buffer);
    return member;
}

}  // namespace

bool IsAdministratorAccount(const std::string& sid) {
    static RunCache<bool> answers;
    return answers.Get(sid, [&] { return IsAdministratorAccountUncached(sid); });
}

ObjectSecurity ReadObjectSecurity(PSECURITY_DESCRIPTOR descriptor) {
    ObjectSecurity security;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (GetSecurityDescriptorOwner(descriptor, &owner, &defaulted)) security.owner = SidText(owner);
    BOOL present = FALSE;
    PACL dacl = nullptr;
    // A null list grants everyone everything, whereas a list with no entries grants nothing: the
    // latter keeps hasAccessList true with `entries` empty. A list that cannot be fetched is
    // treated like a null one, the stricter reading.
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || !dacl) {
        security.hasAccessList = false;
        return security;
    }
    for (DWORD index = 0; index < dacl->AceCount; ++index) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(dacl, index, reinterpret_cast<void**>(&header))) continue;
        AccessEntry entry;
        entry.rawType = header->AceType;
        entry.inheritOnly = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
        switch (header->AceType) {
            case ACCESS_ALLOWED_ACE_TYPE:
            // A callback entry may carry a condition after its SID. The condition is not
            // evaluated, so the entry counts as if it always applied.
            case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
                entry.type = AccessEntry::Type::Allow;
                break;
            case ACCESS_DENIED_ACE_TYPE:
            case ACCESS_DENIED_CALLBACK_ACE_TYPE:
                entry.type = AccessEntry::Type::Deny;
                break;
            case SYSTEM_AUDIT_ACE_TYPE:
                entry.type = AccessEntry::Type::Audit;
                break;
            default:
                entry.type = AccessEntry::Type::Other;
                break;
        }
        // Other kinds may be laid out differently, as object entries are, with flags and GUIDs
        // ahead of the SID. Their mask and SID stay at the defaults, and the rule reports them by
        // rawType.
        if (entry.type != AccessEntry::Type::Other) {
            // These kinds all begin with the header, the mask and the SID.
            const auto* ace = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
            entry.mask = ace->Mask;
            // SidStart is only the first DWORD of a SID that runs on past the struct, so its
            // address is passed on. It points into the descriptor; SidText makes a copy as text.
            entry.sid = SidText(const_cast<DWORD*>(&ace->SidStart));
        }
        security.entries.push_back(entry);
    }
    return security;
}

std::string WhoElseMayChange(PSECURITY_DESCRIPTOR descriptor, GuardedKind kind) {
    const WriteExposure exposure =
        ExposureOf(ReadObjectSecurity(descriptor), kind, &IsAdministratorAccount);
    return DescribeExposure(exposure, kind, &PrincipalName);
}

std::string WhoElseMayChangeObject(HANDLE object, GuardedKind kind) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD status = GetSecurityInfo(object, SE_FILE_OBJECT,
                                         OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                         nullptr, nullptr, nullptr, nullptr, &descriptor);
    // The failure is returned as text, never as "", because "" means that only trusted principals
    // may change the object.
    if (status != ERROR_SUCCESS)
        return "its access list cannot be read: " + WindowsErrorText(status);
    // The descriptor is one LocalAlloc block that holds the owner and the list, so it has to live
    // until WhoElseMayChange has returned.
    const UniqueLocal<> owned(descriptor);
    return WhoElseMayChange(descriptor, kind);
}

}  // namespace qvignition::tools
