/*
 * Turns profile text into a JSON document and reads one board's ignition ports from it.
 * ReadBoardPorts runs the whole path: the board's entry, its serial section, the port count, then
 * address, bit and method for each index. The readers hand on references into the document instead
 * of copies, so the document must outlive what they return, the plain port table excepted. Every
 * rule that the profile breaks ends as a ProfileFault, whose place is built up from the inside
 * out.
 */
#include "profile/profile_document.h"

#include <utility>

#include "json/json_text.h"

namespace qvignition {

using nlohmann::json;

namespace {

// One shared null with static lifetime, so that Member can return a reference even where the
// document has no value to refer to.
const json& NullValue() {
    static const json null;
    return null;
}

// A member of an object; null when missing or when `object` itself is null.
// Throws when `object` is of any other type.
const json& Member(const json& object, const std::string& name, const std::string& place) {
    if (object.is_null()) return NullValue();
    if (!object.is_object()) {
        throw ProfileFault(place, "must be an object, but is " + json_text::DescribeType(object));
    }
    // Looked up with find because operator[] on a const object requires the name to exist.
    const auto member = object.find(name);
    return member == object.end() ? NullValue() : *member;
}

// Where a value of a section lies: a member, or entry `index` of an array
// member. Spelled out only for a fault, so that a profile without faults is
// read without building texts.
struct SectionPlace {
    const char* member;
    int32_t index = -1;  // below 0: the member itself
    std::string Text() const { return index < 0 ? std::string(member) : EntryPlace(member, index); }
};

// The value an entry stands for: the entry itself, element 0 of an array, or the
// first member (in byte order of the names) of an object. One level only.
const json& FirstElement(const json& entry, const SectionPlace& place, const char* missing) {
    if (entry.is_null()) throw ProfileFault(place.Text(), missing);
    if ((entry.is_array() || entry.is_object()) && entry.empty()) {
        throw ProfileFault(place.Text(), "is " + json_text::DescribeType(entry) +
                                             " without elements, so it has no "
                                             "first element to read");
    }
    // The element is not unwrapped again: [5] gives 5, but [[5]] gives [5], which ToInt32 then
    // refuses as not a number.
    if (entry.is_array()) return entry.front();
    if (entry.is_object()) return entry.begin().value();
    return entry;
}

// A boolean gives 0 or 1, an integer its low 32 bits, a floating-point number
// its value truncated toward zero.
int32_t ToInt32(const json& value, const SectionPlace& place) {
    switch (value.type()) {
        case json::value_t::boolean:
            return value.get<bool>() ? 1 : 0;
        case json::value_t::number_integer:
            // Goes through the unsigned type to keep the low 32 bits without a range check:
            // 4294967295 becomes -1 and 4294967296 becomes 0.
            return static_cast<int32_t>(static_cast<uint32_t>(value.get<int64_t>()));
        case json::value_t::number_unsigned:
            return static_cast<int32_t>(static_cast<uint32_t>(value.get<uint64_t>()));
        case json::value_t::number_float: {
            const double number = value.get<double>();
            // The bounds are exclusive and one beyond the integer range at the bottom, because
            // truncation comes afterwards: -2147483648.9 still fits as -2147483648. Written as a
            // negated test so that a NaN fails it too; converting a value out of range would be
            // undefined.
            if (!(number > -2147483649.0 && number < 2147483648.0)) {
                throw ProfileFault(place.Text(), "is outside the range of a 32-bit signed integer");
            }
            return static_cast<int32_t>(number);
        }
        default:
            throw ProfileFault(place.Text(),
                               "must be a number, but is " + json_text::DescribeType(value));
    }
}

// Entry `index` of the array member `name`, through the first-element rule. A
// missing or null member counts as an empty array.
const json& PortEntry(const json& section, const char* name, int32_t index) {
    const SectionPlace place{name, index};
    const json& array = Member(section, name, "");
    if (array.is_null()) {
        throw ProfileFault(place.Text(),
                           "is missing: the section has no " + std::string(name) + " array");
    }
    // No first-element rule for the member itself: a bare number is refused here, although the
    // port count may be one.
    if (!array.is_array()) {
        throw ProfileFault(name, "must be an array, but is " + json_text::DescribeType(array));
    }
    // Checked before the access below, as indexing a const array past its end is undefined. Extra
    // entries beyond the count are never looked at.
    if (static_cast<size_t>(index) >= array.size()) {
        throw ProfileFault(place.Text(),
                           "is missing: the array has fewer entries than NUM_OF_IGNITION_PORTS");
    }
    return FirstElement(array[index], place, "is null");
}

}  // namespace

// The base class is initialised first, so the message is built from both texts before they are
// moved into the members.
ProfileFault::ProfileFault(std::string place, std::string rule)
    : std::runtime_error(place.empty() ? rule : place + ": " + rule),
      place_(std::move(place)),
      rule_(std::move(rule)) {}

ProfileFault::ProfileFault(const TextPosition& position, std::string rule)
    : ProfileFault(json_text::DescribePosition(position), std::move(rule)) {
    position_ = position;
}

// Returns a new fault with the outer place put in front: "B[2]" within "X > SERIAL0" becomes "X >
// SERIAL0 > B[2]". The rule is kept, a text position is not carried over.
ProfileFault ProfileFault::Within(const std::string& outer) const {
    return ProfileFault(place_.empty() ? outer : outer + " > " + place_, rule_);
}

// Shows an empty board name as a pair of quotes, so that the place in a message is not blank.
std::string PlaceName(const std::string& name) {
    return name.empty() ? "\"\"" : name;
}

std::string EntryPlace(const char* array, int32_t index) {
    return std::string(array) + "[" + std::to_string(index) + "]";
}

// The parser reports an index into the text; it is turned into a position here, while the text is
// still at hand.
json ParseProfileText(const std::string& text) {
    try {
        return json_text::Parse(text);
    } catch (const json_text::SyntaxError& error) {
        throw ProfileFault(json_text::PositionAt(text, error.index()), error.rule());
    }
}

// Compares by numeric value, so -1.0 counts as well as -1.
bool MeansNoProfile(const json& document) {
    return document.is_number() && document == -1;
}

// For serial "12" it tries SERIAL12, then SERIAL0; a section that is null counts as missing. When
// neither exists it returns null with `choice` left at SERIAL0, so the caller must test the result
// before relying on the choice.
const json& FindSerialSection(const json& board, const std::string& boardPlace,
                              const std::string& serial, SerialSectionChoice& choice) {
    choice = SerialSectionChoice{"SERIAL" + serial, false};
    const json& own = Member(board, choice.key, boardPlace);
    if (!own.is_null()) return own;
    choice = SerialSectionChoice{"SERIAL0", true};
    return Member(board, choice.key, boardPlace);
}

const json& SelectSerialSection(const json& document, const std::string& name,
                                const std::string& serial, SerialSectionChoice* choice) {
    const std::string boardPlace = PlaceName(name);
    const json& board = Member(document, name, "(top level)");
    // An entry that is null, or a document that is null as a whole, ends here too, since Member
    // gives null for both.
    if (board.is_null()) throw ProfileFault(boardPlace, kNoBoardEntry);
    SerialSectionChoice found;
    const json& section = FindSerialSection(board, boardPlace, serial, found);
    if (section.is_null()) {
        throw ProfileFault(boardPlace, "has neither a section SERIAL" + serial + " nor SERIAL0");
    }
    if (!section.is_object()) {
        throw ProfileFault(boardPlace + " > " + found.key,
                           "must be an object, but is " + json_text::DescribeType(section));
    }
    // Written only once the section is known to be an object, so a caller's choice stays untouched
    // when selection fails.
    if (choice) *choice = found;
    return section;
}

SectionNumber ReadPortCount(const json& section) {
    const json& count =
        FirstElement(Member(section, kPortCountMember, ""), {kPortCountMember}, "is missing");
    // Keeps a pointer to the JSON value beside the converted number, so the result is valid only
    // as long as the section.
    const SectionNumber number{&count, ToInt32(count, {kPortCountMember})};
    // Tested after the conversion, so a count of 4294967295, which converts to -1, is refused as
    // well.
    if (number.value < 0) throw ProfileFault(kPortCountMember, "must not be negative");
    return number;
}

SectionNumber ReadPortNumber(const json& section, const char* array, int32_t index) {
    const json& entry = PortEntry(section, array, index);
    return SectionNumber{&entry, ToInt32(entry, {array, index})};
}

std::string ReadPortMethod(const json& section, int32_t index) {
    const json& method = PortEntry(section, kMethodArray, index);
    if (!method.is_string()) {
        throw ProfileFault(EntryPlace(kMethodArray, index),
                           "must be a string, but is " + json_text::DescribeType(method));
    }
    return method.get<std::string>();
}

// The order of the reads decides which fault is reported when several members of one port are
// wrong.
IgnitionPort ReadIgnitionPort(const json& section, int32_t index) {
    IgnitionPort port;
    port.address = ReadPortNumber(section, kAddressArray, index).value;
    port.bit = ReadPortNumber(section, kBitArray, index).value;
    port.method = ReadPortMethod(section, index);
    return port;
}

// A count of 0 gives an empty table without touching the arrays, which may then be absent. The
// table grows port by port, so a count far too large stops at the first missing entry instead of
// reserving memory for it.
std::vector<IgnitionPort> ReadPortTable(const json& section) {
    const int32_t count = ReadPortCount(section).value;
    std::vector<IgnitionPort> table;
    for (int32_t index = 0; index < count; ++index) {
        table.push_back(ReadIgnitionPort(section, index));
    }
    return table;
}

std::vector<IgnitionPort> ReadBoardPorts(const json& document, const std::string& name,
                                         const std::string& serial, SerialSectionChoice* choice) {
    SerialSectionChoice chosen;
    const json& section = SelectSerialSection(document, name, serial, &chosen);
    // Handed over before the table is read: WalkInitialization tells a fault in the table from one
    // in the selection by whether the key is set.
    if (choice) *choice = chosen;
    try {
        return ReadPortTable(section);
    } catch (const ProfileFault& fault) {
        // The table's readers know only the section, so the board and section are added here.
        // Faults of the selection already name their place and stay outside the try.
        throw fault.Within(PlaceName(name) + " > " + chosen.key);
    }
}

}  // namespace qvignition
