// The rule of who may change what the service depends on, as a table of owners
// and access lists: Wine keeps only the part of an access list that maps to
// Everyone, so the rule's cases are decided here on plain data.
#include "tools/common/write_access_rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qvignition::tools::AccessEntry;
using qvignition::tools::DescribeExposure;
using qvignition::tools::ExposureOf;
using qvignition::tools::GuardedKind;
using qvignition::tools::ObjectSecurity;
namespace rights = qvignition::tools::rights;

// This SID and the next two own objects and hold full control in cases that expect an empty
// description, so those cases fail if the rule stops accepting any of the three.
constexpr char kSystem[] = "S-1-5-18";
constexpr char kAdministrators[] = "S-1-5-32-544";
constexpr char kTrustedInstaller[] =
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
// These three groups take in ordinary accounts, so a right to change the object granted to one of
// them has to be reported. NameOf knows only Users and Everyone; Authenticated Users therefore
// appears as a bare SID in the expected texts.
constexpr char kUsers[] = "S-1-5-32-545";
constexpr char kEveryone[] = "S-1-1-0";
constexpr char kAuthenticatedUsers[] = "S-1-5-11";
// A local account that is a member of Administrators, and one that is not.
constexpr char kAdministratorAccount[] = "S-1-5-21-1-2-3-500";
// The isAdministrator callback in the test answers no for this account, so an object it owns is
// reported even when its access list is the usual one.
constexpr char kUserAccount[] = "S-1-5-21-1-2-3-1001";

// These are file access masks. kFullControl less kModify leaves 0xC0040: changing the access list,
// taking ownership and deleting children. That is why the EveryoneModifies case lists the four
// write rights and delete, but none of those three. kReadAndExecute has no writing bit at all, so
// granting it to Everyone must yield nothing.
constexpr uint32_t kFullControl = 0x1F01FF;
constexpr uint32_t kReadAndExecute = 0x1200A9;
constexpr uint32_t kModify = 0x1301BF;

// The second field is the entry's type number as Windows stores it, 0 for allow and 1 for deny;
// for a type the rule does not know, the message quotes that number. An inheritOnly entry applies
// to objects created below and not to the object that carries it.
AccessEntry Allow(const char* sid, uint32_t mask, bool inheritOnly = false) {
    return {AccessEntry::Type::Allow, 0, inheritOnly, mask, sid};
}
// The rule does not weigh a deny entry against the allow entries. The case that uses this one only
// checks that full control in a deny entry is not taken for a grant.
AccessEntry Deny(const char* sid, uint32_t mask) {
    return {AccessEntry::Type::Deny, 1, false, mask, sid};
}

// The usual entries of a protected folder: the trusted ones in full, users reading.
std::vector<AccessEntry> Protected(std::vector<AccessEntry> more = {}) {
    // These entries alone expose nothing, so whatever a case expects must come from the entries it
    // adds. An entry that exposed something here would change the expected text of nearly every
    // case.
    std::vector<AccessEntry> entries = {
        Allow(kSystem, kFullControl), Allow(kAdministrators, kFullControl),
        Allow(kTrustedInstaller, kFullControl), Allow(kUsers, kReadAndExecute)};
    // The extra entries go last and keep their order, which is the order in which the
    // GenericRights case expects its principals: S-1-5-11 first, then Everyone.
    entries.insert(entries.end(), more.begin(), more.end());
    return entries;
}

// A key's usual entries: the trusted ones in full, users reading (KEY_READ).
std::vector<AccessEntry> ProtectedKey(std::vector<AccessEntry> more = {}) {
    // Registry keys give the low bits of a mask other meanings than files do: 0x2 sets a value and
    // 0x4 creates a subkey. 0x20019 contains neither, so Users may only read, and the
    // AKeyUsersMayRead case expects no exposure.
    std::vector<AccessEntry> entries = {Allow(kSystem, 0xF003F), Allow(kAdministrators, 0xF003F),
                                        Allow(kUsers, 0x20019)};
    entries.insert(entries.end(), more.begin(), more.end());
    return entries;
}

