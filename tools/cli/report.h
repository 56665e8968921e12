// Text pieces shared by the reports of the tool's commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "identity/board_identity.h"
#include "profile/ignition_port.h"
#include "profile/profile_document.h"
#include "tools/common/quoted_text.h"

namespace qvignition::cli {

using tools::Quoted;

// How the tool names what differs by platform: the library files and the
// identity cache. Windows' words, which the native build shares, are in
// tools/cli/registry_names.cpp; Linux's in tools/cli/linux/names.cpp.
struct PlatformNames {
    const char* library;        // "qvignition.dll"
    const char* generalIo;      // "QvGeneralIo.dll"
    const char* cache;          // "registry cache"
    const char* cacheHolder;    // "key": what holds the values
    const char* cacheView;      // " (64-bit view)", or empty
    const char* cacheJsonView;  // "64-bit", or null
    bool terminatedValues;      // a stored value may end with its terminator, as in the registry
};
const PlatformNames& Names();

// The identity cache as a user names it: HKLM\SOFTWARE\VELK, /var/lib/qvignition/identity.
std::string CacheKeyName();

// "1 input", "2 inputs".
std::string Counted(size_t count, const std::string& one, const std::string& many);

// `"A", "B" and 3 more`: the first ten names quoted, then how many more.
std::string FirstNames(const std::vector<std::string>& names);

// The I/O port that `address` reads (its low 16 bits), as "0x02E0".
std::string IoPortText(int32_t address);

// One line per port, indented: index, address (with the I/O port it reads), bit
// and method.
void PrintPortTable(const std::vector<IgnitionPort>& ports, std::ostream& out);

// The serial section the library takes for board `board` and serial `serial`:
// "BOARD > SERIAL1", or "BOARD > SERIAL0 (taken for serial "5", ...)".
std::string DescribeChoice(const std::string& board, const std::string& serial,
                           const SerialSectionChoice& choice);

// The identity ReadBoardIdentity gave: `name "..", serial ".."`, then a line
// with its source and one with the board strings the board query returned, each
// begun with `indent`.
void PrintIdentity(const std::string& name, const std::string& serial, IdentitySource source,
                   const std::vector<std::string>& boardStrings, const std::string& indent,
                   std::ostream& out);

// "<place>: <rule>", or the rule alone when the fault has no place.
std::string Describe(const ProfileFault& fault);

// The tools' JSON keeps its members in the order written.
using OrderedJson = nlohmann::ordered_json;

// The identity ReadBoardIdentity gave, as JSON: name, serial, source
// ("registry", "derived", "none") and the board strings (null when the board
// query did not run).
OrderedJson IdentityJson(const std::string& name, const std::string& serial, IdentitySource source,
                         const std::vector<std::string>& boardStrings);

// The port table as JSON: index, address as read, the I/O port it reads, bit, method.
OrderedJson PortTableJson(const std::vector<IgnitionPort>& ports);

// One JSON document, indented by two, and a line end. Text that is not valid
// UTF-8 shows U+FFFD for each invalid byte.
void PrintJson(const OrderedJson& document, std::ostream& out);
// One JSON object on one line (JSON Lines), flushed at once.
void PrintJsonLine(const OrderedJson& object, std::ostream& out);

// UTF-16 text as UTF-8, for JSON; a lone surrogate becomes U+FFFD.
std::string Utf8Of(const std::u16string& text);

}  // namespace qvignition::cli
