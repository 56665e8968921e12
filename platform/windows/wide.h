// Windows takes UTF-16 text as wchar_t, the library holds it as char16_t: the
// same units.
#pragma once

namespace qvignition::platform {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

inline const wchar_t* Wide(const char16_t* text) {
    return reinterpret_cast<const wchar_t*>(text);
}
inline wchar_t* Wide(char16_t* text) {
    return reinterpret_cast<wchar_t*>(text);
}
inline const char16_t* Units(const wchar_t* text) {
    return reinterpret_cast<const char16_t*>(text);
}

}  // namespace qvignition::platform
