// The identity cache as it is stored, and what the library makes of it: which
// value it cannot use and why, and how it reads one that is not REG_SZ.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace qvignition::cli {

// "SystemConfiguration", "SerialNumber".
std::string CachedValueName(platform::IdentityValue value);

// "REG_SZ", "REG_DWORD", ..., or "type 99" for a type without a name.
std::string RegistryTypeName(uint32_t type);

// The bytes as UTF-16 text up to the first NUL unit, in the ANSI code page.
std::string StoredText(const std::vector<uint8_t>& bytes);

// Why the key cannot be read: "the key does not exist", or "the key cannot be
// opened for reading (access denied)"; empty when it can be.
std::string CacheKeyNote(platform::StoredValueFault fault);

// What the library makes of a value of an opened key: whether it takes it
// (as its bytes read as UTF-16 text), and a note when that is not simply
// its text: "missing", "not used: it holds 24 bytes, ...", or "not REG_SZ but
// REG_BINARY: ...".
struct CachedValueVerdict {
    bool used = false;
    std::string note;  // empty for a REG_SZ value that the library reads
};
CachedValueVerdict JudgeCachedValue(platform::IdentityValue value,
                                    const platform::StoredValue& stored);

// Both values of the cache as stored.
struct StoredCache {
    platform::StoredValue name;
    platform::StoredValue serial;
};
StoredCache ReadStoredCache();

// What the library makes of the cache, one note each: why the key cannot be
// read; else the name's note and, when the library takes the name, the
// serial's: "SerialNumber not used: ..., so the serial is empty". None when
// the library takes both values as they are stored.
std::vector<std::string> CacheNotes(const StoredCache& cache);

}  // namespace qvignition::cli
