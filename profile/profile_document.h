// The ignition profile: loading the JSON document and reading the port table
// of one board's serial section. The same code serves the library and the
// profile checker, so both apply one set of rules.
//
// Format: {"<board name>": {"SERIAL<serial>": {"NUM_OF_IGNITION_PORTS": n,
//   "IGNITIONADDRESS": [...], "IGNITIONBITS": [...], "METHOD": [...]}}}
// The count and every array entry are read through their first element: a
// number, boolean or string is its own first element, an array gives element 0,
// an object the value of its first member in byte order of the names.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "profile/ignition_port.h"

namespace qvignition {

// A fault in a profile: where it lies (for example "BOARD1 > SERIAL0 >
// IGNITIONBITS[2]") and the rule it breaks, in plain words.
class ProfileFault : public std::runtime_error {
  public:
    ProfileFault(std::string place, std::string rule);
    const std::string& place() const { return place_; }
    const std::string& rule() const { return rule_; }
    // The same fault, its place seen from the enclosing member `outer`.
    ProfileFault Within(const std::string& outer) const;

  private:
    std::string place_;
    std::string rule_;
};

// Parses one whole JSON text (a leading UTF-8 byte-order mark is skipped).
// Of two members with the same name in one object the first is kept.
// Throws ProfileFault naming the line and column of a syntax error.
nlohmann::json ParseProfileText(const std::string& text);

// Parses the file at `path`. Returns the number -1 when the file cannot be
// opened, after printing "Error opening <path>!".
nlohmann::json LoadProfileDocument(const std::u16string& path);

// Which serial section of a board the library takes, and why.
struct SerialSectionChoice {
    std::string key;        // "SERIAL<serial>" or "SERIAL0"
    bool fellBack = false;  // the board's own section was missing or null
};

// The serial section for board `name` and serial text `serial`: "SERIAL" +
// serial, or "SERIAL0" when that member is missing or null. The result refers
// into `document`. Throws ProfileFault when the board entry is missing, when
// both sections are, or when a level is not an object.
const nlohmann::json& SelectSerialSection(const nlohmann::json& document, const std::string& name,
                                          const std::string& serial,
                                          SerialSectionChoice* choice = nullptr);

// "NUM_OF_IGNITION_PORTS" of a serial section. Throws ProfileFault.
int32_t ReadPortCount(const nlohmann::json& section);

// Port `index` of a serial section from "IGNITIONADDRESS", "IGNITIONBITS" and
// "METHOD". Throws ProfileFault.
IgnitionPort ReadIgnitionPort(const nlohmann::json& section, int32_t index);

// The whole port table of a serial section, read entry by entry so that a count
// larger than the arrays fails at the first missing entry. Throws ProfileFault.
std::vector<IgnitionPort> ReadPortTable(const nlohmann::json& section);

// The port table of board `name` with serial text `serial`: the serial section
// chosen as SelectSerialSection does, read as ReadPortTable does. The place of a
// fault starts at the board entry.
std::vector<IgnitionPort> ReadBoardPorts(const nlohmann::json& document, const std::string& name,
                                         const std::string& serial,
                                         SerialSectionChoice* choice = nullptr);

// A member name as a place in a profile: the name itself, or "" when empty.
std::string PlaceName(const std::string& name);

}  // namespace qvignition
