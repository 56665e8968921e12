/*
 * Decides from an owner and an access list which untrusted principals could change an object, and
 * describes the result. The kind of object selects a mask of rights; each allowing entry is cut
 * down to that mask, and what remains is gathered per principal unless the principal is trusted.
 * The description is built from the finished exposure with the same kind, since the same bit means
 * different things on a file, a folder and a registry key. No system call is made here: membership
 * and names come from functions the caller passes in.
 */
#include "tools/common/write_access_rule.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace qvignition::tools {

namespace {

// Compared as whole strings, so a SID has to be in the standard "S-1-..." text form to match.
constexpr const char* kTrustedSids[] = {
    "S-1-5-18",                                                        // SYSTEM
    "S-1-5-32-544",                                                    // Administrators
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",  // TrustedInstaller
};

// What changes the object itself, or its access list or owner.
constexpr uint32_t kChangesTheObject = rights::kDelete | rights::kWriteAccessList |
                                       rights::kTakeOwnership | rights::kGenericAll |
                                       rights::kGenericWrite;
constexpr uint32_t kChangesAFile = kChangesTheObject | rights::kWriteData | rights::kAppendData |
                                   rights::kWriteExtendedAttributes | rights::kWriteAttributes;
// Generic write on a folder above adds files and subfolders only: it renames nothing.
constexpr uint32_t kRenamesWhatLiesBelow = rights::kDelete | rights::kDeleteChild |
                                           rights::kWriteAccessList | rights::kTakeOwnership |
                                           rights::kGenericAll;
// Key rights reuse the numbers of file rights: 0x0002 is both kSetValue and kWriteData. A mask
// therefore means something only together with its kind.
constexpr uint32_t kChangesAKey =
    kChangesTheObject | rights::kSetValue | rights::kCreateSubkey | rights::kCreateLink;

// The fixed SIDs are tried first, which spares a membership look-up for them. With an empty
// `isAdministrator` only those SIDs are trusted.
bool IsTrusted(const std::string& sid, const AdministratorMembership& isAdministrator) {
    return IsTrustedPrincipal(sid) || (isAdministrator && isAdministrator(sid));
}

// The words for each right that counts, in the order of their bits: the
// object's own rights, then those every kind of object has.
std::vector<std::pair<uint32_t, const char*>> RightNames(GuardedKind kind) {
    const bool folder = kind == GuardedKind::Folder || kind == GuardedKind::FolderAbove;
    std::vector<std::pair<uint32_t, const char*>> names;
    if (kind == GuardedKind::RegistryKey) {
        names = {{rights::kSetValue, "set a value"},
                 {rights::kCreateSubkey, "create a subkey"},
                 {rights::kCreateLink, "create a link"}};
    } else {
        // A file's list has "delete what is in it" too, but RightsThatCount leaves that bit out
        // for a file, so it never reaches the text of a file's exposure.
        names = {{rights::kWriteData, folder ? "add a file" : "write data"},
                 {rights::kAppendData, folder ? "add a subfolder" : "append data"},
                 {rights::kWriteExtendedAttributes, "write extended attributes"},
                 {rights::kDeleteChild, "delete what is in it"},
                 {rights::kWriteAttributes, "write attributes"}};
    }
    names.insert(names.end(), {{rights::kDelete, "delete"},
                               {rights::kWriteAccessList, "change the access list"},
                               {rights::kTakeOwnership, "take ownership"},
                               {rights::kGenericAll, "all access"},
                               {rights::kGenericWrite, "generic write"}});
    return names;
}

// For a file, 0x00010002 gives "write data, delete". A bit without an entry in RightNames is
// silently left out, so a right added to the masks above needs its words there too.
std::string RightsText(uint32_t mask, GuardedKind kind) {
    std::string text;
    for (const auto& [bit, name] : RightNames(kind)) {
        if (!(mask & bit)) continue;
        text += (text.empty() ? "" : ", ") + std::string(name);
    }
    return text;
}

}  // namespace

bool IsTrustedPrincipal(const std::string& sid) {
    return std::find(std::begin(kTrustedSids), std::end(kTrustedSids), sid) !=
           std::end(kTrustedSids);
}

