// The root-only rule as a table of owners, modes and access lists, and its words.
#include "tools/common/linux/root_only_rule.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace qvignition::tools {
namespace {

using Tag = AccessListEntry::Tag;
using How = Writer::How;

// The list a plain mode would have, with `extra` entries and a mask.
std::vector<AccessListEntry> ListWith(std::vector<AccessListEntry> extra, uint16_t mask,
                                      uint16_t owningGroup = 5) {
    // The permission digits are those of a mode: 4 reads, 2 writes, 1 executes. The owning group
    // gets 5 by default, so it adds no writer of its own unless a test passes a digit with the 2
    // in it.
    std::vector<AccessListEntry> list{{Tag::Owner, 7, 0}, {Tag::OwningGroup, owningGroup, 0}};
    list.insert(list.end(), extra.begin(), extra.end());
    list.push_back({Tag::Mask, mask, 0});
    list.push_back({Tag::Others, 5, 0});
    return list;
}

// The mode and the lists are taken as given and not matched to each other, so a case with an
// access list has to choose group bits that agree with its mask.
Ownership Own(uid_t owner, gid_t group, mode_t mode, std::vector<AccessListEntry> access = {},
              std::vector<AccessListEntry> defaults = {}) {
    Ownership ownership;
    ownership.owner = owner;
    ownership.group = group;
    ownership.mode = mode;
    // Taken from the type bits, so a case decides with S_IFDIR or S_IFREG whether its default list
    // has a meaning.
    ownership.folder = S_ISDIR(mode);
    ownership.accessList = std::move(access);
    ownership.defaultList = std::move(defaults);
    return ownership;
}

TEST(RootOnlyRule, WritersFromOwnerModeAndLists) {
    // A listed user or group counts only with the bits it shares with the mask. User 1000 with 6
    // under mask 6 keeps the 2 and is a writer; under mask 4, 6 & 4 = 4 leaves reading alone. The
    // owning group's entry is masked the same way: with entry 4 and mask 6 group 50 is no writer,
    // although the mode 0664 seems to say so.
    const struct {
        const char* name;
        Ownership ownership;
        // Compared position by position, so the order counts: the owner comes before everyone
        // else. Where the writer is everyone, the id is 0.
        std::vector<Writer> expected;
    } cases[] = {
        {"root's, written by root alone", Own(0, 0, S_IFREG | 0644), {}},
        {"root's group may write", Own(0, 0, S_IFDIR | 0775), {}},
        {"another user owns it", Own(1000, 0, S_IFREG | 0444), {{How::Owns, 1000}}},
        {"another group may write", Own(0, 50, S_IFREG | 0664), {{How::GroupMayWrite, 50}}},
        {"another group may only read", Own(0, 50, S_IFREG | 0644), {}},
        {"everyone may write", Own(0, 0, S_IFREG | 0646), {{How::OthersMayWrite, 0}}},
        {"owner and everyone",
         Own(1000, 0, S_IFREG | 0606),
         {{How::Owns, 1000}, {How::OthersMayWrite, 0}}},
        {"a listed user may write",
         Own(0, 0, S_IFREG | 0664, ListWith({{Tag::User, 6, 1000}}, 6)),
         {{How::ListedUser, 1000}}},
        {"a listed user's write is masked",
         Own(0, 0, S_IFREG | 0644, ListWith({{Tag::User, 6, 1000}}, 4)),
         {}},
        {"root listed by name may write",
         Own(0, 0, S_IFREG | 0674, ListWith({{Tag::User, 7, 0}}, 7)),
         {}},
        {"a listed group may write",
         Own(0, 0, S_IFDIR | 0775, ListWith({{Tag::Group, 7, 50}}, 7)),
         {{How::ListedGroup, 50}}},
        // With a list, the group bits of the mode are its mask: the group's own
        // entry says what the group may.
        {"the mask allows writing, the owning group's entry does not",
         Own(0, 50, S_IFREG | 0664, ListWith({{Tag::User, 4, 1000}}, 6, 4)),
         {}},
        {"the owning group's entry allows writing, the mask does not",
         Own(0, 50, S_IFREG | 0644, ListWith({}, 4, 6)),
         {}},
        {"the owning group's entry and the mask allow writing",
         Own(0, 50, S_IFREG | 0664, ListWith({}, 6, 6)),
         {{How::GroupMayWrite, 50}}},
        {"a folder's default list lets a user write what is made in it",
         Own(0, 0, S_IFDIR | 0755, {}, ListWith({{Tag::User, 6, 1000}}, 7)),
         {{How::DefaultUser, 1000}}},
        {"a folder's default list lets a group and everyone write",
         {0,
          0,
          S_IFDIR | 0755,
          true,
          {},
          {{Tag::Owner, 7, 0},
           {Tag::OwningGroup, 5, 0},
           {Tag::Group, 6, 50},
           {Tag::Mask, 7, 0},
           {Tag::Others, 7, 0}}},
         {{How::DefaultGroup, 50}, {How::DefaultOthers, 0}}},
        {"a file's default list means nothing",
         Own(0, 0, S_IFREG | 0644, {}, ListWith({{Tag::User, 6, 1000}}, 7)),
         {}},
    };
    for (const auto& c : cases) {
        const auto writers = WritersBesidesRoot(c.ownership);
        // An ASSERT, since the loop below indexes both lists by the length of one.
        ASSERT_EQ(writers.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < writers.size(); ++i) {
            EXPECT_EQ(writers[i].how, c.expected[i].how) << c.name;
            EXPECT_EQ(writers[i].id, c.expected[i].id) << c.name;
        }
    }
}

// The kernel's form: version 2, then tag, permissions and id, little-endian.
std::string Attribute(const std::vector<AccessListEntry>& entries, uint32_t version = 2) {
    std::string bytes;
    const auto put = [&](uint32_t value, int size) {
        // Lowest byte first: 1000 is 0x3e8, so as a 4-byte id it becomes e8 03 00 00.
        for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xff);
    };
    put(version, 4);
    for (const auto& entry : entries) {
        // Each entry takes 8 bytes, 2 for the tag, 2 for the permissions and 4 for the id, after
        // the 4 bytes of the version.
        put(static_cast<uint16_t>(entry.tag), 2);
        put(entry.permissions, 2);
        put(entry.id, 4);
    }
    return bytes;
}

