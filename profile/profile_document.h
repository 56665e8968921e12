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

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "json/json_text.h"
#include "profile/ignition_port.h"

namespace qvignition {

// The members of a serial section that the library reads.
inline constexpr char kPortCountMember[] = "NUM_OF_IGNITION_PORTS";
inline constexpr char kAddressArray[] = "IGNITIONADDRESS";
inline constexpr char kBitArray[] = "IGNITIONBITS";
inline constexpr char kMethodArray[] = "METHOD";

// The rule broken when the board entry is missing or null.
inline constexpr char kNoBoardEntry[] = "there is no board entry of this name";

// Where a byte lies in a profile text: line and column, both from 1.
using json_text::TextPosition;

// A fault in a profile: where it lies (for example "BOARD1 > SERIAL0 >
// IGNITIONBITS[2]") and the rule it breaks, in plain words.
class ProfileFault : public std::runtime_error {
  public:
    ProfileFault(std::string place, std::string rule);
    // A fault of the text itself, such as a syntax error, placed at `position`.
    ProfileFault(const TextPosition& position, std::string rule);
    const std::string& place() const { return place_; }
    const std::string& rule() const { return rule_; }
    // Set for a fault of the text itself.
    const std::optional<TextPosition>& position() const { return position_; }
    // The same fault, its place seen from the enclosing member `outer`.
    ProfileFault Within(const std::string& outer) const;

  private:
    std::string place_;
    std::string rule_;
    std::optional<TextPosition> position_;
};

// Parses one whole JSON text (a leading UTF-8 byte-order mark is skipped).
// Of two members with the same name in one object the first is kept.
// Throws ProfileFault naming the line and column of a syntax error.
nlohmann::json ParseProfileText(const std::string& text);

// True for a document that is the number -1, which the library takes for
// "no profile", as for a file it cannot open.
bool MeansNoProfile(const nlohmann::json& document);

// Which serial section of a board the library takes, and why.
struct SerialSectionChoice {
    std::string key;        // "SERIAL<serial>" or "SERIAL0"
    bool fellBack = false;  // the board's own section was missing or null
};

// The member of board entry `board` (named `boardPlace` in faults) that the
// library takes as the serial section for serial text `serial`: "SERIAL" +
// serial, or "SERIAL0" when that member is missing or null; `choice` says which.
// Null when neither is present. Throws ProfileFault when `board` is neither an
// object nor null.
const nlohmann::json& FindSerialSection(const nlohmann::json& board, const std::string& boardPlace,
                                        const std::string& serial, SerialSectionChoice& choice);

// The serial section for board `name` and serial text `serial`: "SERIAL" +
// serial, or "SERIAL0" when that member is missing or null. The result refers
// into `document`. Throws ProfileFault when the board entry is missing, when
// both sections are, or when a level is not an object.
const nlohmann::json& SelectSerialSection(const nlohmann::json& document, const std::string& name,
                                          const std::string& serial,
                                          SerialSectionChoice* choice = nullptr);

// A number read from a serial section: the value it is read from (after the
// first-element rule) and the 32-bit integer the library takes from it.
struct SectionNumber {
    const nlohmann::json* source = nullptr;
    int32_t value = 0;
};

// "NUM_OF_IGNITION_PORTS" of a serial section. Throws ProfileFault.
SectionNumber ReadPortCount(const nlohmann::json& section);

// Entry `index` of the address or bit array `array` of a serial section.
// Throws ProfileFault.
SectionNumber ReadPortNumber(const nlohmann::json& section, const char* array, int32_t index);

// Entry `index` of the method array of a serial section. Throws ProfileFault.
std::string ReadPortMethod(const nlohmann::json& section, int32_t index);

// Port `index` of a serial section: its address, bit and method, read in that
// order. Throws ProfileFault.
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

// Entry `index` of array `array` as a place in a section: "IGNITIONBITS[2]".
std::string EntryPlace(const char* array, int32_t index);

}  // namespace qvignition
