// Who besides root may change a file or folder, from its owner, group, mode
// bits and POSIX access lists: a root service trusts what it loads, reads, runs
// or writes only when the answer is nobody. A group is trusted only when it is
// root's (gid 0). The rule reads these as plain values, so that it is tested as
// a table.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvignition::tools {

// One entry of a POSIX access list, as the kernel stores it.
struct AccessListEntry {
    enum class Tag : uint16_t {
        Owner = 0x01,        // ACL_USER_OBJ
        User = 0x02,         // ACL_USER
        OwningGroup = 0x04,  // ACL_GROUP_OBJ
        Group = 0x08,        // ACL_GROUP
        Mask = 0x10,         // ACL_MASK
        Others = 0x20,       // ACL_OTHER
    };
    Tag tag = Tag::Others;
    uint16_t permissions = 0;  // 4 read, 2 write, 1 execute or search
    uint32_t id = 0;           // the uid or gid of User and Group entries
};

struct Ownership {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
    bool folder = false;
    std::vector<AccessListEntry> accessList;   // empty: the mode bits alone
    std::vector<AccessListEntry> defaultList;  // a folder's: given to what is made in it
};

// Reads the kernel's form of an access list (the system.posix_acl_access or
// system.posix_acl_default attribute); nullopt when it is not that form.
std::optional<std::vector<AccessListEntry>> ParseAccessList(const std::string& attribute);

// One way someone besides root may change the object.
struct Writer {
    enum class How {
        Owns,            // it is theirs: they may change its mode and lists
        GroupMayWrite,   // its group, by the mode bits or the list's group entry
        OthersMayWrite,  // everyone
        ListedUser,      // a user entry of its access list
        ListedGroup,     // a group entry of its access list
        DefaultUser,     // a folder's default list: what is made in it
        DefaultGroup,
        DefaultOthers,
    };
    How how = How::OthersMayWrite;
    uint32_t id = 0;  // the uid or gid, where one is named
};

// Everyone besides root who may change the object; empty when none may.
std::vector<Writer> WritersBesidesRoot(const Ownership& ownership);

// The names of users and groups, for the words; the system's, or a test's.
struct PrincipalNames {
    virtual ~PrincipalNames() = default;
    virtual std::string User(uint32_t uid) const;   // "bob (uid 1000)", "uid 1000"
    virtual std::string Group(uint32_t gid) const;  // "staff (gid 50)", "gid 50"
};

// "the user bob (uid 1000) owns it; others may write it"; "" for none.
std::string DescribeWriters(const std::vector<Writer>& writers, const PrincipalNames& names);
// The commands that leave root alone able to change `path`:
// "chown root PATH; chmod o-w PATH".
std::string FixFor(const std::vector<Writer>& writers, const std::string& path);

}  // namespace qvignition::tools
