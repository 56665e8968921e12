#include "profile/profile_document.h"

#include <utility>

#include "console/console_lines.h"
#include "platform/platform.h"

namespace qvignition {

using nlohmann::json;

namespace {

const json& NullValue() {
    static const json null;
    return null;
}

// "a number", "an object": the JSON library's type name with its article.
std::string Described(const json& value) {
    const std::string name = value.type_name();
    if (value.is_null()) return name;
    const bool vowel = name.find_first_of("aeiou") == 0;
    return (vowel ? "an " : "a ") + name;
}

// A member of an object; null when missing or when `object` itself is null.
// Throws when `object` is of any other type.
const json& Member(const json& object, const std::string& name, const std::string& place) {
    if (object.is_null()) return NullValue();
    if (!object.is_object()) {
        throw ProfileFault(place, "must be an object, but is " + Described(object));
    }
    const auto member = object.find(name);
    return member == object.end() ? NullValue() : *member;
}

// The value an entry stands for: the entry itself, element 0 of an array, or the
// first member (in byte order of the names) of an object. One level only.
const json& FirstElement(const json& entry, const std::string& place, const char* missing) {
    if (entry.is_null()) throw ProfileFault(place, missing);
    if ((entry.is_array() || entry.is_object()) && entry.empty()) {
        throw ProfileFault(place, "is " + Described(entry) +
                                      " without elements, so it has no "
                                      "first element to read");
    }
    if (entry.is_array()) return entry.front();
    if (entry.is_object()) return entry.begin().value();
    return entry;
}

// A boolean gives 0 or 1, an integer its low 32 bits, a floating-point number
// its value truncated toward zero.
int32_t ToInt32(const json& value, const std::string& place) {
    switch (value.type()) {
        case json::value_t::boolean:
            return value.get<bool>() ? 1 : 0;
        case json::value_t::number_integer:
            return static_cast<int32_t>(static_cast<uint32_t>(value.get<int64_t>()));
        case json::value_t::number_unsigned:
            return static_cast<int32_t>(static_cast<uint32_t>(value.get<uint64_t>()));
        case json::value_t::number_float: {
            const double number = value.get<double>();
            if (!(number > -2147483649.0 && number < 2147483648.0)) {
                throw ProfileFault(place, "is outside the range of a 32-bit signed integer");
            }
            return static_cast<int32_t>(number);
        }
        default:
            throw ProfileFault(place, "must be a number, but is " + Described(value));
    }
}

// Entry `index` of the array member `name`, through the first-element rule. A
// missing or null member counts as an empty array.
const json& PortEntry(const json& section, const char* name, int32_t index) {
    const std::string place = EntryPlace(name, index);
    const json& array = Member(section, name, "");
    if (array.is_null()) {
        throw ProfileFault(place, "is missing: the section has no " + std::string(name) + " array");
    }
    if (!array.is_array()) {
        throw ProfileFault(name, "must be an array, but is " + Described(array));
    }
    if (static_cast<size_t>(index) >= array.size()) {
        throw ProfileFault(place,
                           "is missing: the array has fewer entries than NUM_OF_IGNITION_PORTS");
    }
    return FirstElement(array[index], place, "is null");
}

// The position of the byte at `offset` (from 1, as the JSON library counts).
TextPosition PositionOfOffset(const std::string& text, size_t offset) {
    return PositionOf(text, offset == 0 ? 0 : offset - 1);
}

// The JSON library's message without its prefix and position.
std::string SyntaxRule(const std::string& message) {
    const size_t column = message.find("column ");
    const size_t colon = message.find(": ", column == std::string::npos ? 0 : column);
    return colon == std::string::npos ? message : message.substr(colon + 2);
}

// Builds the document as the JSON library's own parser does, except that of
// two members with the same name in one object the first is kept: the value of
// a repeated name is read and dropped. (The library's parser callback would do
// this too, but it scans the parent object at the end of every object, which
// makes large profiles quadratic.)
class FirstMemberKept {
  public:
    explicit FirstMemberKept(json& root) : root_(root) {}

    bool null() { return Add(nullptr); }
    bool boolean(bool value) { return Add(value); }
    bool number_integer(json::number_integer_t value) { return Add(value); }
    bool number_unsigned(json::number_unsigned_t value) { return Add(value); }
    bool number_float(json::number_float_t value, const json::string_t&) { return Add(value); }
    bool string(json::string_t& value) { return Add(std::move(value)); }
    bool binary(json::binary_t& value) { return Add(json::binary(std::move(value))); }
    bool start_object(std::size_t) { return Open(json::value_t::object); }
    bool start_array(std::size_t) { return Open(json::value_t::array); }
    bool end_object() { return Close(); }
    bool end_array() { return Close(); }

    bool key(json::string_t& name) {
        if (dropping_ > 0) return true;
        auto& members = open_.back()->get_ref<json::object_t&>();
        const auto [member, added] = members.emplace(std::move(name), nullptr);
        if (added) {
            member_ = &member->second;
        } else {
            dropNext_ = true;
        }
        return true;
    }

    // Syntax errors and numbers too large for any number type (such as 1e400).
    template <typename Exception>
    bool parse_error(std::size_t position, const std::string&, const Exception& error) {
        errorPosition_ = position;
        throw error;
    }

    // The byte (from 1) at which the last error was found.
    std::size_t ErrorPosition() const { return errorPosition_; }

