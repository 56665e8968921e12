// Control of the fake platform that the native build links instead of Windows.
// Tests set the fields, call the library and read what it did.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qvignition::fake {

struct GeneralIo {
    bool openSucceeds = true;
    bool readSucceeds = true;
    bool strict = false;  // reads fail unless access is open
    bool isOpen = false;
    std::map<uint16_t, uint32_t> ports;  // full 32-bit values; unknown ports read 0
    std::vector<std::string> calls;      // in the form of platform/general_io_log.h
    bool logCalls = true;                // off for long runs: the log grows with every call
};

struct RegistryValue {
    uint32_t type = 1;  // REG_SZ
    std::vector<uint8_t> bytes;
};

struct RegistryKeyData {
    std::map<std::u16string, RegistryValue> values;
    bool writable = true;     // false: opening with write rights is denied
    bool setSucceeds = true;  // false: writing a value fails
};

struct Registry {
    // Keys of HKEY_LOCAL_MACHINE by subkey; the 32-bit view is kept apart.
    std::map<std::u16string, RegistryKeyData> keys64;
    std::map<std::u16string, RegistryKeyData> keys32;
    std::vector<std::string>
        calls;  // "open SOFTWARE\VELK 0x101", "query Name", "set Name 20", "close"
};

struct Files {
    std::optional<std::u16string> executablePath = u"C:\\Apps\\host.exe";
    std::map<std::u16string, std::string> files;
    std::vector<std::u16string> opened;  // every path the library tried to open
};

struct BoardQuery {
    std::vector<std::string> strings;  // what the board query appends
    int calls = 0;
    bool outOfMemory = false;  // the query throws as on exhausted memory
};

struct State {
    GeneralIo io;
    Registry registry;
    Files files;
    BoardQuery board;
};

// The fake's state; calls from any thread are serialised by `Lock()`.
State& Get();
std::unique_lock<std::recursive_mutex> Lock();
// Back to a host at C:\Apps\host.exe with no files, an empty registry and
// general I/O that succeeds.
void Reset();

// Helpers for tests.
std::vector<uint8_t> Utf16Bytes(const std::u16string& text);
std::string Utf8(const std::u16string& text);

}  // namespace qvignition::fake