// One row of the table. The name becomes the last part of the test's name, so it must be unique
// and made of letters, digits and underscores only.
struct RuleCase {
    const char* name;
    GuardedKind kind;
    // Written as the owner's SID, whether there is an access list, and its entries. The flag
    // separates two states that both have no entries: without a list everyone has access, while an
    // empty list grants nothing to anyone.
    ObjectSecurity security;
    const char* expected;  // "" when only trusted principals may change it
};

// Stands in for looking up account names, so the expected texts do not depend on the machine or
// its language. A SID it does not know comes back unchanged.
std::string NameOf(const std::string& sid) {
    if (sid == kEveryone) return "Everyone (S-1-1-0)";
    if (sid == kUsers) return "BUILTIN\\Users (S-1-5-32-545)";
    return sid;
}

class WriteAccessRuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(WriteAccessRuleTest, OnlyTrustedPrincipalsMayChangeIt) {
    const RuleCase& test = GetParam();
    // Stands in for the question whether an account belongs to Administrators. The rule has to ask
    // it for owners and for entries alike: OwnedByAnAdministratorsMember uses the same account as
    // both.
    const auto isAdministrator = [](const std::string& sid) {
        return sid == kAdministratorAccount;
    };
    // The kind goes into the decision and into the wording. The right kWriteData reads "write
    // data" on a file and "add a file" on a folder, and does not count at all on a folder above.
    const auto exposure = ExposureOf(test.security, test.kind, isAdministrator);
    EXPECT_EQ(DescribeExposure(exposure, test.kind, NameOf), test.expected);
    // Checks the verdict separately from the text, so that Safe() cannot say yes while the
    // description names an exposure, or the reverse.
    EXPECT_EQ(exposure.Safe(), std::string(test.expected).empty());
}

