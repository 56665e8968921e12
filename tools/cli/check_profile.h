// check-profile: a profile checked with the library's own interpretation, so
// that a file that passes here is one the library can initialise from, and
// every fault named is one the library stops at (once the faults before it
// are mended).
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "profile/library_state.h"
#include "profile/profile_document.h"

namespace qvignition::cli {

struct ProfileCheckOptions {
    std::optional<std::string> board;   // only this board entry; every one when empty
    std::optional<std::string> serial;  // only this serial text; every section when empty
    bool strict = false;                // warnings count as faults
};

enum class Severity { Fault, Warning };

// A fault (the library does not initialise) or a warning (it does, but the
// profile cannot mean what it says), with its place and rule.
struct Finding {
    Severity severity = Severity::Fault;
    std::string place;  // "B > SERIAL0 > IGNITIONBITS[2]", "line 3, column 2", "(top level)"
    std::string rule;
    std::optional<TextPosition> position;  // for a place in the text itself
};

// One serial text of one board entry, read as the library reads it on a board
// of that name and serial.
struct SerialCheck {
    std::string board;
    std::string serial;
    bool boardPresent = false;                   // the board entry exists and is not null
    std::optional<SerialSectionChoice> section;  // the section taken, when it exists
    bool faulty = false;
    std::vector<IgnitionPort> ports;  // the port table, when there is no fault
    // Indices into ProfileCheck::findings of the findings first made here, in
    // reading order; a section read again for another serial repeats none.
    std::vector<size_t> findings;
};

struct ProfileCheck {
    std::string file;  // the path as given
    bool strict = false;
    std::vector<Finding> findings;     // each one once
    std::vector<size_t> fileFindings;  // of the text, the top level and the file name
    std::vector<SerialCheck> serials;  // in the order checked, grouped by board

    size_t Count(Severity severity) const;
    size_t Sections() const;  // serial sections that exist and were checked
    size_t Boards() const;    // board entries that exist and were checked
    bool Clean() const { return Count(Severity::Fault) == 0; }
};

// Reads the file as the library reads a profile (natively with the
// translation of text::AsReadInTextMode). False when it cannot be opened or read (a
// directory, for one). Each platform's folder defines it.
bool ReadProfileFile(const std::string& path, std::string& text);

// The names of the board entries present, null ones left out as the library
// reads them: as no entry.
std::vector<std::string> PresentBoards(const nlohmann::json& document);

// "the file has "A", "B" and 3 more", or "the file has none".
std::string EntriesPresent(const std::vector<std::string>& boards);

// Checks the profile `text` of the file at `path`: every serial section chosen
// by the options, with its port table, its faults and warnings, and the file
// name against the board entries. A text the library cannot parse that is not
// UTF-8 (UTF-16, UTF-32) is one fault at line 1, column 1 naming its encoding.
ProfileCheck CheckProfile(const std::string& text, const std::string& path,
                          const ProfileCheckOptions& options);

// The check as text: the sections with their port tables, one line per fault
// and warning, and a result line.
void PrintProfileCheck(const ProfileCheck& check, std::ostream& out);

// The check as one JSON document (its fields are described in docs/reference.md). Text
// that is not valid UTF-8 (a path given on the command line) shows U+FFFD for
// each invalid byte.
void PrintProfileCheckJson(const ProfileCheck& check, std::ostream& out);

}  // namespace qvignition::cli
