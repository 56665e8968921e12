/*
 * Plays the host for the native build: platform calls are answered from one State in memory, which
 * a test fills beforehand and reads back afterwards. The platform functions that touch it hold the
 * recursive lock for their whole run, while Get() and the helpers in the unnamed namespace take
 * none and count on the caller holding it. General I/O opens, reads and closes leave log lines, as
 * do reads and stores of identity values. The text conversions at the end use neither state nor
 * lock.
 */
#include "platform/fake/fake_platform.h"

#include <algorithm>
#include <cstdio>

#include "platform/general_io_log.h"
#include "platform/platform.h"
#include "text/utf8.h"

namespace qvignition::fake {

namespace {
// Recursive, so that a test holding Lock() can still call Reset() or the library on the same
// thread, which locks again.
std::recursive_mutex stateMutex;
State state;

// Logs a call of the identity cache: "read name", "store serial".
void LogCacheCall(const char* call, platform::IdentityValue value) {
    Get().identity.calls.push_back(std::string(call) +
                                   (value == platform::IdentityValue::Name ? "name" : "serial"));
}

platform::StoredValue Unreadable(platform::StoredValueFault fault) {
    platform::StoredValue stored;
    stored.fault = fault;
    return stored;
}

// The value as the library may see it; null when the key or the value is
// missing, or the key cannot be opened.
const RegistryValue* ReadableValue(platform::IdentityValue value) {
    const auto& key = Get().identity.key;
    if (!key || !key->readable) return nullptr;
    const auto found = key->values.find(value);
    // The pointer leads into the map, so it holds only while the lock is kept and the entry stays.
    return found == key->values.end() ? nullptr : &found->second;
}
}  // namespace

State& Get() {
    return state;
}
std::unique_lock<std::recursive_mutex> Lock() {
    return std::unique_lock(stateMutex);
}

void Reset() {
    auto lock = Lock();
    state = State();
}

std::string Utf8(const std::u16string& units) {
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t code = units[i];
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            // Joins a surrogate pair and steps over its second unit: D83D DE00 gives 0x10000 +
            // 0xF400 + 0x200 = 0x1F600. A lone surrogate is passed on as it is.
            code = 0x10000 + ((code - 0xD800) << 10) + (units[++i] - 0xDC00);
        }
        text::AppendUtf8(code, out);
    }
    return out;
}

}  // namespace qvignition::fake

