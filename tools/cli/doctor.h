// doctor: the library's initialisation walked step by step, as the library
// walks it, saying at which step it fails and why.
#pragma once

#include <iostream>
#include <optional>
#include <ostream>
#include <string>

namespace qvignition::cli {

// Whether the application can load qvignition.dll and the general-I/O library
// it imports, as the platform found out: the loaded files, or which one is
// missing or unloadable, where, and what to do.
struct LibraryCheck {
    bool loaded = false;
    std::string text;
};

struct DoctorOptions {
    // The full path of the host application whose profile is looked for, as the
    // library would get it; this program when empty.
    std::optional<std::u16string> application;
    // When given, the first step: the DLLs beside the application.
    std::optional<LibraryCheck> libraries;
    bool json = false;  // one JSON document instead of the numbered steps
};

// Walks initialisation as the library does and reports each step on `out`, as
// text or as one JSON document (its fields are described in docs/reference.md); returns
// true when initialisation would succeed. The lines the library prints while it
// reads the board identity go to `libraryLines`. Like the library, it may store
// a derived board identity in the registry cache.
bool RunDoctor(const DoctorOptions& options, std::ostream& out,
               std::ostream& libraryLines = std::cerr);

// The path an application given as `given` (relative, or on Windows with / for
// \) gets as its own: full, with the system's separators. Nothing, with the reason in `error`, when
// `given` names no existing file.
std::optional<std::u16string> ApplicationPath(const std::string& given, std::string& error);

}  // namespace qvignition::cli