uint32_t RightsThatCount(GuardedKind kind) {
    switch (kind) {
        case GuardedKind::File:
            return kChangesAFile;
        case GuardedKind::Folder:
            return kChangesAFile | rights::kDeleteChild;
        case GuardedKind::FolderAbove:
            return kRenamesWhatLiesBelow;
        case GuardedKind::RegistryKey:
            return kChangesAKey;
    }
    // Reached only with a value outside the enumeration, which is then judged as a file.
    return kChangesAFile;
}

WriteExposure ExposureOf(const ObjectSecurity& security, GuardedKind kind,
                         const AdministratorMembership& isAdministrator) {
    WriteExposure exposure;
    // An empty owner is stored as well: the optional then holds "", which DescribeExposure words
    // as having no owner, while an optional without a value means a trusted owner.
    if (security.owner.empty() || !IsTrusted(security.owner, isAdministrator)) {
        exposure.untrustedOwner = security.owner;
    }
    if (!security.hasAccessList) {
        exposure.noAccessList = true;
        return exposure;
    }
    const uint32_t counted = RightsThatCount(kind);
    for (const AccessEntry& entry : security.entries) {
        // Tested before the type, so an inherit-only entry of an unknown type is not reported for
        // this object either.
        if (entry.inheritOnly) continue;
        switch (entry.type) {
            // Leaving denials out can only report too much: an account that is both denied and
            // allowed the same right still appears as a writer.
            case AccessEntry::Type::Deny:
            case AccessEntry::Type::Audit:
                // A denial never grants; the allowed entries decide.
                continue;
            case AccessEntry::Type::Other:
                // Only the first unknown type is kept: entries of types 5 and 6 report 5.
                if (!exposure.unknownEntryType) exposure.unknownEntryType = entry.rawType;
                continue;
            case AccessEntry::Type::Allow:
                break;
        }
        // Read and execute on a file, 0x001200A9, leaves 0 here and is ignored. Adding a
        // subfolder, 0x0004, is kept for Folder but leaves 0 for FolderAbove.
        const uint32_t held = entry.mask & counted;
        // The mask is tested first, so no membership look-up is spent on an entry that grants
        // nothing of interest.
        if (held == 0 || IsTrusted(entry.sid, isAdministrator)) continue;
        const auto known =
            std::find_if(exposure.writers.begin(), exposure.writers.end(),
                         [&](const auto& writer) { return writer.sid == entry.sid; });
        if (known == exposure.writers.end()) {
            exposure.writers.push_back({entry.sid, held});
        } else {
            // One principal may have several entries: 0x0002 and then 0x00010000 become a single
            // writer with 0x00010002, described once.
            known->rights |= held;
        }
    }
    return exposure;
}

std::string DescribeExposure(const WriteExposure& exposure, GuardedKind kind,
                             const std::function<std::string(const std::string& sid)>& nameOf) {
    // Each of the four fields that Safe() tests adds at least one reason when set, so the text is
    // empty exactly when Safe() is true. A new field has to be added in both places.
    std::vector<std::string> reasons;
    if (exposure.untrustedOwner) {
        reasons.push_back(exposure.untrustedOwner->empty()
                              ? "it has no owner"
                              : "its owner " + nameOf(*exposure.untrustedOwner) +
                                    " is not a trusted principal and may always change its "
                                    "access list");
    }
    if (exposure.noAccessList)
        reasons.push_back("it has no access list, so everyone may change it");
    const char* verb = kind == GuardedKind::FolderAbove
                           ? " may rename or replace what lies below it ("
                           : " may change it (";
    for (const UntrustedWriter& writer : exposure.writers) {
        reasons.push_back(nameOf(writer.sid) + verb + RightsText(writer.rights, kind) + ")");
    }
    if (exposure.unknownEntryType) {
        // to_string takes the uint8_t as an integer, so type 5 is written as "5" and not as a
        // control character.
        reasons.push_back("it has an access entry of type " +
                          std::to_string(*exposure.unknownEntryType) +
                          ", whose effect this check cannot read");
    }
    std::string text;
    for (const std::string& reason : reasons) text += (text.empty() ? "" : "; ") + reason;
    return text;
}

}  // namespace qvignition::tools
