// Where the board identity is cached: two REG_SZ values under this key of
// HKEY_LOCAL_MACHINE, in the 64-bit registry view. Installers, the tools and the
// tests rely on these exact names, so they are defined here once.
#pragma once

namespace qvignition::platform {

inline constexpr char16_t kIdentityKey[] = u"SOFTWARE\\VELK";
inline constexpr char16_t kIdentityNameValue[] = u"SystemConfiguration";
inline constexpr char16_t kIdentitySerialValue[] = u"SerialNumber";

}  // namespace qvignition::platform
