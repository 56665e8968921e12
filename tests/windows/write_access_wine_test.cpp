// Who else may change what the service depends on, as Windows' descriptors
// and Wine's files and links give it: access lists read into the rule, files
// and folders checked on the handle they are read through, folder chains, and
// links refused.
#include <gtest/gtest.h>
#include <windows.h>
// After <windows.h>, which it needs.
#include <sddl.h>

#include <vector>

#include "tests/windows/service_fixture.h"
#include "tests/windows/service_parts_fixture.h"
#include "tools/common/windows/checked_file.h"
#include "tools/common/windows/unique_handle.h"
#include "tools/common/windows/windows_text.h"
#include "tools/common/windows/write_access.h"

namespace qvignition::test {
namespace {

using tools::Utf8;

// The rule itself is decided on plain data in the native tests; these cases
// show that Windows' own descriptors are read into it as they are meant.
struct AccessCase {
    const char* name;
    const wchar_t* descriptor;  // owner and access list in SDDL
    tools::GuardedKind kind;
    const char* expected;  // "" when only trusted principals may change it
};

class WriteAccessTest : public ::testing::TestWithParam<AccessCase> {};

TEST_P(WriteAccessTest, OnlyTrustedPrincipalsMayChangeIt) {
    const AccessCase& test = GetParam();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        test.descriptor, SDDL_REVISION_1, &descriptor, nullptr));
    EXPECT_EQ(tools::WhoElseMayChange(descriptor, test.kind), test.expected);
    LocalFree(descriptor);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteAccessTest,
    ::testing::Values(
        AccessCase{"SystemAdministratorsTrustedInstallerAndOthersReading",
                   L"O:SYD:(A;;FA;;;SY)(A;;FA;;;BA)"
                   L"(A;;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)"
                   L"(A;;FR;;;WD)(A;;0x1200a9;;;BU)",
                   tools::GuardedKind::File, ""},
        // Wine's own user owns every file and is a member of Administrators.
        AccessCase{"OwnedByALocalAdministrator",
                   L"O:S-1-5-21-0-0-0-1000D:(A;;FA;;;S-1-5-21-0-0-0-1000)",
                   tools::GuardedKind::Folder, ""},
        AccessCase{"AnOwnerWhoIsNoAdministrator", L"O:BUD:(A;;FA;;;SY)", tools::GuardedKind::Folder,
                   "its owner BUILTIN\\Users (S-1-5-32-545) is not a trusted principal and may "
                   "always change its access list"},
        AccessCase{"EveryoneMayWriteAFile", L"O:SYD:(A;;FA;;;SY)(A;;0x1301ff;;;WD)",
                   tools::GuardedKind::File,
                   "Everyone (S-1-1-0) may change it (write data, append data, write extended "
                   "attributes, write attributes, delete)"},
        AccessCase{"UsersMayAddFilesToAFolder", L"O:BAD:(A;;FA;;;SY)(A;;0x100002;;;BU)",
                   tools::GuardedKind::Folder,
                   "BUILTIN\\Users (S-1-5-32-545) may change it (add a file)"},
        AccessCase{"UsersMayDeleteBelowAFolderAbove", L"O:BAD:(A;;FA;;;BA)(A;;0x40;;;BU)",
                   tools::GuardedKind::FolderAbove,
                   "BUILTIN\\Users (S-1-5-32-545) may rename or replace what lies below it "
                   "(delete what is in it)"},
        AccessCase{"GenericWriteForAuthenticatedUsers", L"O:BAD:(A;;GW;;;AU)",
                   tools::GuardedKind::File,
                   "NT AUTHORITY\\Authenticated Users (S-1-5-11) may change it (generic write)"},
        AccessCase{"EntriesOnlyForWhatIsCreatedBelowDoNotCount",
                   L"O:BAD:(A;;FA;;;SY)(A;OICIIO;FA;;;BU)", tools::GuardedKind::Folder, ""},
        AccessCase{"ADenyEntryIsNoGrant", L"O:BAD:(D;;FA;;;BU)(A;;FA;;;SY)",
                   tools::GuardedKind::File, ""},
        AccessCase{"AKeyUsersMaySetValuesIn", L"O:BAD:(A;;KA;;;BA)(A;;KR;;;BU)(A;;0x2;;;BU)",
                   tools::GuardedKind::RegistryKey,
                   "BUILTIN\\Users (S-1-5-32-545) may change it (set a value)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WriteAccess, NoAccessListAtAllLetsEveryoneChangeIt) {
    SECURITY_DESCRIPTOR descriptor;
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE);
    SetSecurityDescriptorOwner(&descriptor, nullptr, FALSE);
    EXPECT_EQ(tools::WhoElseMayChange(&descriptor, tools::GuardedKind::File),
              "it has no owner; it has no access list, so everyone may change it");
}

// Wine keeps a file's access for everyone in its mode bits: as created, only
// its owner (an administrator) may change it; granted to Everyone, everyone may.
TEST(WriteAccess, FilesAndFoldersAreCheckedOnTheHandleTheyAreReadThrough) {
    ScratchFolder scratch;
    const std::wstring file = scratch / L"qvignition-service.json";
    WriteWholeFile(file, "{}");
    std::string text;
    std::string why;
    EXPECT_EQ(tools::ReadChecked(file, 100, text, why), tools::CheckedOpen::Held) << why;
    EXPECT_EQ(text, "{}");
    EXPECT_EQ(tools::ReadChecked(file, 1, text, why), tools::CheckedOpen::Unreadable);
    EXPECT_EQ(why, "it is longer than 1 bytes");
    EXPECT_EQ(tools::ReadChecked(scratch / L"missing.json", 100, text, why),
              tools::CheckedOpen::Missing);

    LetEveryoneWrite(file);
    EXPECT_EQ(tools::ReadChecked(file, 100, text, why), tools::CheckedOpen::Refused);
    EXPECT_EQ(why,
              "Everyone (S-1-1-0) may change it (write data, append data, write extended "
              "attributes, write attributes, delete)");

    tools::UniqueHandle folder;
    EXPECT_EQ(tools::OpenChecked(scratch.path(), tools::GuardedKind::Folder, folder, why),
              tools::CheckedOpen::Held)
        << why;
    folder.reset();
    LetEveryoneWrite(scratch.path());
    EXPECT_EQ(tools::OpenChecked(scratch.path(), tools::GuardedKind::Folder, folder, why),
              tools::CheckedOpen::Refused);
    EXPECT_EQ(why,
              "Everyone (S-1-1-0) may change it (add a file, add a subfolder, write extended "
              "attributes, delete what is in it, write attributes, delete)");
    EXPECT_EQ(tools::OpenChecked(file, tools::GuardedKind::Folder, folder, why),
              tools::CheckedOpen::Refused);
    EXPECT_EQ(why, "it is a file, not a folder");
}

// Every folder from the scratch folder up to C:\ is held: none of them can be
// renamed away while the check stands.
TEST(WriteAccess, AFolderChainIsHeldUpToTheRoot) {
    ScratchFolder scratch;
    MakeFolders(scratch / L"inner");
    std::vector<tools::UniqueHandle> held;
    const auto refusal = tools::CheckFolderChain(scratch / L"inner", "the folder", held);
    ASSERT_FALSE(refusal) << refusal->Text();
    size_t depth = 0;
    for (std::wstring at = scratch / L"inner"; !at.empty(); at = tools::ParentOf(at)) ++depth;
    EXPECT_EQ(held.size(), depth);
    EXPECT_FALSE(MoveFileW((scratch / L"inner").c_str(), (scratch / L"moved").c_str()));

    LetEveryoneWrite(scratch.path());
    held.clear();
    const auto above = tools::CheckFolderChain(scratch / L"inner", "the folder", held);
    ASSERT_TRUE(above);
    EXPECT_EQ(above->object, "the folder " + Utf8(scratch.path()) + " above the folder " +
                                 Utf8(scratch / L"inner"));
    EXPECT_EQ(above->why,
              "Everyone (S-1-1-0) may rename or replace what lies below it (delete "
              "what is in it, delete)");
}

// What the service reads and the folders it lies in are never taken through a
// link either: a file link and a folder link are refused on their own path.
TEST(WriteAccess, AFileOrFolderReachedThroughALinkIsRefused) {
    const std::wstring links = LinkFolder();
    std::string text;
    std::string why;
    EXPECT_EQ(tools::ReadChecked(links + L"\\service.log", 100, text, why),
              tools::CheckedOpen::Refused);
    EXPECT_EQ(why, "it leads to " + Utf8(links + L"\\victim.txt") +
                       ", not to the one its path names (a link or a junction on the way)");
    std::vector<tools::UniqueHandle> held;
    const auto refusal = tools::CheckFolderChain(links + L"\\through", "the folder", held);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->Text(), "refused: the folder " + Utf8(links + L"\\through") +
                                   ": it leads to " + Utf8(links + L"\\real") +
                                   ", not to the one its path names (a link or a junction on "
                                   "the way)");
}

// A folder that is not there yet is judged by the one that would hold it.
TEST(WriteAccess, AMissingFolderIsJudgedByTheFolderThatWouldHoldIt) {
    ScratchFolder scratch;
    std::vector<tools::UniqueHandle> held;
    EXPECT_FALSE(tools::CheckFolderChain(scratch / L"not\\yet", "the folder", held));
    LetEveryoneWrite(scratch.path());
    const auto refusal = tools::CheckFolderChain(scratch / L"not\\yet", "the folder", held);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->object, "the folder " + Utf8(scratch.path()));
}

}  // namespace
}  // namespace qvignition::test