// The expected texts also fix the layout: principals are separated by semicolons, and the rights
// of one principal are merged in a fixed order. Delete followed by write data in two entries for
// Users, for example, reads "write data, delete".
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteAccessRuleTest,
    ::testing::Values(
        RuleCase{"ProtectedFileOwnedBySystem", GuardedKind::File, {kSystem, true, Protected()}, ""},
        RuleCase{
            "OwnedByAnAdministratorsMember",
            GuardedKind::Folder,
            {kAdministratorAccount, true, Protected({Allow(kAdministratorAccount, kFullControl)})},
            ""},
        RuleCase{"AnOwnerWhoIsNoAdministratorMakesItWritable",
                 GuardedKind::Folder,
                 {kUserAccount, true, Protected()},
                 "its owner S-1-5-21-1-2-3-1001 is not a trusted principal and may always change "
                 "its access list"},
        RuleCase{"NoOwner", GuardedKind::File, {"", true, Protected()}, "it has no owner"},
        RuleCase{"NoAccessListAtAll",
                 GuardedKind::File,
                 {kSystem, false, {}},
                 "it has no access list, so everyone may change it"},
        RuleCase{"EmptyAccessListOpensNothing", GuardedKind::File, {kSystem, true, {}}, ""},
        RuleCase{"EveryoneModifies",
                 GuardedKind::File,
                 {kSystem, true, Protected({Allow(kEveryone, kModify)})},
                 "Everyone (S-1-1-0) may change it (write data, append data, write extended "
                 "attributes, write attributes, delete)"},
        RuleCase{"WriteAttributesAloneCounts",
                 GuardedKind::File,
                 {kSystem, true, Protected({Allow(kUsers, rights::kWriteAttributes)})},
                 "BUILTIN\\Users (S-1-5-32-545) may change it (write attributes)"},
        RuleCase{"ExtendedAttributesCount",
                 GuardedKind::File,
                 {kSystem, true, Protected({Allow(kUsers, rights::kWriteExtendedAttributes)})},
                 "BUILTIN\\Users (S-1-5-32-545) may change it (write extended attributes)"},
        RuleCase{"ChangingTheAccessListOrTakingOwnership",
                 GuardedKind::File,
                 {kSystem, true,
                  Protected({Allow(kUsers, rights::kWriteAccessList),
                             Allow(kUsers, rights::kTakeOwnership)})},
                 "BUILTIN\\Users (S-1-5-32-545) may change it (change the access list, take "
                 "ownership)"},
        RuleCase{"GenericRights",
                 GuardedKind::File,
                 {kSystem, true,
                  Protected({Allow(kAuthenticatedUsers, rights::kGenericWrite),
                             Allow(kEveryone, rights::kGenericAll)})},
                 "S-1-5-11 may change it (generic write); Everyone (S-1-1-0) may change it (all "
                 "access)"},
        RuleCase{"DeletingWhatIsInAFolder",
                 GuardedKind::Folder,
                 {kSystem, true, Protected({Allow(kUsers, rights::kDeleteChild)})},
                 "BUILTIN\\Users (S-1-5-32-545) may change it (delete what is in it)"},
        RuleCase{
            "AddingFilesAndSubfoldersToTheServiceFolder",
            GuardedKind::Folder,
            {kSystem, true, Protected({Allow(kUsers, rights::kWriteData | rights::kAppendData)})},
            "BUILTIN\\Users (S-1-5-32-545) may change it (add a file, add a subfolder)"},
        RuleCase{"EntriesOnlyForWhatIsCreatedBelowDoNotCount",
                 GuardedKind::Folder,
                 {kSystem, true, Protected({Allow(kUsers, kFullControl, true)})},
                 ""},
        RuleCase{"ADenyEntryGrantsNothing",
                 GuardedKind::File,
                 {kSystem, true, Protected({Deny(kEveryone, kFullControl)})},
                 ""},
        RuleCase{
            "AnEntryOfAnUnknownType",
            GuardedKind::File,
            {kSystem, true,
             Protected({AccessEntry{AccessEntry::Type::Other, 5, false, kFullControl, kSystem}})},
            "it has an access entry of type 5, whose effect this check cannot read"},
        RuleCase{"EntriesOfOnePrincipalAreNamedOnce",
                 GuardedKind::File,
                 {kSystem, true,
                  Protected({Allow(kUsers, rights::kDelete), Allow(kUsers, rights::kWriteData)})},
                 "BUILTIN\\Users (S-1-5-32-545) may change it (write data, delete)"},
        RuleCase{"ReadingIsNoWriting",
                 GuardedKind::File,
                 {kSystem, true, Protected({Allow(kEveryone, kReadAndExecute)})},
                 ""},
        // The root of C:\ as Windows sets it up: users may add a subfolder.
        RuleCase{"AddingASubfolderAboveDoesNotCount",
                 GuardedKind::FolderAbove,
                 {kTrustedInstaller, true,
                  Protected({Allow(kAuthenticatedUsers, rights::kAppendData),
                             Allow(kAuthenticatedUsers, 0x13016F, true)})},
                 ""},
        RuleCase{
            "GenericWriteAboveOnlyAddsFiles",
            GuardedKind::FolderAbove,
            {kSystem, true, Protected({Allow(kUsers, rights::kGenericWrite | rights::kWriteData)})},
            ""},
        RuleCase{"DeletingBelowAFolderAbove",
                 GuardedKind::FolderAbove,
                 {kSystem, true, Protected({Allow(kUsers, rights::kDeleteChild)})},
                 "BUILTIN\\Users (S-1-5-32-545) may rename or replace what lies below it (delete "
                 "what is in it)"},
        RuleCase{"DeletingAFolderAbove",
                 GuardedKind::FolderAbove,
                 {kSystem, true, Protected({Allow(kEveryone, kModify)})},
                 "Everyone (S-1-1-0) may rename or replace what lies below it (delete)"},
        RuleCase{"AFolderAboveOwnedByAUser",
                 GuardedKind::FolderAbove,
                 {kUserAccount, true, Protected()},
                 "its owner S-1-5-21-1-2-3-1001 is not a trusted principal and may always change "
                 "its access list"},
        RuleCase{"AKeyUsersMaySetValuesIn",
                 GuardedKind::RegistryKey,
                 {kAdministrators, true,
                  ProtectedKey({Allow(kUsers, rights::kSetValue | rights::kCreateSubkey)})},
                 "BUILTIN\\Users (S-1-5-32-545) may change it (set a value, create a subkey)"},
        RuleCase{"AKeyUsersMayRead",
                 GuardedKind::RegistryKey,
                 {kAdministrators, true, ProtectedKey()},
                 ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