TEST(RootOnlyRule, AccessListsAreReadInTheKernelsForm) {
    // The group id 70000 doesn't fit in 16 bits: a reader that took only two of its four bytes
    // would get 70000 - 65536 = 4464 and fail below.
    const auto list = ListWith({{Tag::User, 6, 1000}, {Tag::Group, 7, 70000}}, 6);
    const auto parsed = ParseAccessList(Attribute(list));
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->size(), list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ((*parsed)[i].tag, list[i].tag) << i;
        EXPECT_EQ((*parsed)[i].permissions, list[i].permissions) << i;
        EXPECT_EQ((*parsed)[i].id, list[i].id) << i;
    }
    // Each of these differs from a readable list in one respect. The cut at 4 + 8 * 2 + 3 = 23
    // bytes keeps the version, two whole entries and 3 bytes of the third, so a parser that just
    // stopped after the last whole entry would wrongly accept it.
    const struct {
        const char* name;
        std::string attribute;
    } unreadable[] = {
        {"another version", Attribute(list, 1)},
        {"an entry cut short", Attribute(list).substr(0, 4 + 8 * 2 + 3)},
        {"no header", "\x02\x00"},
        {"an unknown tag", Attribute({{static_cast<Tag>(0x40), 7, 0}})},
    };
    for (const auto& c : unreadable) EXPECT_FALSE(ParseAccessList(c.attribute)) << c.name;
}

// Names made from the ids alone, so that the expected sentences don't depend on the accounts of
// the machine the test runs on.
struct FixedNames : PrincipalNames {
    std::string User(uint32_t uid) const override { return "user" + std::to_string(uid); }
    std::string Group(uint32_t gid) const override { return "group" + std::to_string(gid); }
};

TEST(RootOnlyRule, EachWriterIsNamedWithTheCommandThatEndsIt) {
    // One writer of each kind, with distinct ids for the users and for the groups, so that a
    // sentence or command that took the wrong id would show.
    const std::vector<Writer> writers{{How::Owns, 1000},        {How::GroupMayWrite, 50},
                                      {How::OthersMayWrite, 0}, {How::ListedUser, 1001},
                                      {How::ListedGroup, 51},   {How::DefaultUser, 1002},
                                      {How::DefaultGroup, 52},  {How::DefaultOthers, 0}};
    EXPECT_EQ(DescribeWriters(writers, FixedNames{}),
              "the user user1000 owns it; its group group50 may write it; every user may write "
              "it; its access list lets the user user1001 write it; its access list lets the "
              "group group51 write it; its default access list lets the user user1002 write "
              "what is made in it; its default access list lets the group group52 write what "
              "is made in it; its default access list lets every user write what is made in it");
    // Eight writers but six commands: setfacl -k drops the whole default list, so it stands once
    // for the three writers that come from it.
    EXPECT_EQ(FixFor(writers, "/etc/qvignition"),
              "chown root /etc/qvignition; chmod g-w /etc/qvignition; chmod o-w /etc/qvignition; "
              "setfacl -x u:1001 /etc/qvignition; setfacl -x g:51 /etc/qvignition; "
              "setfacl -k /etc/qvignition");
    // A path with a space or an apostrophe is put in single quotes for the shell. Nothing can be
    // escaped inside those, so the apostrophe closes the quotes, follows as \' and opens them
    // again. The plain path above stays unquoted.
    EXPECT_EQ(FixFor({{How::OthersMayWrite, 0}}, "/srv/it's here"),
              "chmod o-w '/srv/it'\\''s here'");
    // With no writers both texts are empty, so a caller gets no stray separator or half a command.
    EXPECT_EQ(DescribeWriters({}, FixedNames{}), "");
    EXPECT_EQ(FixFor({}, "/etc"), "");
}

}  // namespace
}  // namespace qvignition::tools
