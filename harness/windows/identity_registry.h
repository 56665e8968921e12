// The board identity's registry key (platform/identity_key.h), as the Windows
// tests and benchmarks set it up and look into it behind the library's back. The
// library only opens the key; making and removing it is the installer's part,
// played here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "harness/identity_bytes.h"

namespace qvignition::harness {

struct RegistryValue {
    uint32_t type;  // REG_SZ, REG_BINARY, ...
    std::vector<uint8_t> bytes;
    bool operator==(const RegistryValue& other) const {
        return type == other.type && bytes == other.bytes;
    }
};

// A REG_SZ value of exactly the units of `text` and `nulUnits` NUL units.
RegistryValue StringValue(const std::u16string& text, size_t nulUnits = 0);

// The two views of HKLM\SOFTWARE in a 64-bit system.
enum class RegistryView { k64Bit, k32Bit };

// The identity key in one registry view.
class IdentityKey {
  public:
    explicit IdentityKey(RegistryView view = RegistryView::k64Bit);

    bool Exists() const;
    // Makes the key, empty, unless it exists. True when it exists afterwards.
    bool Create() const;
    // Removes the key with its values; nothing when it is missing.
    void Delete() const;
    // A value of the key as stored; nothing when the key or the value is missing.
    std::optional<RegistryValue> Read(const char16_t* name) const;
    // Stores exactly `value.bytes` under an existing key (a REG_SZ write also
    // stores a NUL unit that follows the counted bytes in memory, so a unit that
    // is not NUL follows them here). True when the value reads back the same.
    bool Write(const char16_t* name, const RegistryValue& value) const;

  private:
    uint32_t view_;  // the KEY_WOW64_ bit
};

// Makes the key in the 64-bit view and caches the identity in it as an installer
// does (`reg add ... /t REG_SZ`): each value's text and its terminator.
bool CacheIdentity(const std::u16string& name, const std::u16string& serial);

}  // namespace qvignition::harness