namespace qvignition::platform {

using fake::Get;
using fake::Lock;

bool GeneralIoLoaded() {
    auto lock = Lock();
    return Get().io.loaded;
}

int32_t GeneralIoOpen() {
    auto lock = Lock();
    auto& io = Get().io;
    const int32_t result = io.openSucceeds ? 1 : 0;
    // A failed open leaves isOpen as it was, so an earlier success still counts for strict reads.
    if (result) io.isOpen = true;
    if (io.logCalls) io.calls.push_back(general_io_log::OpenCall(result));
    return result;
}

// The arguments are those that the Windows backend passes to QvGetGeneralIoVal.
int32_t GeneralIoRead(uint16_t address, uint32_t* value) {
    auto lock = Lock();
    auto& io = Get().io;
    int32_t result = 0;
    // When the read fails, *value keeps what the caller had there.
    if (value && io.readSucceeds && !(io.strict && !io.isOpen)) {
        const auto port = io.ports.find(address);
        *value = port == io.ports.end() ? 0 : port->second;
        result = 1;
    }
    if (io.logCalls) {
        // Logged after the read, since a successful line also shows the value written.
        io.calls.push_back(general_io_log::ReadCall(1, address, value, 1, result));
    }
    return result;
}

void GeneralIoClose() {
    auto lock = Lock();
    auto& io = Get().io;
    if (io.logCalls) io.calls.push_back(general_io_log::CloseCall());
    io.isOpen = false;
}

bool ReadIdentityValue(IdentityValue value, std::u16string& text) {
    auto lock = Lock();
    fake::LogCacheCall("read ", value);
    text.clear();
    const fake::RegistryValue* stored = fake::ReadableValue(value);
    const uint32_t readBytes = LayoutOf(value).readBytes;
    if (!stored || stored->bytes.size() > readBytes) return false;
    // One unit more than the layout reads: 22 / 2 + 1 = 12 for the name, 4 / 2 + 1 = 3 for the
    // serial. A value that fills all its bytes is therefore still followed by a NUL, at which the
    // assignment to `text` stops.
    std::vector<char16_t> units(readBytes / sizeof(char16_t) + 1, u'\0');
    std::copy(stored->bytes.begin(), stored->bytes.end(), reinterpret_cast<uint8_t*>(units.data()));
    text = units.data();
    return true;
}

bool StoreIdentityValue(IdentityValue value, const std::u16string& text) {
    auto lock = Lock();
    fake::LogCacheCall("store ", value);
    auto& key = Get().identity.key;
    // A missing key is not created here; ProtectIdentityCache does that.
    if (!key || !key->readable || !key->writable || !key->setSucceeds) return false;
    const std::vector<char16_t> units = StoredUnits(value, text);
    const auto* bytes = reinterpret_cast<const uint8_t*>(units.data());
    // Replaces type and bytes alike. The name takes 20 bytes, so a text of ten units or more is
    // stored without a NUL, and ReadIdentityValue relies on its zero-filled buffer to end it.
    key->values[value] =
        fake::RegistryValue{kRegistryString, {bytes, bytes + LayoutOf(value).storedBytes}};
    return true;
}

StoredValue ReadStoredIdentityValue(IdentityValue value) {
    auto lock = Lock();
    fake::LogCacheCall("read stored ", value);
    const auto& key = Get().identity.key;
    // ReadableValue returns null for all three faults, so the key's two are ruled out first; null
    // then means the value is missing.
    if (!key) return fake::Unreadable(StoredValueFault::KeyMissing);
    if (!key->readable) return fake::Unreadable(StoredValueFault::AccessDenied);
    const fake::RegistryValue* stored = fake::ReadableValue(value);
    if (!stored) return fake::Unreadable(StoredValueFault::ValueMissing);
    return StoredValue{StoredValueFault::None, stored->type, stored->bytes};
}

// The fake keeps no access lists: an existing cache's cannot be read.
CacheSecurityRead ReadIdentityCacheSecurity(std::vector<uint8_t>& descriptor, uint32_t& error) {
    auto lock = Lock();
    descriptor.clear();
    if (!Get().identity.key) return CacheSecurityRead::Missing;
    error = 50;  // ERROR_NOT_SUPPORTED
    return CacheSecurityRead::Unreadable;
}

uint32_t ProtectIdentityCache() {
    auto lock = Lock();
    // An existing key keeps its values and its access flags.
    Get().identity.Key();
    return 0;
}

bool ExecutablePath(std::u16string& path) {
    auto lock = Lock();
    if (!Get().files.executablePath) return false;
    path = *Get().files.executablePath;
    return true;
}

bool ReadTextFile(const std::u16string& path, std::string& content) {
    auto lock = Lock();
    auto& files = Get().files;
    files.opened.push_back(path);
    const auto file = files.files.find(path);
    if (file == files.files.end()) return false;
    content = file->second;
    return true;
}

bool ListFolderFiles(const std::u16string& folder, std::vector<std::u16string>& names) {
    auto lock = Lock();
    // The trailing separator keeps a sibling out: "C:\Apps\" is no prefix of "C:\AppsOld\a.txt".
    const std::u16string below = folder + u"\\";
    bool listed = false;
    for (const auto& file : Get().files.files) {
        if (file.first.compare(0, below.size(), below) != 0) continue;
        // Set for deeper files too, so a folder holding only subfolders is listed, with no names.
        listed = true;
        const std::u16string name = file.first.substr(below.size());
        if (name.find(u'\\') == std::u16string::npos) names.push_back(name);
    }
    return listed;
}

PathKind LookUpPath(const std::u16string& path, std::u16string& fullPath) {
    auto lock = Lock();
    const auto& files = Get().files;
    if (path.empty()) return PathKind::NotAPath;
    std::u16string full = path;
    std::replace(full.begin(), full.end(), u'/', u'\\');
    const bool absolute = full.compare(0, 2, u"\\\\") == 0 ||
                          (full.size() >= 3 && full[1] == u':' && full[2] == u'\\');
    // With the default folder, "data/a.txt" becomes "C:\Apps\data\a.txt". It is filled in even
    // when the result is Missing.
    fullPath = absolute ? full : files.currentFolder + u"\\" + full;
    if (files.files.count(fullPath) > 0 || fullPath == files.executablePath) return PathKind::File;
    const std::u16string below = fullPath + u"\\";
    for (const auto& file : files.files) {
        if (file.first.compare(0, below.size(), below) == 0) return PathKind::Folder;
    }
    return PathKind::Missing;
}

std::string ToAnsiCodePage(const std::u16string& text) {
    // The fake host's code page is Latin-1: other characters become '?'.
    std::string out;
    for (char16_t unit : text) out += unit < 0x100 ? static_cast<char>(unit) : '?';
    return out;
}

std::u16string FromAnsiCodePage(const std::string& text) {
    std::u16string out;
    // Through unsigned char, because a signed char would widen byte 0xE9 to 0xFFE9 instead of
    // 0x00E9.
    for (char byte : text) out += static_cast<char16_t>(static_cast<unsigned char>(byte));
    return out;
}

std::string ToUtf8(const std::u16string& text) {
    return fake::Utf8(text);
}

// The fake host reads ASCII alone from UTF-8: any other byte becomes U+FFFD.
std::u16string FromUtf8(const std::string& text) {
    std::u16string out;
    for (const char byte : text) {
        out += static_cast<unsigned char>(byte) < 0x80 ? static_cast<char16_t>(byte) : u'\uFFFD';
    }
    return out;
}

// The fake host runs in the "C" locale: only ASCII converts.
size_t WideToNarrow(char* out, const char16_t* text, size_t size) {
    size_t written = 0;
    for (; text[written] != 0; ++written) {
        // A full buffer ends the copy without a NUL: "abc" with size 3 returns 3 unterminated,
        // with size 4 it returns 3 and adds the NUL. Characters beyond the size are not checked
        // for conversion.
        if (written == size) return written;
        if (text[written] >= 0x80) return SIZE_MAX;
        out[written] = static_cast<char>(text[written]);
    }
    if (written < size) out[written] = '\0';
    return written;
}

size_t NarrowToWide(char16_t* out, const char* text, size_t size) {
    size_t written = 0;
    for (; text[written] != 0; ++written) {
        if (written == size) return written;
        if (static_cast<unsigned char>(text[written]) >= 0x80) return SIZE_MAX;
        out[written] = static_cast<char16_t>(text[written]);
    }
    if (written < size) out[written] = u'\0';
    return written;
}

}  // namespace qvignition::platform
