// Who may change an object that a LocalSystem program loads code from, reads
// a decision from, runs or writes. Only trusted principals may: SYSTEM,
// Administrators, TrustedInstaller and any account in the local Administrators
// group (an administrator can change anything anyway). The rule reads an
// object's owner and access list as plain data, so it is the same on every
// platform and can be tested as a table of access lists.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qvignition::tools {

// Access rights as Windows numbers them in an access entry.
namespace rights {
constexpr uint32_t kWriteData = 0x0002;   // a folder: add a file
constexpr uint32_t kAppendData = 0x0004;  // a folder: add a subfolder
constexpr uint32_t kWriteExtendedAttributes = 0x0010;
constexpr uint32_t kDeleteChild = 0x0040;
constexpr uint32_t kWriteAttributes = 0x0100;
constexpr uint32_t kDelete = 0x00010000;
constexpr uint32_t kWriteAccessList = 0x00040000;  // WRITE_DAC
constexpr uint32_t kTakeOwnership = 0x00080000;    // WRITE_OWNER
constexpr uint32_t kGenericAll = 0x10000000;
constexpr uint32_t kGenericWrite = 0x40000000;
// A registry key's own rights.
constexpr uint32_t kSetValue = 0x0002;
constexpr uint32_t kCreateSubkey = 0x0004;
constexpr uint32_t kCreateLink = 0x0020;
}  // namespace rights

// What the object is to the program, which decides the rights that count.
enum class GuardedKind {
    File,
    Folder,
    // A folder above the program's folder, up to the volume's root: only what
    // lets someone rename or replace what lies below it counts (adding a
    // subfolder to C:\, which every user may, does not).
    FolderAbove,
    RegistryKey,
};

struct AccessEntry {
    enum class Type { Allow, Deny, Audit, Other };
    Type type = Type::Allow;
    uint8_t rawType = 0;  // Windows' number of the entry's type, for Other
    // An entry only for objects created below a folder: it does not apply to the folder.
    bool inheritOnly = false;
    uint32_t mask = 0;
    std::string sid;  // "S-1-1-0"
};

struct ObjectSecurity {
    std::string owner;          // the owner's SID; "" when it has none
    bool hasAccessList = true;  // false: a null access list lets everyone do anything
    std::vector<AccessEntry> entries;
};

// One principal outside the trusted ones, and the rights it holds that count.
struct UntrustedWriter {
    std::string sid;
    uint32_t rights = 0;
};

// Everything that lets someone untrusted change the object; Safe() when nothing does.
struct WriteExposure {
    bool noAccessList = false;
    std::optional<std::string> untrustedOwner;  // an owner may always rewrite the access list
    std::vector<UntrustedWriter> writers;
    std::optional<uint8_t> unknownEntryType;  // an entry whose effect the rule cannot read
    bool Safe() const {
        return !noAccessList && !untrustedOwner && writers.empty() && !unknownEntryType;
    }
};

// SYSTEM, Administrators and TrustedInstaller, by SID.
bool IsTrustedPrincipal(const std::string& sid);

// Answers whether an account SID is a member of the local Administrators group.
using AdministratorMembership = std::function<bool(const std::string& sid)>;

// The rights that count for `kind`.
uint32_t RightsThatCount(GuardedKind kind);

WriteExposure ExposureOf(const ObjectSecurity& security, GuardedKind kind,
                         const AdministratorMembership& isAdministrator);

// `exposure` in words, each principal named by `nameOf` (for example
// "Everyone (S-1-1-0)"): "Everyone (S-1-1-0) may change it (write data,
// delete)". "" when it is safe.
std::string DescribeExposure(const WriteExposure& exposure, GuardedKind kind,
                             const std::function<std::string(const std::string& sid)>& nameOf);

}  // namespace qvignition::tools
