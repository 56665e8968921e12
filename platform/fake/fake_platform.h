// Control of the fake platform that the native build links instead of Windows.
// Tests set the fields, call the library and read what it did.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/identity_key.h"

namespace qvignition::fake {

struct GeneralIo {
    bool loaded = true;  // false: the library has no general-I/O library to call
    bool openSucceeds = true;
    bool readSucceeds = true;
    bool strict = false;  // reads fail unless access is open
    bool isOpen = false;
    std::map<uint16_t, uint32_t> ports;  // full 32-bit values; unknown ports read 0
    // One line a call, as platform/general_io_log.h writes it: "open -> 1",
    // "read 1 0x02e0 value 1 -> 1 *value=0x01", "close".
    std::vector<std::string> calls;
    bool logCalls = true;  // off for long runs: the log grows with every call
};

// A value of the identity cache as stored: its registry type and its bytes.
struct RegistryValue {
    uint32_t type = platform::kRegistryString;
    std::vector<uint8_t> bytes;
};

struct IdentityKey {
    std::map<platform::IdentityValue, RegistryValue> values;
    bool readable = true;     // false: opening it is denied
    bool writable = true;     // false: opening it for writing is denied
    bool setSucceeds = true;  // false: writing a value fails
};

struct IdentityCache {
    // The key the library reads and writes; none when it is missing.
    std::optional<IdentityKey> key;
    // The same key in the other registry view, which the library never sees.
    std::optional<IdentityKey> otherViewKey;
    // One line a call: "read name", "store name", "read stored name", and the
    // same with "serial".
    std::vector<std::string> calls;

    // The key, made empty when it is missing.
    IdentityKey& Key() {
        if (!key) key.emplace();
        return *key;
    }
};

struct Files {
    std::optional<std::u16string> executablePath = u"C:\\Apps\\host.exe";
    std::map<std::u16string, std::string> files;
    std::vector<std::u16string> opened;  // every path the library tried to open
    // Relative paths given to LookUpPath start here. A path names a folder when
    // a file lies below it; the files and the executable are files.
    std::u16string currentFolder = u"C:\\Apps";
};

struct BoardQuery {
    std::vector<std::string> strings;  // what the board query appends
    int calls = 0;
    bool outOfMemory = false;  // the query throws as on exhausted memory
};

struct State {
    GeneralIo io;
    IdentityCache identity;
    Files files;
    BoardQuery board;
};

// The fake's state; calls from any thread are serialised by `Lock()`.
State& Get();
std::unique_lock<std::recursive_mutex> Lock();
// Back to a host at C:\Apps\host.exe with no files, no identity cache and
// general I/O that succeeds.
void Reset();

// UTF-8 of UTF-16 text, for tests that compare and print paths.
std::string Utf8(const std::u16string& text);

}  // namespace qvignition::fake
