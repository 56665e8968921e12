#include "tools/contract/service_config.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>
#include <type_traits>
#include <variant>

#include "json/json_text.h"
#include "tools/common/text_encoding.h"

namespace qvignition::service {

namespace {

using nlohmann::json;
using Pointer = json::json_pointer;

// Every value the configuration reads lies at most this deep:
// before_action > entry > command.
constexpr size_t kDeepestRead = 3;

// A word that a key takes and the value it stands for.
template <typename Enum>
struct Word {
    const char* text;
    Enum value;
};

// The words of each word key, in the order its fault and the manual list them.
constexpr Word<ServiceAction> kActionWords[] = {{"shutdown", ServiceAction::Shutdown},
                                                {"hibernate", ServiceAction::Hibernate},
                                                {"sleep", ServiceAction::Sleep},
                                                {"command", ServiceAction::Command}};
constexpr Word<FallbackAction> kFallbackWords[] = {{"shutdown", FallbackAction::Shutdown},
                                                   {"none", FallbackAction::None}};
constexpr Word<HoldBy> kHoldByWords[] = {{"users", HoldBy::Users},
                                         {"administrators", HoldBy::Administrators}};

// The word that stands for `value`; the first word for a value without one.
template <typename Enum, size_t N>
const char* WordFor(const Word<Enum> (&words)[N], Enum value) {
    for (const Word<Enum>& word : words) {
        if (word.value == value) return word.text;
    }
    return words[0].text;
}

// A text as JSON writes a string's content, escaped, and whether it was cut
// short: at most 40 bytes of it are shown.
struct ShownText {
    std::string escaped;
    bool cut = false;
};

ShownText Shorten(const std::string& text) {
    constexpr size_t kShown = 40;
    size_t shown = text.size();
    if (shown > kShown) {
        shown = kShown;
        while (shown > 0 && (static_cast<unsigned char>(text[shown]) & 0xC0) == 0x80) --shown;
    }
    const std::string quoted =
        json(text.substr(0, shown)).dump(-1, ' ', false, json::error_handler_t::replace);
    return {quoted.substr(1, quoted.size() - 2), shown < text.size()};
}

// A string as JSON writes it, quoted and escaped; a long one cut short.
std::string Quoted(const std::string& text) {
    const ShownText shown = Shorten(text);
    return "\"" + shown.escaped + "\"" + (shown.cut ? "..." : "");
}

// A piece of the text that is no JSON value, as it is written there; a long one
// cut short.
std::string Unquoted(const std::string& text) {
    const ShownText shown = Shorten(text);
    return shown.escaped + (shown.cut ? "..." : "");
}

// cmd.exe takes a command line of at most this many characters (UTF-16 units).
constexpr size_t kShellLineLimit = 8191;
// A command line runs as "<system folder>\cmd.exe" /d /s /c "<line>". The system
// folder is known only on the machine itself, so the configuration counts the
// wrapper as for the usual one, C:\Windows\system32.
constexpr char kShellWrapper[] = "\"C:\\Windows\\system32\\cmd.exe\" /d /s /c \"\"";
constexpr size_t kShellWrapperLength = sizeof kShellWrapper - 1;

// What Windows counts in a command line: UTF-16 units of the valid UTF-8 that
// the JSON library gives.
size_t Utf16Length(const std::string& text) {
    size_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80) ++units;  // the first byte of a character
        if (byte >= 0xF0) ++units;           // beyond U+FFFF: a surrogate pair
    }
    return units;
}

// The lines and columns of the text read, as its faults name them: a column
// counts bytes in a UTF-8 file, characters in a UTF-16 one (read converted to
// UTF-8).
class TextPositions {
  public:
    TextPositions(const std::string& text, bool columnsCountCharacters)
        : size_(text.size()), lines_(text) {
        if (columnsCountCharacters) characters_.emplace(text);
    }

    json_text::TextPosition PositionAt(size_t index) const {
        json_text::TextPosition position = lines_.PositionAt(index);
        if (characters_) {
            const size_t at = std::min(index, size_);
            position.column = 1 + characters_->CharactersBetween(at - (position.column - 1), at);
        }
        return position;
    }

  private:
    size_t size_;
    json_text::TextLines lines_;
    std::optional<tools::CharacterColumns> characters_;
};

ConfigFault FaultAt(const TextPositions& places, size_t index, std::string rule) {
    const json_text::TextPosition position = places.PositionAt(index);
    return {static_cast<int>(position.line), static_cast<int>(position.column), std::move(rule)};
}

// The names Windows gives to devices rather than files, with any extension.
constexpr const char* kDeviceNames[] = {
    "CON",         "PRN",        "AUX",         "NUL",         "CONIN$",      "CONOUT$",
    "COM0",        "COM1",       "COM2",        "COM3",        "COM4",        "COM5",
    "COM6",        "COM7",       "COM8",        "COM9",        "LPT0",        "LPT1",
    "LPT2",        "LPT3",       "LPT4",        "LPT5",        "LPT6",        "LPT7",
    "LPT8",        "LPT9",       "COM\xC2\xB9", "COM\xC2\xB2", "COM\xC2\xB3", "LPT\xC2\xB9",
    "LPT\xC2\xB2", "LPT\xC2\xB3"};

constexpr unsigned AsciiUpper(unsigned c) {
    return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
}

// Windows compares file names without regard to case; the names compared with
// here are ASCII but for the bytes of a superscript digit.
template <typename Char>
bool SameName(const std::string& name, const Char* other) {
    size_t at = 0;
    for (; other[at] != 0; ++at) {
        if (at == name.size() ||
            AsciiUpper(static_cast<unsigned char>(name[at])) !=
                AsciiUpper(static_cast<std::make_unsigned_t<Char>>(other[at]))) {
            return false;
        }
    }
    return at == name.size();
}

// A file name as Windows opens it: trailing dots and spaces are dropped.
std::string AsOpened(const std::string& name) {
    const size_t last = name.find_last_not_of(". ");
    return last == std::string::npos ? std::string() : name.substr(0, last + 1);
}

// The device that a file name opens, whatever its extension: the part before the
// first dot, trailing spaces dropped; nullptr for a file.
const char* DeviceNamed(const std::string& name) {
    std::string base = name.substr(0, name.find('.'));
    base.erase(base.find_last_not_of(' ') + 1);
    for (const char* device : kDeviceNames) {
        if (SameName(base, device)) return device;
    }
    return nullptr;
}

// --- The known key that an unknown one is close to ---

