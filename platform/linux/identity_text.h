// The text of a value of the Linux identity cache, apart from the files that
// hold it: what a file's bytes read as, and what the library takes of them.
// The rules are the registry key's: a value longer than its read size
// (counted in UTF-16 units of the converted text) is not read, and a value
// ends at its first NUL. One newline at the end, as an editor leaves it, is
// no part of the value.
#pragma once

#include <optional>
#include <string>

#include "platform/identity_key.h"

namespace qvignition::platform {

// A value file's bytes as UTF-16 units: UTF-8, its one trailing newline dropped.
std::u16string IdentityFileUnits(std::string bytes);

// What the library reads of `units`: nothing when they are longer than
// `value`'s read size, else the units up to the first NUL.
std::optional<std::u16string> IdentityValueRead(IdentityValue value, const std::u16string& units);

// The bytes a value file is written with, for `text` as StoredUnits cuts it
// (less the first half of a character cut in two).
std::string IdentityFileBytes(IdentityValue value, const std::u16string& text);

}  // namespace qvignition::platform
