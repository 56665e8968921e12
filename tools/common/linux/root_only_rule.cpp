#include "tools/common/linux/root_only_rule.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace qvignition::tools {

namespace {

constexpr uint16_t kWrite = 2;
constexpr uint32_t kAccessListVersion = 2;
constexpr size_t kHeaderSize = 4;
constexpr size_t kEntrySize = 8;

uint32_t LittleEndian(const std::string& bytes, size_t at, size_t size) {
    uint32_t value = 0;
    for (size_t i = size; i-- > 0;) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

bool KnownTag(uint16_t tag) {
    switch (static_cast<AccessListEntry::Tag>(tag)) {
        case AccessListEntry::Tag::Owner:
        case AccessListEntry::Tag::User:
        case AccessListEntry::Tag::OwningGroup:
        case AccessListEntry::Tag::Group:
        case AccessListEntry::Tag::Mask:
        case AccessListEntry::Tag::Others:
            return true;
    }
    return false;
}

// The permissions that `entries`' mask leaves to named entries and the
// owning group; all when there is no mask.
uint16_t MaskOf(const std::vector<AccessListEntry>& entries) {
    for (const auto& entry : entries) {
        if (entry.tag == AccessListEntry::Tag::Mask) return entry.permissions;
    }
    return 7;
}

bool Writes(uint16_t permissions) {
    return (permissions & kWrite) != 0;
}

// The writers that the entries of one list name, besides the owner and root.
void ListedWriters(const std::vector<AccessListEntry>& entries, bool defaults,
                   std::vector<Writer>& writers) {
    const uint16_t mask = MaskOf(entries);
    for (const auto& entry : entries) {
        const bool masked = Writes(entry.permissions & mask);
        switch (entry.tag) {
            case AccessListEntry::Tag::User:
                if (entry.id != 0 && masked) {
                    writers.push_back(
                        {defaults ? Writer::How::DefaultUser : Writer::How::ListedUser, entry.id});
                }
                break;
            case AccessListEntry::Tag::Group:
                if (entry.id != 0 && masked) {
                    writers.push_back(
                        {defaults ? Writer::How::DefaultGroup : Writer::How::ListedGroup,
                         entry.id});
                }
                break;
            case AccessListEntry::Tag::Others:
                if (defaults && Writes(entry.permissions)) {
                    writers.push_back({Writer::How::DefaultOthers, 0});
                }
                break;
            default:
                break;
        }
    }
}

// `path` as one word of a shell command.
std::string ShellWord(const std::string& path) {
    if (path.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                               "/._-+") == std::string::npos) {
        return path;
    }
    std::string quoted = "'";
    for (const char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// "bob (uid 1000)", or "uid 1000" for an id without a name.
std::string NamedId(const char* name, const char* kind, uint32_t id) {
    const std::string number = std::string(kind) + " " + std::to_string(id);
    return name ? std::string(name) + " (" + number + ")" : number;
}

}  // namespace

std::optional<std::vector<AccessListEntry>> ParseAccessList(const std::string& attribute) {
    if (attribute.size() < kHeaderSize || (attribute.size() - kHeaderSize) % kEntrySize != 0 ||
        LittleEndian(attribute, 0, 4) != kAccessListVersion) {
        return std::nullopt;
    }
    std::vector<AccessListEntry> entries;
    for (size_t at = kHeaderSize; at < attribute.size(); at += kEntrySize) {
        const auto tag = static_cast<uint16_t>(LittleEndian(attribute, at, 2));
        if (!KnownTag(tag)) return std::nullopt;
        entries.push_back({static_cast<AccessListEntry::Tag>(tag),
                           static_cast<uint16_t>(LittleEndian(attribute, at + 2, 2)),
                           LittleEndian(attribute, at + 4, 4)});
    }
    return entries;
}

std::vector<Writer> WritersBesidesRoot(const Ownership& ownership) {
    std::vector<Writer> writers;
    if (ownership.owner != 0) writers.push_back({Writer::How::Owns, ownership.owner});
    // With an access list, its owning-group entry (within the mask) says what
    // the group may; the mode's group bits are the mask then.
    uint16_t group = (ownership.mode >> 3) & 7;
    for (const auto& entry : ownership.accessList) {
        if (entry.tag == AccessListEntry::Tag::OwningGroup) {
            group = entry.permissions & MaskOf(ownership.accessList);
        }
    }
    if (ownership.group != 0 && Writes(group)) {
        writers.push_back({Writer::How::GroupMayWrite, ownership.group});
    }
    if (Writes(ownership.mode & 7)) writers.push_back({Writer::How::OthersMayWrite, 0});
    ListedWriters(ownership.accessList, false, writers);
    if (ownership.folder) ListedWriters(ownership.defaultList, true, writers);
    return writers;
}

std::string PrincipalNames::User(uint32_t uid) const {
    const passwd* user = getpwuid(uid);
    return NamedId(user ? user->pw_name : nullptr, "uid", uid);
}

std::string PrincipalNames::Group(uint32_t gid) const {
    const group* found = getgrgid(gid);
    return NamedId(found ? found->gr_name : nullptr, "gid", gid);
}

std::string DescribeWriters(const std::vector<Writer>& writers, const PrincipalNames& names) {
    std::string text;
    for (const auto& writer : writers) {
        if (!text.empty()) text += "; ";
        switch (writer.how) {
            case Writer::How::Owns:
                text += "the user " + names.User(writer.id) + " owns it";
                break;
            case Writer::How::GroupMayWrite:
                text += "its group " + names.Group(writer.id) + " may write it";
                break;
            case Writer::How::OthersMayWrite:
                text += "every user may write it";
                break;
            case Writer::How::ListedUser:
                text += "its access list lets the user " + names.User(writer.id) + " write it";
                break;
            case Writer::How::ListedGroup:
                text += "its access list lets the group " + names.Group(writer.id) + " write it";
                break;
            case Writer::How::DefaultUser:
                text += "its default access list lets the user " + names.User(writer.id) +
                        " write what is made in it";
                break;
            case Writer::How::DefaultGroup:
                text += "its default access list lets the group " + names.Group(writer.id) +
                        " write what is made in it";
                break;
            case Writer::How::DefaultOthers:
                text += "its default access list lets every user write what is made in it";
                break;
        }
    }
    return text;
}

std::string FixFor(const std::vector<Writer>& writers, const std::string& path) {
    const std::string word = ShellWord(path);
    std::vector<std::string> commands;
    for (const auto& writer : writers) {
        std::string command;
        switch (writer.how) {
            case Writer::How::Owns:
                command = "chown root " + word;
                break;
            case Writer::How::GroupMayWrite:
                command = "chmod g-w " + word;
                break;
            case Writer::How::OthersMayWrite:
                command = "chmod o-w " + word;
                break;
            case Writer::How::ListedUser:
                command = "setfacl -x u:" + std::to_string(writer.id) + " " + word;
                break;
            case Writer::How::ListedGroup:
                command = "setfacl -x g:" + std::to_string(writer.id) + " " + word;
                break;
            case Writer::How::DefaultUser:
            case Writer::How::DefaultGroup:
            case Writer::How::DefaultOthers:
                command = "setfacl -k " + word;
                break;
        }
        if (std::find(commands.begin(), commands.end(), command) == commands.end()) {
            commands.push_back(command);
        }
    }
    std::string fix;
    for (const auto& command : commands) fix += (fix.empty() ? "" : "; ") + command;
    return fix;
}

}  // namespace qvignition::tools