// A name in ASCII capitals: a key written in another case is close to its own.
std::string Folded(std::string name) {
    for (char& c : name) c = static_cast<char>(AsciiUpper(static_cast<unsigned char>(c)));
    return name;
}

// A folded name without the unit it ends in: a key written without its unit,
// or with another one, is close to its own ("poll_interval", "off_delay_ms").
std::string_view WithoutUnit(std::string_view folded) {
    constexpr std::string_view kUnits[] = {"_SECONDS",      "_SECS",    "_SEC",  "_S",  "_MS",
                                           "_MILLISECONDS", "_MINUTES", "_MINS", "_MIN"};
    for (const std::string_view unit : kUnits) {
        if (folded.size() > unit.size() &&
            folded.compare(folded.size() - unit.size(), unit.size(), unit) == 0) {
            return folded.substr(0, folded.size() - unit.size());
        }
    }
    return folded;
}

// How many edits turn `a` into `b`, an edit being one character inserted,
// removed or replaced, or two neighbours swapped; limit + 1 for any count
// beyond limit. Only the counts within `limit` of the diagonal are worked
// out, and only until a row is beyond it.
size_t EditDistance(std::string_view a, std::string_view b, size_t limit) {
    if (std::max(a.size(), b.size()) - std::min(a.size(), b.size()) > limit) return limit + 1;
    const size_t beyond = limit + 1;
    // The counts for a's first i-2, i-1 and i characters against each prefix
    // of b; beyond the limit outside the band.
    std::vector<size_t> rows(3 * (b.size() + 1), beyond);
    size_t* twoBefore = rows.data();
    size_t* before = twoBefore + b.size() + 1;
    size_t* row = before + b.size() + 1;
    for (size_t j = 0; j <= std::min(b.size(), limit); ++j) before[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        const size_t first = i > limit ? i - limit : 1;
        const size_t last = std::min(b.size(), i + limit);
        row[first - 1] = first == 1 ? std::min(i, beyond) : beyond;
        size_t least = row[first - 1];
        for (size_t j = first; j <= last; ++j) {
            row[j] = std::min(
                {before[j] + 1, row[j - 1] + 1, before[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                row[j] = std::min(row[j], twoBefore[j - 2] + 1);
            }
            row[j] = std::min(row[j], beyond);
            least = std::min(least, row[j]);
        }
        if (last < b.size()) row[last + 1] = beyond;
        // A row beyond the limit: so is every later one, as no count is below
        // the least of the row before (a swap's included).
        if (least > limit) return beyond;
        std::swap(twoBefore, before);
        std::swap(before, row);
    }
    return before[b.size()];
}

// The keys of one object, folded once, and the one that an unknown key is
// close to: the same name but for case or its unit, or at most two edits away
// (a quarter of the shorter name for long names). Of keys as close, the first.
class CloseKeys {
  public:
    explicit CloseKeys(const std::vector<const char*>& names) {
        for (const char* name : names) {
            const std::string folded = Folded(name);
            keys_.push_back({name, folded, std::string(WithoutUnit(folded))});
        }
    }

    // ": did you mean "key"?", or "" when no key is close.
    std::string DidYouMean(const std::string& unknown) const {
        const std::string name = Folded(unknown);
        const std::string_view stem = WithoutUnit(name);
        const char* closest = nullptr;
        size_t closestDistance = 0;
        for (const Key& key : keys_) {
            const size_t limit =
                stem == key.stem
                    ? std::max(name.size(), key.folded.size())
                    : std::max<size_t>(2, std::min(name.size(), key.folded.size()) / 4);
            const size_t distance = EditDistance(name, key.folded, limit);
            if (distance <= limit && (closest == nullptr || distance < closestDistance)) {
                closest = key.name;
                closestDistance = distance;
            }
        }
        return closest ? std::string(": did you mean \"") + closest + "\"?" : std::string();
    }

  private:
    struct Key {
        const char* name;
        std::string folded;
        std::string stem;
    };
    std::vector<Key> keys_;
};

class ConfigChecker;

// The kinds of row in the table of keys, each with where its value goes.
// An integer key: its range and the member it sets.
struct IntegerKey {
    uint32_t min;
    uint32_t max;
    int32_t ServiceConfig::*member;
};

// A key that is true or false, and the member it sets.
struct BooleanKey {
    bool ServiceConfig::*member;
};

// A key that takes one of a few words: the words in the order its fault lists
// them, how the word read is stored, and which word a configuration holds.
struct WordKey {
    std::vector<const char*> words;
    void (*store)(ServiceConfig& config, size_t word);
    const char* (*held)(const ServiceConfig& config);
};

// How many entries an array key takes at most, and what its entries are, as
// its fault names them. None for a key that takes no array.
struct EntryLimit {
    uint32_t most = 0;
    const char* entries = nullptr;
};

// A key with a reader of its own: its kind, the reader bound to the member it
// fills, that member as the manual writes it, and for an array its limit,
// checked before any entry is read.
struct SpecialKey {
    ConfigKind kind;
    bool (*read)(ConfigChecker& checker, const json& value, const Pointer& at,
                 const std::string& label, ServiceConfig& config);
    std::string (*shown)(const ServiceConfig& config);
    EntryLimit limit;
};

// One key of the configuration: its name and how its value is read.
struct KeyRow {
    const char* name;
    std::variant<IntegerKey, BooleanKey, WordKey, SpecialKey> value;
};

// What a rule between keys sees once every key is read: which keys the
// configuration gives, and which of those are faulty (they keep their default).
struct KeysRead {
    const json& document;
    const std::set<std::string>& faulty;
    bool Given(const char* key) const { return document.contains(key); }
    bool Faulty(const char* key) const { return faulty.count(key) > 0; }
};

// A rule between keys: when it is broken, its fault is at the name or the
// value of `key`.
enum class FaultPlace { Name, Value };
struct CrossKeyRule {
    const char* key;
    FaultPlace place;
    bool (*broken)(const ServiceConfig& config, const KeysRead& keys);
    std::string (*fault)(const ServiceConfig& config);
};

const std::vector<KeyRow>& KeyTable();

// Reads the document into a configuration, noting every fault at its place.
class ConfigChecker {
  public:
    ConfigChecker(const std::string& text, const TextPositions& lines,
                  const json_text::ValuePlaces& places, std::vector<ConfigFault>& faults)
        : text_(text), lines_(lines), places_(places), faults_(faults) {}

    void Read(const json& document, ServiceConfig& config);  // after the table of keys

  private:
    friend const std::vector<KeyRow>& KeyTable();  // its rows point to the readers
    void FaultAt(size_t index, std::string rule) {
        faults_.push_back(service::FaultAt(lines_, index, std::move(rule)));
    }
    void FaultAtValue(const Pointer& at, std::string rule) {
        FaultAt(places_.byPointer.at(at).begin, std::move(rule));
    }
    void FaultAtName(const Pointer& at, std::string rule) {
        FaultAt(places_.byPointer.at(at).name, std::move(rule));
    }
    std::string Where(size_t index) const {
        return json_text::DescribePosition(lines_.PositionAt(index));
    }

    // What a value is, for "but is ...": a string quoted, a number as written,
    // an array or object by its type.
    std::string Shown(const json& value, const Pointer& at) const {
        if (value.is_string()) return Quoted(value.get<std::string>());
        if (value.is_array() || value.is_object()) return json_text::DescribeType(value);
        const json_text::ValuePlace& place = places_.byPointer.at(at);
        return text_.substr(place.begin, place.end - place.begin);
    }

    // An integer in lo..hi, written as one: 1.5 and 1e2 are faults.
    bool Integer(const json& value, const Pointer& at, const std::string& label, uint32_t lo,
                 uint32_t hi, int32_t& result) {
        const std::string rule =
            label + " must be an integer from " + std::to_string(lo) + " to " + std::to_string(hi);
        if (value.is_number_integer()) {
            // The JSON library keeps a non-negative integer unsigned, a negative one
            // and -0 signed; every range here is of non-negative numbers.
            const bool inRange = value.is_number_unsigned()
                                     ? value.get<uint64_t>() >= static_cast<uint64_t>(lo) &&
                                           value.get<uint64_t>() <= static_cast<uint64_t>(hi)
                                     : value.get<int64_t>() >= static_cast<int64_t>(lo) &&
                                           value.get<int64_t>() <= static_cast<int64_t>(hi);
            if (inRange) {
                result = static_cast<int32_t>(value.get<int64_t>());
                return true;
            }
            FaultAtValue(at, rule + ", but is " + Shown(value, at));
        } else if (value.is_number_float() &&
                   Shown(value, at).find_first_of(".eE") != std::string::npos) {
            FaultAtValue(at, rule + " written without a fraction or an exponent, but is " +
                                 Shown(value, at));
        } else {
            FaultAtValue(at, rule + ", but is " + Shown(value, at));
        }
        return false;
    }

    // The readers of the keys that have one of their own, each named by its
    // label in its faults.

    bool Inputs(const json& value, const Pointer& at, const std::string& label,
                std::optional<std::vector<int32_t>>& result) {
        const std::string rule = label + " must be \"any\" or an array of input indexes";
        if (value.is_string() && value.get<std::string>() == "any") {
            result.reset();
            return true;
        }
        if (!value.is_array()) {
            FaultAtValue(at, rule + ", but is " + Shown(value, at));
            return false;
        }
        if (value.empty()) {
            FaultAtValue(at, label + " must name at least one input index (or be \"any\")");
            return false;
        }
        std::vector<int32_t> indexes;
        std::vector<size_t> elements;  // where each of them is listed
        bool clean = true;
        for (size_t i = 0; i < value.size(); ++i) {
            const std::string element = label + "[" + std::to_string(i) + "]";
            int32_t index = 0;
            if (!Integer(value[i], at / i, element, 0,
                         static_cast<uint32_t>(std::numeric_limits<int32_t>::max()), index)) {
                clean = false;
                continue;
            }
            const auto earlier = std::find(indexes.begin(), indexes.end(), index);
            if (earlier != indexes.end()) {
                const size_t first = elements[earlier - indexes.begin()];
                FaultAtValue(at / i, element + " repeats input " + std::to_string(index) +
                                         ", already listed at " +
                                         Where(places_.byPointer.at(at / first).begin));
                clean = false;
                continue;
            }
            indexes.push_back(index);
            elements.push_back(i);
        }
        if (clean) result = std::move(indexes);
        return clean;
    }

    // A command line for cmd.exe /c: one line of text that is not blank, and
    // within cmd.exe's limit with the wrapper around it.
    bool CommandLine(const json& value, const Pointer& at, const std::string& label,
                     std::string& result) {
        if (!value.is_string()) {
            FaultAtValue(at,
                         label + " must be a command line (a string), but is " + Shown(value, at));
            return false;
        }
        const std::string& line = value.get_ref<const std::string&>();
        if (line.find_first_not_of(" \t") == std::string::npos) {
            FaultAtValue(at, label + " must be a command line, but is blank");
            return false;
        }
        if (line.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
            FaultAtValue(at, label +
                                 " must be one line: cmd.exe would not run what follows a line "
                                 "break or a NUL character");
            return false;
        }
        const size_t length = Utf16Length(line);
        if (length + kShellWrapperLength > kShellLineLimit) {
            FaultAtValue(at, label + " is " + std::to_string(length) + " characters long, " +
                                 std::to_string(length + kShellWrapperLength) + " with " +
                                 kShellWrapper + " around it, beyond cmd.exe's limit of " +
                                 std::to_string(kShellLineLimit));
            return false;
        }
        result = line;
        return true;
    }

    bool BeforeAction(const json& value, const Pointer& at, const std::string& label,
                      std::vector<BeforeActionCommand>& result) {
        if (!value.is_array()) {
            FaultAtValue(at, label +
                                 " must be an array of {\"command\": ..., "
                                 "\"timeout_seconds\": ...} objects, but is " +
                                 Shown(value, at));
            return false;
        }
        std::vector<BeforeActionCommand> commands;
        bool clean = true;
        for (size_t i = 0; i < value.size(); ++i) {
            const std::string entryLabel = label + "[" + std::to_string(i) + "]";
            const json& entry = value[i];
            const Pointer entryAt = at / i;
            if (!entry.is_object()) {
                FaultAtValue(entryAt, entryLabel +
                                          " must be an object with \"command\" and "
                                          "\"timeout_seconds\", but is " +
                                          Shown(entry, entryAt));
                clean = false;
                continue;
            }
            BeforeActionCommand command;
            bool entryClean = true;
            for (const auto& [key, member] : entry.items()) {
                const Pointer memberAt = entryAt / key;
                if (key == "command") {
                    entryClean &=
                        CommandLine(member, memberAt, entryLabel + ".command", command.command);
                } else if (key == "timeout_seconds") {
                    entryClean &= Integer(member, memberAt, entryLabel + ".timeout_seconds", 1, 600,
                                          command.timeoutSeconds);
                } else {
                    static const CloseKeys entryKeys({"command", "timeout_seconds"});
                    const std::string closeKey = entryKeys.DidYouMean(key);
                    FaultAtName(memberAt, "unknown key " + Quoted(key) + " in " + entryLabel +
                                              (closeKey.empty()
                                                   ? " (its keys are command and timeout_seconds)"
                                                   : closeKey));
                    entryClean = false;
                }
            }
            if (!entry.contains("command")) {
                FaultAtValue(entryAt,
                             entryLabel + " needs a \"command\" with the command line to run");
                entryClean = false;
            }
            clean &= entryClean;
            commands.push_back(std::move(command));
        }
        if (clean) result = std::move(commands);
        return clean;
    }

    bool LogFile(const json& value, const Pointer& at, const std::string& label,
                 std::string& result) {
        if (!value.is_string()) {
            FaultAtValue(at, label + " must be a path (a string), but is " + Shown(value, at));
            return false;
        }
        const std::string& path = value.get_ref<const std::string&>();
        if (path.find_first_not_of(' ') == std::string::npos) {
            FaultAtValue(at, label + " must be a path, but is blank");
        } else if (std::any_of(path.begin(), path.end(),
                               [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
            FaultAtValue(at, label + " must be a path, but holds a control character");
        } else if (const std::string why = LogPathFault(path); !why.empty()) {
            FaultAtValue(at, label +
                                 " must be a path inside the service's folder or an absolute "
                                 "local path (C:\\...), but " +
                                 why);
        } else {
            result = path;
            return true;
        }
        return false;
    }

    // One key's value, read as its row says; false when it is faulty.
    bool ReadKey(const KeyRow& row, const json& value, const Pointer& at, ServiceConfig& config) {
        return std::visit([&](const auto& key) { return ReadAs(key, row.name, value, at, config); },
                          row.value);
    }

    bool ReadAs(const IntegerKey& key, const std::string& label, const json& value,
                const Pointer& at, ServiceConfig& config) {
        return Integer(value, at, label, key.min, key.max, config.*key.member);
    }

    bool ReadAs(const BooleanKey& key, const std::string& label, const json& value,
                const Pointer& at, ServiceConfig& config) {
        if (!value.is_boolean()) {
            FaultAtValue(at, label + " must be true or false, but is " + Shown(value, at));
            return false;
        }
        config.*key.member = value.get<bool>();
        return true;
    }

    bool ReadAs(const WordKey& key, const std::string& label, const json& value, const Pointer& at,
                ServiceConfig& config) {
        const size_t count = key.words.size();
        std::string listed;
        for (size_t i = 0; i < count; ++i) {
            if (value.is_string() && value.get<std::string>() == key.words[i]) {
                key.store(config, i);
                return true;
            }
            listed += std::string(i == 0           ? ""
                                  : i + 1 == count ? " or "
                                                   : ", ") +
                      "\"" + key.words[i] + "\"";
        }
        FaultAtValue(at, label + " must be " + listed + ", but is " + Shown(value, at));
        return false;
    }

    bool ReadAs(const SpecialKey& key, const std::string& label, const json& value,
                const Pointer& at, ServiceConfig& config) {
        // Far more entries than any board or plan has are one fault, not one per
        // entry, and their entries are not read.
        if (key.limit.most > 0 && value.is_array() && value.size() > key.limit.most) {
            FaultAtValue(at, label + " must hold at most " + std::to_string(key.limit.most) + " " +
                                 key.limit.entries + ", but holds " + std::to_string(value.size()));
            return false;
        }
        return key.read(*this, value, at, label, config);
    }

    // The service writes its log as LocalSystem: only where the service's
    // folder or a checked local folder lies, never on another machine or a
    // device, and only into a file of its own. Empty when the path is one.
    static std::string LogPathFault(std::string path) {
        std::replace(path.begin(), path.end(), '/', '\\');
        if (path.rfind("\\\\?\\", 0) == 0 || path.rfind("\\\\.\\", 0) == 0) {
            return "it is a device or extended path (\\\\?\\, \\\\.\\)";
        }
        if (path.rfind("\\\\", 0) == 0) return "it is a network path";
        if (path.rfind('\\', 0) == 0) return "it names no drive";
        const bool drive = path.size() >= 2 && path[1] == ':';
        if (drive && (path.size() < 3 || path[2] != '\\')) {
            return "a drive without a folder (C:name) is relative to a current folder";
        }
        if (path.find(':', drive ? 2 : 0) != std::string::npos) {
            return "a colon after the drive names a stream of a file (name:stream)";
        }
        // How many names lead to the file, without the drive, "." and empty ones.
        size_t names = 0;
        std::string last;
        for (size_t start = drive ? 3 : 0; start <= path.size();) {
            const size_t end = std::min(path.find('\\', start), path.size());
            last = path.substr(start, end - start);
            if (last == "..") return "it leads out through \"..\"";
            if (last != "." && !last.empty()) {
                if (AsOpened(last).empty()) {
                    return "the name \"" + last + "\" is made of dots and spaces alone";
                }
                if (const char* device = DeviceNamed(AsOpened(last))) {
                    return "the name \"" + last + "\" is the device " + device;
                }
                ++names;
            }
            start = end + 1;
        }
        if (last.empty()) return "it ends in a separator, so it names a folder";
        if (last == ".") return "it names a folder (\".\")";
        const std::string name = AsOpened(last);
        // The files beside the service, as a path relative to its folder names them.
        if (!drive && names == 1) {
            if (SameName(name, kServiceConfigFile)) return "it is the service's configuration file";
            if (SameName(name, kServiceStateFile)) return "it is the service's state file";
        }
        return std::string();
    }

    const std::string& text_;
    const TextPositions& lines_;
    const json_text::ValuePlaces& places_;
    std::vector<ConfigFault>& faults_;
};

// A special key's reader bound to the member it fills, and that member shown
// as the manual writes its default.
template <auto Reader, auto Member, auto Show>
SpecialKey Special(ConfigKind kind, EntryLimit limit = {}) {
    return {
        kind,
        [](ConfigChecker& checker, const json& value, const Pointer& at, const std::string& label,
           ServiceConfig& config) { return (checker.*Reader)(value, at, label, config.*Member); },
        [](const ServiceConfig& config) { return Show(config.*Member); }, limit};
}

// A word key over `Words`, setting `Member`.
template <auto Member, const auto& Words>
WordKey WordsOf() {
    WordKey key{{},
                [](ServiceConfig& config, size_t word) { config.*Member = Words[word].value; },
                [](const ServiceConfig& config) { return WordFor(Words, config.*Member); }};
    for (const auto& word : Words) key.words.push_back(word.text);
    return key;
}

// The members that the special keys fill, as the manual's table of keys
// writes their defaults.
std::string InputsShown(const std::optional<std::vector<int32_t>>& inputs) {
    return inputs ? json(*inputs).dump() : "\"any\"";
}

std::string CommandShown(const std::string& command) {
    return command.empty() ? "none" : command;
}

std::string BeforeActionShown(const std::vector<BeforeActionCommand>& commands) {
    json entries = json::array();
    for (const BeforeActionCommand& command : commands) {
        entries.push_back(
            {{"command", command.command}, {"timeout_seconds", command.timeoutSeconds}});
    }
    return entries.dump();
}

std::string LogFileShown(const std::string& path) {
    return path;
}

// Every key of the configuration, in the order the manual and the fault for an
// unknown key list them. The defaults are ServiceConfig's own.
const std::vector<KeyRow>& KeyTable() {
    using C = ConfigChecker;
    using S = ServiceConfig;
    static const std::vector<KeyRow> keys = {
        {"off_delay_seconds", IntegerKey{0, 86400, &S::offDelaySeconds}},
        {"inputs", Special<&C::Inputs, &S::inputs, InputsShown>(ConfigKind::Inputs,
                                                                {kMostInputs, "input indexes"})},
        {"poll_interval_ms", IntegerKey{50, 10000, &S::pollIntervalMs}},
        {"action", WordsOf<&S::action, kActionWords>()},
        {"command", Special<&C::CommandLine, &S::command, CommandShown>(ConfigKind::CommandLine)},
        {"grace_seconds", IntegerKey{0, 600, &S::graceSeconds}},
        {"before_action", Special<&C::BeforeAction, &S::beforeAction, BeforeActionShown>(
                              ConfigKind::BeforeAction, {kMostBeforeActionCommands, "commands"})},
        {"log_file", Special<&C::LogFile, &S::logFile, LogFileShown>(ConfigKind::LogPath)},
        {"dry_run", BooleanKey{&S::dryRun}},
        {"fallback_action", WordsOf<&S::fallbackAction, kFallbackWords>()},
        {"warn_seconds", IntegerKey{0, 3600, &S::warnSeconds}},
        {"postpone_minutes", IntegerKey{0, 240, &S::postponeMinutes}},
        {"max_hold_seconds", IntegerKey{0, 86400, &S::maxHoldSeconds}},
        {"hold_by", WordsOf<&S::holdBy, kHoldByWords>()},
        {"start_grace_seconds", IntegerKey{0, 3600, &S::startGraceSeconds}},
        {"on_confirm_ms", IntegerKey{0, 60000, &S::onConfirmMs}},
    };
    return keys;
}

const KeyRow* FindKey(const std::string& name) {
    for (const KeyRow& row : KeyTable()) {
        if (name == row.name) return &row;
    }
    return nullptr;
}

// The keys' names in the order of the table.
const std::vector<const char*>& KeyNames() {
    static const std::vector<const char*> names = [] {
        std::vector<const char*> listed;
        for (const KeyRow& row : KeyTable()) listed.push_back(row.name);
        return listed;
    }();
    return names;
}

// The fault of an unknown key: the key it is close to, or else every key.
std::string UnknownKeyFault(const std::string& key) {
    static const std::string everyKey = [] {
        std::string listed;
        for (const char* name : KeyNames())
            listed += (listed.empty() ? "" : ", ") + std::string(name);
        return " (the keys are " + listed + ")";
    }();
    static const CloseKeys keys(KeyNames());
    const std::string closeKey = keys.DidYouMean(key);
    return "unknown key " + Quoted(key) + (closeKey.empty() ? everyKey : closeKey);
}

// The rules between keys. A warning that can never offer to postpone, or a
// postponement that could never hold, is a plan that does not work; of a
// faulty action, which command rule applies is not known.
const CrossKeyRule kCrossKeyRules[] = {
    {"postpone_minutes", FaultPlace::Name,
     [](const ServiceConfig& config, const KeysRead& keys) {
         return keys.Given("postpone_minutes") && config.postponeMinutes > 0 &&
                config.warnSeconds == 0;
     },
     [](const ServiceConfig&) -> std::string {
         return "postpone_minutes is offered in the warning, but warn_seconds is 0 (no warning)";
     }},
    // Told only with a warning: without one the rule above says it already.
    {"postpone_minutes", FaultPlace::Name,
     [](const ServiceConfig& config, const KeysRead& keys) {
         return keys.Given("postpone_minutes") && config.postponeMinutes > 0 &&
                config.warnSeconds != 0 && config.maxHoldSeconds == 0;
     },
     [](const ServiceConfig&) -> std::string {
         return "postpone_minutes holds the action back, but max_hold_seconds is 0 (holds are "
                "refused)";
     }},
    {"action", FaultPlace::Value,
     [](const ServiceConfig& config, const KeysRead& keys) {
         return !keys.Faulty("action") && config.action == ServiceAction::Command &&
                !keys.Given("command");
     },
     [](const ServiceConfig&) -> std::string {
         return "the action \"command\" needs the key \"command\" with the command line to run";
     }},
    {"command", FaultPlace::Name,
     [](const ServiceConfig& config, const KeysRead& keys) {
         return !keys.Faulty("action") && config.action != ServiceAction::Command &&
                keys.Given("command");
     },
     [](const ServiceConfig& config) {
         return std::string("command is only for the action \"command\", but the action is \"") +
                ActionName(config.action) + "\"";
     }},
};

// --- Syntax errors in the configuration's words ---

constexpr char kEncodingsRead[] = "UTF-8 (with or without a BOM) or UTF-16 with a BOM";

// The fault of text after the configuration's value: at a NUL character, or
// at other text.
std::string TextAfterValueFault(bool nul) {
    return std::string("only white space may follow the configuration's object, but ") +
           (nul ? "a NUL character" : "more text") + " follows it here";
}

bool StartsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A syntax error as the JSON library words it: "syntax error while parsing
// CONTEXT - unexpected TOKEN; expected WHAT", or for a token the library could
// not read "syntax error while parsing CONTEXT - WORDS; last read: '...'"
// (then "; expected WHAT" when a particular token was expected).
struct LibrarySyntaxError {
    std::string context;       // "value", "object key", "object separator", "object", "array"
    std::string unexpected;    // the token found, as the library names it: "'}'", "end of input"
    std::string unread;        // the library's words for a token it could not read
    bool endExpected = false;  // the text's value was whole: only its end could follow
};

std::optional<LibrarySyntaxError> SplitLibraryError(const std::string& rule) {
    const std::string start = "syntax error while parsing ";
    const size_t dash = rule.find(" - ");
    if (!StartsWith(rule, start) || dash == std::string::npos) return std::nullopt;
    LibrarySyntaxError error;
    error.context = rule.substr(start.size(), dash - start.size());
    const std::string problem = rule.substr(dash + 3);
    const std::string unexpected = "unexpected ";
    if (StartsWith(problem, unexpected)) {
        error.unexpected =
            problem.substr(unexpected.size(), problem.find("; expected ") - unexpected.size());
    } else {
        error.unread = problem.substr(0, problem.find("; last read: "));
    }
    error.endExpected = EndsWith(rule, "; expected end of input");
    return error;
}

// The bytes that end a word of text that is no JSON value: white space, other
// control characters, and the characters that JSON gives a meaning.
bool EndsAWord(char c) {
    return static_cast<unsigned char>(c) <= ' ' || c == '\x7F' ||
           std::string("{}[],:\"").find(c) != std::string::npos;
}

// The word of the text at `index`, or the one that ends just before it.
std::string WordAt(const std::string& text, size_t index) {
    size_t begin = std::min(index, text.size());
    size_t end = begin;
    while (end < text.size() && !EndsAWord(text[end])) ++end;
    while (begin > 0 && !EndsAWord(text[begin - 1])) --begin;
    return text.substr(begin, end - begin);
}

// Where the innermost object or array that is open before `end` begins; npos
// when none is. The text before `end` is JSON that the library has read.
size_t InnermostOpen(const std::string& text, size_t end) {
    std::vector<size_t> open;
    for (size_t at = 0; at < end; ++at) {
        switch (text[at]) {
            case '"':
                for (++at; at < end && text[at] != '"'; ++at) {
                    if (text[at] == '\\') ++at;
                }
                break;
            case '{':
            case '[':
                open.push_back(at);
                break;
            case '}':
            case ']':
                if (!open.empty()) open.pop_back();
                break;
            default:
                break;
        }
    }
    return open.empty() ? std::string::npos : open.back();
}

bool IsUtf8(const std::string& text) {
    try {
        json(text).dump();
        return true;
    } catch (const json::type_error&) {
        return false;
    }
}

std::string NotUtf8Fault() {
    return std::string("a byte here is not UTF-8; the configuration must be ") + kEncodingsRead;
}

// A number that JSON does not write so: 01, +1, .5, 1., 1e, 0x1F, NaN.
std::string NumberFault(const std::string& word) {
    return "this is not a number JSON can read: " + Unquoted(word) +
           " (write numbers like 5, -1, 0.5 or 1e3)";
}

bool LooksLikeNumber(const std::string& word) {
    const std::string folded = Folded(word.substr(word[0] == '-' || word[0] == '+' ? 1 : 0));
    return std::string("0123456789+-.").find(word[0]) != std::string::npos || folded == "NAN" ||
           folded == "INF" || folded == "INFINITY";
}

// A number that begins with a 0 and goes on with digits: the library reads the
// 0 alone and then finds another number.
bool HasALeadingZero(const std::string& word) {
    const size_t first = word.rfind('-', 0) == 0 ? 1 : 0;
    return word.size() > first + 1 && word[first] == '0' &&
           std::isdigit(static_cast<unsigned char>(word[first + 1]));
}

bool IsPlainWord(const std::string& word) {
    const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    return isLetter(word[0]) && std::all_of(word.begin(), word.end(), [&](char c) {
               return isLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
           });
}

// A word that JSON cannot read as a token, in its `context`.
std::string WordFault(const std::string& word, const std::string& context) {
    if (word.empty()) return std::string();  // the library's words tell it
    if (StartsWith(word, "//") || StartsWith(word, "/*")) {
        return "JSON has no comments; remove this one";
    }
    if (word[0] == '\'') return "a string is written in double quotes (\"), not single quotes (')";
    // U+2018, U+2019, U+201C and U+201D, as word processors put them in.
    if (StartsWith(word, "\xE2\x80") && word.size() > 2 && word[2] >= '\x98' && word[2] <= '\x9D') {
        return "a string is written in plain double quotes (\"), not typographic ones "
               "(\xE2\x80\x9C \xE2\x80\x9D)";
    }
    if (!IsUtf8(word)) return NotUtf8Fault();
    // True, NULL, tru, nul: a literal in capitals or cut short.
    const std::string folded = Folded(word);
    for (const char* literal : {"TRUE", "FALSE", "NULL"}) {
        if (StartsWith(literal, folded)) {
            return "this is not JSON: " + Unquoted(word) +
                   " (write true, false or null, in lower case)";
        }
    }
    if (LooksLikeNumber(word)) return NumberFault(word);
    if (IsPlainWord(word) && context == "object key") {
        return "a key must be in double quotes: write " + Quoted(word) + ", not " + Unquoted(word);
    }
    if (IsPlainWord(word) && context == "value") {
        return "a string must be in double quotes: write " + Quoted(word) + ", not " +
               Unquoted(word);
    }
    return "this is not JSON: " + Unquoted(word);
}

// A token that the library could not read: its words and the configuration's.
std::string UnreadTokenFault(const std::string& text, size_t index,
                             const LibrarySyntaxError& error) {
    static const std::string kLineEnds =
        "a string is not closed before the end of its line (a line break inside a string is "
        "written \\n)";
    static const std::pair<const char*, std::string> kFaults[] = {
        {"invalid string: missing closing quote",
         "a string is not closed: the text ends inside it"},
        {"invalid string: control character U+000A", kLineEnds},
        {"invalid string: control character U+000D", kLineEnds},
        {"invalid string: forbidden character after backslash",
         "a backslash in a string begins an escape such as \\n or \\\"; write a backslash itself "
         "as \\\\ (as in \"C:\\\\logs\")"},
        {"invalid string: '\\u' must be followed by 4 hex digits",
         "\\u in a string must be followed by 4 hexadecimal digits"},
        {"invalid string: surrogate U+D800..U+DBFF",
         "an escape \\uD800..\\uDBFF (the first half of a character) must be followed by an "
         "escape \\uDC00..\\uDFFF (its second half)"},
        {"invalid string: surrogate U+DC00..U+DFFF",
         "an escape \\uDC00..\\uDFFF (the second half of a character) must follow an escape "
         "\\uD800..\\uDBFF (its first half)"},
        {"invalid string: ill-formed UTF-8 byte", NotUtf8Fault()},
        {"invalid BOM",
         "the text begins with a broken byte-order mark; a UTF-8 one is the bytes EF BB BF"},
    };
    for (const auto& [library, fault] : kFaults) {
        if (StartsWith(error.unread, library)) return fault;
    }
    // "invalid string: control character U+0009 (HT) must be escaped to \u0009 or \t"
    const std::string control = "invalid string: control character ";
    const std::string escaped = " must be escaped to ";
    const size_t escapedAt = error.unread.find(escaped);
    if (StartsWith(error.unread, control) && escapedAt != std::string::npos) {
        return "a string holds the control character " +
               error.unread.substr(control.size(), escapedAt - control.size()) + "; write it as " +
               error.unread.substr(escapedAt + escaped.size());
    }
    if (StartsWith(error.unread, "invalid number")) return NumberFault(WordAt(text, index));
    if (error.unread == "invalid literal") {
        const auto byte = index < text.size() ? static_cast<unsigned char>(text[index]) : ' ';
        if ((byte < ' ' &&
             std::string(" \t\r\n").find(static_cast<char>(byte)) == std::string::npos) ||
            byte == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "U+%04X", byte);
            return std::string("this is not JSON: the control character ") + code;
        }
        return WordFault(WordAt(text, index), error.context);
    }
    return std::string();
}

// "the object opened at line L, column C" for the '{' or '[' at `open`.
std::string Opened(const std::string& text, size_t open, const TextPositions& lines) {
    return std::string(text[open] == '{' ? "the object" : "the array") + " opened at " +
           json_text::DescribePosition(lines.PositionAt(open));
}

// The text ends (or a NUL character ends it) inside the value.
std::string EndOfTextFault(const std::string& text, size_t index, const TextPositions& lines) {
    if (index < text.size()) return "this is not JSON: a NUL character";
    const size_t open = InnermostOpen(text, index);
    if (open == std::string::npos) {
        return "the configuration is empty; it must be a JSON object, at least {}";
    }
    return Opened(text, open, lines) + " is not closed: the text ends before its " +
           (text[open] == '{' ? "\"}\"" : "\"]\"");
}

// A "}" that closes an array, or a "]" that closes an object.
std::string WrongCloseFault(const std::string& text, size_t index, const TextPositions& lines) {
    const size_t open = InnermostOpen(text, index);
    if (open == std::string::npos) return std::string();
    const bool object = text[open] == '{';
    return Opened(text, open, lines) + " must be closed with " + (object ? "\"}\"" : "\"]\"") +
           " before this " + (object ? "\"]\"" : "\"}\"");
}

// A token the library read where it does not belong.
std::string UnexpectedTokenFault(const std::string& text, size_t index,
                                 const LibrarySyntaxError& error, const TextPositions& lines) {
    const std::string& token = error.unexpected;
    if (token == "end of input") return EndOfTextFault(text, index, lines);
    // The library names '}', ']', ',' and ':' in single quotes.
    const char mark = token.size() == 3 && token[0] == '\'' ? token[1] : '\0';
    const bool afterAValue = error.context == "object" || error.context == "array";
    if (afterAValue && token == "number literal" && HasALeadingZero(WordAt(text, index))) {
        return NumberFault(WordAt(text, index));
    }
    if (error.context == "value" && mark != '\0') {
        const size_t before =
            index == 0 ? std::string::npos : text.find_last_not_of(" \t\r\n", index - 1);
        if (mark == ']' && before != std::string::npos && text[before] == ',') {
            return "a comma must be followed by another value; remove the comma before \"]\"";
        }
        return std::string("a value is missing here, before \"") + mark + "\"";
    }
    if (error.context == "object key") {
        if (mark == '}') {
            return "a comma must be followed by another key; remove the comma before \"}\"";
        }
        return "a key must be a string in double quotes, such as \"dry_run\"";
    }
    if (error.context == "object separator") return "a colon (:) is missing after the key";
    if (error.context == "object") {
        if (token == "string literal") return "a comma is missing before this key";
        if (mark == ']') return WrongCloseFault(text, index, lines);
        return "a comma or \"}\" must follow a member's value";
    }
    if (error.context == "array") {
        if (mark == '}') return WrongCloseFault(text, index, lines);
        if (mark == ':') return "a comma or \"]\" must follow a value in an array";
        return "a comma is missing before this value";
    }
    return std::string();
}

// The JSON library's words for a syntax error at `index` of `text`, as the
// configuration's fault says them; the library's words themselves for an
// error that none of these rules names.
std::string SyntaxFault(const std::string& text, size_t index, const std::string& rule,
                        const TextPositions& lines) {
    if (StartsWith(rule, "number overflow")) {
        return "the number " + Unquoted(WordAt(text, index)) + " is too large";
    }
    std::string fault;
    if (const std::optional<LibrarySyntaxError> error = SplitLibraryError(rule)) {
        if (error->endExpected) {
            const char found = index < text.size() ? text[index] : '\0';
            fault = found == '}' || found == ']'
                        ? std::string("this \"") + found + "\" closes nothing"
                        : TextAfterValueFault(false);
        } else if (!error->unread.empty()) {
            fault = UnreadTokenFault(text, index, *error);
        } else {
            fault = UnexpectedTokenFault(text, index, *error, lines);
        }
    }
    return fault.empty() ? "this is not JSON here (the JSON reader says: " + rule + ")" : fault;
}

void ConfigChecker::Read(const json& document, ServiceConfig& config) {
    for (const auto& repeat : places_.repeats) {
        const json_text::ValuePlace& first = places_.byPointer.at(repeat.pointer);
        FaultAt(repeat.name, "key " + Quoted(repeat.pointer.back()) +
                                 " appears twice in one object; the first one is at " +
                                 Where(first.name));
    }
    const Pointer top;
    // The JSON library ends a text at a NUL character; nothing may follow the value.
    const size_t after = text_.find_first_not_of(" \t\n\r", places_.byPointer.at(top).end);
    if (after != std::string::npos) {
        FaultAt(after, TextAfterValueFault(text_[after] == '\0'));
    }
    if (!document.is_object()) {
        FaultAtValue(top,
                     "the configuration must be a JSON object, but is " + Shown(document, top));
        return;
    }
    std::set<std::string> faulty;
    for (const auto& [key, value] : document.items()) {
        const Pointer at = top / key;
        const KeyRow* row = FindKey(key);
        if (row == nullptr) {
            FaultAtName(at, UnknownKeyFault(key));
        } else if (!ReadKey(*row, value, at, config)) {
            faulty.insert(key);
        }
    }
    const KeysRead keys{document, faulty};
    for (const CrossKeyRule& rule : kCrossKeyRules) {
        if (!rule.broken(config, keys)) continue;
        const Pointer at = top / rule.key;
        if (rule.place == FaultPlace::Name) {
            FaultAtName(at, rule.fault(config));
        } else {
            FaultAtValue(at, rule.fault(config));
        }
    }
}

}  // namespace

const char* ActionName(ServiceAction action) {
    return WordFor(kActionWords, action);
}

const char* FallbackName(FallbackAction fallback) {
    return WordFor(kFallbackWords, fallback);
}

const char* HoldByName(HoldBy holdBy) {
    return WordFor(kHoldByWords, holdBy);
}

int32_t PostponeSeconds(const ServiceConfig& config) {
    return std::min(config.postponeMinutes * 60, config.maxHoldSeconds);
}

bool PostponeCapped(const ServiceConfig& config) {
    return config.postponeMinutes * 60 > config.maxHoldSeconds;
}

std::string PostponeText(int32_t seconds) {
    if (seconds % 60 != 0) return std::to_string(seconds) + " seconds";
    const int32_t minutes = seconds / 60;
    return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

std::vector<std::string> ConfigWarnings(const ServiceConfig& config) {
    std::vector<std::string> warnings;
    // Without a warning or without holds, a fault says so already.
    if (config.warnSeconds > 0 && config.maxHoldSeconds > 0 && PostponeCapped(config)) {
        warnings.push_back(
            "warning: postpone_minutes " + std::to_string(config.postponeMinutes) + " (" +
            std::to_string(config.postponeMinutes * 60) + " s) is more than max_hold_seconds " +
            std::to_string(config.maxHoldSeconds) +
            ", the most that holds keep the action waiting: the warning offers to postpone by " +
            PostponeText(PostponeSeconds(config)) + " only");
    }
    return warnings;
}

bool MayHold(HoldBy holdBy, bool administrator) {
    return holdBy == HoldBy::Users || administrator;
}

std::vector<ConfigKey> ConfigKeys() {
    const ServiceConfig defaults;
    std::vector<ConfigKey> keys;
    for (const KeyRow& row : KeyTable()) {
        ConfigKey key;
        key.name = row.name;
        if (const auto* integer = std::get_if<IntegerKey>(&row.value)) {
            key.kind = ConfigKind::Integer;
            key.min = integer->min;
            key.max = integer->max;
            key.defaultValue = std::to_string(defaults.*integer->member);
        } else if (const auto* boolean = std::get_if<BooleanKey>(&row.value)) {
            key.kind = ConfigKind::Boolean;
            key.defaultValue = defaults.*boolean->member ? "true" : "false";
        } else if (const auto* word = std::get_if<WordKey>(&row.value)) {
            key.kind = ConfigKind::Word;
            key.words.assign(word->words.begin(), word->words.end());
            key.defaultValue = std::string("\"") + word->held(defaults) + "\"";
        } else {
            const SpecialKey& special = std::get<SpecialKey>(row.value);
            key.kind = special.kind;
            key.mostEntries = special.limit.most;
            key.defaultValue = special.shown(defaults);
        }
        keys.push_back(std::move(key));
    }
    return keys;
}

ConfigReading ParseServiceConfig(const std::string& bytes) {
    ConfigReading reading;
    if (bytes.size() > kConfigSizeLimit) {
        reading.faults.push_back({0, 0,
                                  "the configuration is longer than " +
                                      std::to_string(kConfigSizeLimit) +
                                      " bytes (1 MB), far beyond any real one: it is not read"});
        return reading;
    }
    const tools::TextEncoding encoding = tools::DetectEncoding(bytes);
    const bool utf16 = tools::IsUtf16WithBom(encoding);
    if (!utf16 && !tools::IsUtf8(encoding)) {
        reading.faults.push_back({1, 1,
                                  "the configuration " + tools::DescribeEncoding(encoding) +
                                      "; it must be " + kEncodingsRead});
        return reading;
    }
    tools::Utf8Conversion converted;
    if (utf16) {
        converted = tools::ConvertUtf16ToUtf8(bytes, encoding);
        if (const auto& fault = converted.fault) {
            reading.faults.push_back(
                {static_cast<int>(fault->line), static_cast<int>(fault->column),
                 "the configuration is " + tools::EncodingName(encoding) + ", but " + fault->rule});
            return reading;
        }
    }
    const std::string& text = utf16 ? converted.text : bytes;
    const TextPositions lines(text, utf16);
    json_text::ValuePlaces places(kDeepestRead);
    json document;
    try {
        document = json_text::Parse(text, &places);
    } catch (const json_text::SyntaxError& error) {
        reading.faults.push_back(
            FaultAt(lines, error.index(), SyntaxFault(text, error.index(), error.rule(), lines)));
        return reading;
    }
    ConfigChecker(text, lines, places, reading.faults).Read(document, reading.config);
    std::stable_sort(reading.faults.begin(), reading.faults.end(),
                     [](const ConfigFault& a, const ConfigFault& b) {
                         return a.line != b.line ? a.line < b.line : a.column < b.column;
                     });
    return reading;
}

std::string DescribeFault(const ConfigFault& fault) {
    if (fault.line == 0) return fault.rule;
    const json_text::TextPosition position{static_cast<size_t>(fault.line),
                                           static_cast<size_t>(fault.column)};
    return json_text::DescribePosition(position) + ": " + fault.rule;
}

std::vector<std::string> ShownFaults(std::vector<std::string> faults) {
    if (faults.size() <= kFaultsShown) return faults;
    const size_t more = faults.size() - kFaultsShown;
    faults.resize(kFaultsShown);
    faults.push_back("... and " + std::to_string(more) +
                     (more == 1 ? " more fault" : " more faults"));
    return faults;
}

}  // namespace qvignition::service
