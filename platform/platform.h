// The library's only contact with the operating system, in the library's own
// terms. Each build links one backend: platform/windows for the DLL and its
// tools, platform/linux for the shared library and its tools, platform/fake
// for the native tests. A new backend provides every function declared here.
// Some are worded as Windows has them (a registry type, an access list, the
// ANSI code page); each backend says what they are on its system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "console/console_lines.h"
#include "platform/identity_key.h"

namespace qvignition::platform {

// --- General-I/O library (QvGeneralIo.dll, libQvGeneralIo.so) ---

// Whether the general-I/O library is there to call: always on Windows, which
// imports it; on Linux whether the provider was found and loaded.
bool GeneralIoLoaded();
// QvGeneralIoOpen: nonzero when access to the I/O ports is open.
int32_t GeneralIoOpen();
// QvGetGeneralIoVal(1, address, value, 1): nonzero when *value was filled.
int32_t GeneralIoRead(uint16_t address, uint32_t* value);
// QvGeneralIoClose; its result means nothing to the library.
void GeneralIoClose();

// --- The board identity cache (platform/identity_key.h) ---

// Where the cache lies, as the tools name it: HKLM\SOFTWARE\VELK on Windows,
// the cache folder on Linux.
std::u16string IdentityCacheLocation();

// The cached name or serial as text, up to its first NUL unit. False, with the
// text empty, when the cache or the value is missing or cannot be opened, or
// when the value holds more bytes than are read for it.
bool ReadIdentityValue(IdentityValue value, std::u16string& text);
// Stores the name or the serial as StoredUnits lays it out, under a cache that
// must exist already: it is never created. False when it cannot be written.
bool StoreIdentityValue(IdentityValue value, const std::u16string& text);

// Why a cached value cannot be shown as it is stored.
enum class StoredValueFault { None, KeyMissing, AccessDenied, ValueMissing };

// A cached value as it is stored, for the tools, however long it is. Its type
// and its byte count also tell a value that is not REG_SZ, and one longer than
// LayoutOf(value).readBytes, which the library cannot read.
struct StoredValue {
    StoredValueFault fault = StoredValueFault::None;
    uint32_t type = 0;           // the registry type: kRegistryString or another
    std::vector<uint8_t> bytes;  // every byte stored
};

StoredValue ReadStoredIdentityValue(IdentityValue value);

// The cache's own protection, for the tools: whoever may write the cache picks
// the board profile, so a LocalSystem program trusts it only when no one else
// may change it.
enum class CacheSecurityRead { Read, Missing, Unreadable };
// The cache key's owner and access list as a self-relative security descriptor,
// read on the key that is opened for reading; `error` is the system's code when
// Unreadable. Linux has no such descriptor: there an existing cache is
// Unreadable with EOPNOTSUPP, and its owner and mode are the service's to read.
CacheSecurityRead ReadIdentityCacheSecurity(std::vector<uint8_t>& descriptor, uint32_t& error);
// Creates the cache key when it is missing and gives it a protected access
// list: SYSTEM and Administrators may change it, other users only read it (on
// Linux: the folder owned by root, mode 0755, its files 0644). Returns 0, or
// the system's error code.
uint32_t ProtectIdentityCache();

// --- The board's configuration strings (ConfigOptions of every Win32_BaseBoard,
// the strings of every SMBIOS type 12 entry) ---

// Appends each string, as narrow text, to `list`. A failed step gives its
// console line to `lines` and appends nothing more. Exhausted memory throws.
void QueryConfigOptions(std::vector<std::string>& list,
                        console::LineSink& lines = console::Console());

// --- Paths (split and joined in platform/paths.h) ---

// The separator of the system's paths: \ on Windows, / on Linux.
char16_t PathSeparator();

// --- Process and files ---

// The full path of the process's executable file (the host application).
// False when it cannot be had.
bool ExecutablePath(std::u16string& path);
// Reads a whole file opened for reading in text mode without denying other
// processes access. False when it cannot be opened.
bool ReadTextFile(const std::u16string& path, std::string& content);

// The names of the files (not folders) directly in `folder`, sorted. False
// when the folder cannot be listed, as when it is missing.
bool ListFolderFiles(const std::u16string& folder, std::vector<std::u16string>& names);

// What a path given to a tool names.
enum class PathKind { NotAPath, Missing, Folder, File };
// The full form of `path` (relative to the current folder; on Windows / read
// as \) in
// `fullPath`, the form a program started from it gets as its own path, and
// what it names. `fullPath` is left alone when `path` is no path.
PathKind LookUpPath(const std::u16string& path, std::u16string& fullPath);

// --- Text conversion ---

// The text in the system's narrow encoding, for console lines: the ANSI code
// page on Windows, UTF-8 on Linux.
std::string ToAnsiCodePage(const std::u16string& text);
// Narrow text in the system's narrow encoding, as UTF-16.
std::u16string FromAnsiCodePage(const std::string& text);
// The text in UTF-8, for the tools' lines and JSON output; a lone surrogate
// becomes U+FFFD.
std::string ToUtf8(const std::u16string& text);
// UTF-8 text as UTF-16; a byte that is no part of a valid sequence becomes U+FFFD.
std::u16string FromUtf8(const std::string& text);

// In the process's current locale on Windows (wcstombs, mbstowcs), in UTF-8
// on Linux whatever the locale:
// Converts NUL-terminated UTF-16 text, writing at most `size` bytes.
// Returns the bytes written without terminator, or SIZE_MAX when a character
// cannot be converted.
size_t WideToNarrow(char* out, const char16_t* text, size_t size);
// Converts NUL-terminated narrow text, writing at most `size` units.
// Returns the units written without terminator, or SIZE_MAX on a bad sequence.
size_t NarrowToWide(char16_t* out, const char* text, size_t size);

}  // namespace qvignition::platform
