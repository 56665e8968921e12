// The board identity cache on Linux: the folder /var/lib/qvignition/identity
// holding one file a value (SystemConfiguration, SerialNumber), each the value
// as UTF-8 text. The rules are the registry key's: a value longer than its
// read size (counted in UTF-16 units of the converted text) is not read, a
// value ends at its first NUL, and the library never creates the folder. One
// newline at the end, as an editor leaves it, is no part of the value.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/linux/file_reads.h"
#include "platform/linux/system_paths.h"
#include "platform/linux/unique_fd.h"
#include "platform/platform.h"

namespace qvignition::platform {

namespace {

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kValueMode = 0644;
// Read beyond the longest value the tools show whole.
constexpr size_t kStoredReadLimit = 1u << 16;

std::string ValueFileName(IdentityValue value) {
    return ToUtf8(LayoutOf(value).name);
}

std::string ValuePath(IdentityValue value) {
    return std::string(linux_paths::kIdentityFolder) + "/" + ValueFileName(value);
}

// The value's text as stored, its one trailing newline dropped; the errno of
// a read that failed.
int ReadValueUnits(IdentityValue value, std::u16string& units) {
    std::string bytes;
    if (const int error = ReadWholeFile(ValuePath(value), bytes, kStoredReadLimit); error != 0) {
        return error;
    }
    if (!bytes.empty() && bytes.back() == '\n') bytes.pop_back();
    units = FromUtf8(bytes);
    return 0;
}

// Whether the cache folder is there (ENOENT or ENOTDIR when it is not).
int FolderState() {
    struct stat status {};
    if (stat(linux_paths::kIdentityFolder, &status) != 0) return errno;
    return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
}

}  // namespace

std::u16string IdentityCacheLocation() {
    return FromUtf8(linux_paths::kIdentityFolder);
}

bool ReadIdentityValue(IdentityValue value, std::u16string& text) {
    text.clear();
    std::u16string units;
    if (ReadValueUnits(value, units) != 0) return false;
    if (units.size() * sizeof(char16_t) > LayoutOf(value).readBytes) return false;
    text = units.substr(0, units.find(u'\0'));
    return true;
}

// Written whole to a file beside it, then renamed over the value, so that a
// reader sees the old value or the new one; in a missing folder the write
// fails, as it is never created.
bool StoreIdentityValue(IdentityValue value, const std::u16string& text) {
    const std::vector<char16_t> units = StoredUnits(value, text);
    const std::string stored = ToUtf8(std::u16string(units.data())) + "\n";
    const std::string path = ValuePath(value);
    const std::string written =
        std::string(linux_paths::kIdentityFolder) + "/." + ValueFileName(value) + ".new";
    {
        const UniqueFd file(open(
            written.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kValueMode));
        if (!file) return false;
        if (write(file.get(), stored.data(), stored.size()) !=
                static_cast<ssize_t>(stored.size()) ||
            fchmod(file.get(), kValueMode) != 0) {
            unlink(written.c_str());
            return false;
        }
    }
    if (rename(written.c_str(), path.c_str()) != 0) {
        unlink(written.c_str());
        return false;
    }
    return true;
}

// Shown as the registry would hold it: a string value of the text's UTF-16 units.
StoredValue ReadStoredIdentityValue(IdentityValue value) {
    StoredValue stored;
    if (const int folder = FolderState(); folder != 0) {
        stored.fault =
            folder == EACCES ? StoredValueFault::AccessDenied : StoredValueFault::KeyMissing;
        return stored;
    }
    std::u16string units;
    if (const int error = ReadValueUnits(value, units); error != 0) {
        stored.fault =
            error == EACCES ? StoredValueFault::AccessDenied : StoredValueFault::ValueMissing;
        return stored;
    }
    stored.type = kRegistryString;
    for (const char16_t unit : units) {
        stored.bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        stored.bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return stored;
}

CacheSecurityRead ReadIdentityCacheSecurity(std::vector<uint8_t>& descriptor, uint32_t& error) {
    descriptor.clear();
    if (const int folder = FolderState(); folder == ENOENT || folder == ENOTDIR) {
        return CacheSecurityRead::Missing;
    }
    error = EOPNOTSUPP;
    return CacheSecurityRead::Unreadable;
}

// On the handles opened, not by path, so that a link put in place of the
// folder or of a value is refused rather than followed.
uint32_t ProtectIdentityCache() {
    const std::string folder = linux_paths::kIdentityFolder;
    for (size_t slash = folder.find('/', 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1)) {
        if (mkdir(folder.substr(0, slash).c_str(), kFolderMode) != 0 && errno != EEXIST)
            return errno;
    }
    if (mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) return errno;
    const UniqueFd opened(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened) return errno;
    if (fchown(opened.get(), 0, 0) != 0 || fchmod(opened.get(), kFolderMode) != 0) return errno;
    for (const IdentityValue value : {IdentityValue::Name, IdentityValue::Serial}) {
        const UniqueFd file(
            openat(opened.get(), ValueFileName(value).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!file) {
            if (errno == ENOENT) continue;
            return errno;
        }
        if (fchown(file.get(), 0, 0) != 0 || fchmod(file.get(), kValueMode) != 0) return errno;
    }
    return 0;
}

}  // namespace qvignition::platform
