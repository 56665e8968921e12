// The library's only contact with the operating system. Each build links one
// implementation: platform/windows for the DLL, platform/fake for native tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qvignition::platform {

// --- General-I/O library (QvGeneralIo.dll) ---

// QvGeneralIoOpen: nonzero when access to the I/O ports is open.
int32_t GeneralIoOpen();
// QvGetGeneralIoVal(1, address, value, 1): nonzero when *value was filled.
int32_t GeneralIoRead(uint16_t address, uint32_t* value);
// QvGeneralIoClose; its result means nothing to the library.
void GeneralIoClose();

// --- Registry under HKEY_LOCAL_MACHINE ---

struct RegistryKeyCloser {
    void operator()(void* key) const;
};
// An open key, closed when it goes out of scope. Empty when the open failed.
using RegistryKey = std::unique_ptr<void, RegistryKeyCloser>;

// Opens an existing subkey of HKEY_LOCAL_MACHINE with the given access rights
// (REGSAM bits, the registry view included). Never creates the key.
RegistryKey OpenLocalMachineKey(const char16_t* subkey, uint32_t access);
// Reads a value of any type into `data`, at most `size` bytes. False when the value
// is missing, larger than `size`, or cannot be read.
bool QueryRegistryValue(const RegistryKey& key, const char16_t* name, void* data, uint32_t size);
// Writes `size` bytes as a REG_SZ value. True when the value was written.
bool SetRegistryString(const RegistryKey& key, const char16_t* name, const void* data,
                       uint32_t size);

// --- Process and files ---

// The full path of the process's executable file (the host application).
// False when it cannot be had.
bool ExecutablePath(std::u16string& path);
// Reads a whole file opened for reading in text mode without denying other
// processes access. False when it cannot be opened.
bool ReadTextFile(const std::u16string& path, std::string& content);
// The text in the system ANSI code page, for console lines.
std::string ToAnsiCodePage(const std::u16string& text);
// Narrow text in the system ANSI code page, as UTF-16.
std::u16string FromAnsiCodePage(const std::string& text);

// --- Text conversion in the process's current locale (wcstombs, mbstowcs) ---

// Converts NUL-terminated UTF-16 text, writing at most `size` bytes.
// Returns the bytes written without terminator, or SIZE_MAX when a character
// cannot be converted.
size_t WideToNarrow(char* out, const char16_t* text, size_t size);
// Converts NUL-terminated narrow text, writing at most `size` units.
// Returns the units written without terminator, or SIZE_MAX on a bad sequence.
size_t NarrowToWide(char16_t* out, const char* text, size_t size);

}  // namespace qvignition::platform