  private:
    // Where the next value goes: the root, the end of the open array, or the
    // member whose name came last.
    json* Place(json&& value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        json& parent = *open_.back();
        if (parent.is_array()) {
            parent.get_ref<json::array_t&>().push_back(std::move(value));
            return &parent.get_ref<json::array_t&>().back();
        }
        *member_ = std::move(value);
        return member_;
    }

    // True when the value that starts now is dropped, or lies inside one.
    bool Dropping() {
        if (dropping_ == 0 && !dropNext_) return false;
        dropNext_ = false;
        return true;
    }

    bool Add(json&& value) {
        if (!Dropping()) Place(std::move(value));
        return true;
    }

    bool Open(json::value_t type) {
        if (Dropping()) {
            ++dropping_;
        } else {
            open_.push_back(Place(json(type)));
        }
        return true;
    }

    bool Close() {
        if (dropping_ > 0) {
            --dropping_;
        } else {
            open_.pop_back();
        }
        return true;
    }

    json& root_;
    std::vector<json*> open_;  // the arrays and objects not yet closed
    json* member_ = nullptr;
    bool dropNext_ = false;
    size_t dropping_ = 0;  // depth inside a dropped array or object
    std::size_t errorPosition_ = 0;
};

}  // namespace

TextPosition PositionOf(const std::string& text, size_t index) {
    TextPosition position;
    for (size_t i = 0; i < index && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++position.line;
            position.column = 1;
        } else {
            ++position.column;
        }
    }
    return position;
}

std::string DescribePosition(const TextPosition& position) {
    return "line " + std::to_string(position.line) + ", column " + std::to_string(position.column);
}

ProfileFault::ProfileFault(std::string place, std::string rule)
    : std::runtime_error(place.empty() ? rule : place + ": " + rule),
      place_(std::move(place)),
      rule_(std::move(rule)) {}

ProfileFault::ProfileFault(const TextPosition& position, std::string rule)
    : ProfileFault(DescribePosition(position), std::move(rule)) {
    position_ = position;
}

ProfileFault ProfileFault::Within(const std::string& outer) const {
    return ProfileFault(place_.empty() ? outer : outer + " > " + place_, rule_);
}

std::string PlaceName(const std::string& name) {
    return name.empty() ? "\"\"" : name;
}

std::string EntryPlace(const char* array, int32_t index) {
    return std::string(array) + "[" + std::to_string(index) + "]";
}

json ParseProfileText(const std::string& text) {
    json document;
    FirstMemberKept builder(document);
    try {
        json::sax_parse(text, &builder);
        return document;
    } catch (const json::parse_error& error) {
        throw ProfileFault(PositionOfOffset(text, error.byte), SyntaxRule(error.what()));
    } catch (const json::exception& error) {
        const std::string message = error.what();
        throw ProfileFault(PositionOfOffset(text, builder.ErrorPosition()),
                           message.substr(message.find("] ") + 2));
    }
}

json LoadProfileDocument(const std::u16string& path) {
    std::string text;
    if (!platform::ReadTextFile(path, text)) {
        console::PrintLine(console::ProfileOpenFailed(platform::ToAnsiCodePage(path)));
        return json(-1);
    }
    return ParseProfileText(text);
}

bool MeansNoProfile(const json& document) {
    return document.is_number() && document == -1;
}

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
    if (board.is_null()) throw ProfileFault(boardPlace, kNoBoardEntry);
    SerialSectionChoice found;
    const json& section = FindSerialSection(board, boardPlace, serial, found);
    if (section.is_null()) {
        throw ProfileFault(boardPlace, "has neither a section SERIAL" + serial + " nor SERIAL0");
    }
    if (!section.is_object()) {
        throw ProfileFault(boardPlace + " > " + found.key,
                           "must be an object, but is " + Described(section));
    }
    if (choice) *choice = found;
    return section;
}

SectionNumber ReadPortCount(const json& section) {
    const json& count =
        FirstElement(Member(section, kPortCountMember, ""), kPortCountMember, "is missing");
    const SectionNumber number{&count, ToInt32(count, kPortCountMember)};
    if (number.value < 0) throw ProfileFault(kPortCountMember, "must not be negative");
    return number;
}

SectionNumber ReadPortNumber(const json& section, const char* array, int32_t index) {
    const json& entry = PortEntry(section, array, index);
    return SectionNumber{&entry, ToInt32(entry, EntryPlace(array, index))};
}

std::string ReadPortMethod(const json& section, int32_t index) {
    const json& method = PortEntry(section, kMethodArray, index);
    if (!method.is_string()) {
        throw ProfileFault(EntryPlace(kMethodArray, index),
                           "must be a string, but is " + Described(method));
    }
    return method.get<std::string>();
}

IgnitionPort ReadIgnitionPort(const json& section, int32_t index) {
    IgnitionPort port;
    port.address = ReadPortNumber(section, kAddressArray, index).value;
    port.bit = ReadPortNumber(section, kBitArray, index).value;
    port.method = ReadPortMethod(section, index);
    return port;
}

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
    if (choice) *choice = chosen;
    try {
        return ReadPortTable(section);
    } catch (const ProfileFault& fault) {
        throw fault.Within(PlaceName(name) + " > " + chosen.key);
    }
}

}  // namespace qvignition
