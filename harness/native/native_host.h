// A host application on the fake platform: its executable at C:\Apps\host.exe,
// a board identity in the registry cache and profile files beside it. The
// native tests, the benchmarks and the fuzz targets all set up their host here.
#pragma once

#include <string>

namespace qvignition::harness {

inline constexpr char16_t kProfileFolder[] = u"C:\\Apps\\QvignitionProfile\\";

// The library's state as just loaded: the table an earlier attempt published
// is released. The fake platform is left as it is.
void ResetLibrary();
// Resets the fake platform and the library's state to a freshly loaded library.
void ResetHost();
// Caches the identity in the fake registry, as a previous derivation would have.
void SetCachedIdentity(const std::u16string& name, const std::u16string& serial);
// Places QvignitionProfile[<name>].json beside the host with `text`.
void PlaceProfile(const std::u16string& name, const std::string& text);
// A profile for board `name` whose SERIAL0 holds `section` (a JSON object text).
std::string BoardProfile(const std::string& name, const std::string& section);

}  // namespace qvignition::harness
