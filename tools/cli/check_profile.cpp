#include "tools/cli/check_profile.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "profile/profile_location.h"
#include "tools/cli/report.h"
#include "tools/common/text_encoding.h"

namespace qvignition::cli {

using nlohmann::json;

std::vector<std::string> PresentBoards(const json& document) {
    std::vector<std::string> boards;
    if (!document.is_object()) return boards;
    for (const auto& member : document.items()) {
        if (!member.value().is_null()) boards.push_back(member.key());
    }
    return boards;
}

std::string EntriesPresent(const std::vector<std::string>& boards) {
    return boards.empty() ? "the file has none" : "the file has " + FirstNames(boards);
}

namespace {

constexpr char kSectionPrefix[] = "SERIAL";
constexpr char kTopLevel[] = "(top level)";
// The serial texts of the sections board entry `board` holds (members named
// SERIAL<serial>), or the empty serial alone when it holds none, so that the
// library's own lookup says what is missing.
std::vector<std::string> SerialsToCheck(const json& document, const std::string& board) {
    std::vector<std::string> serials;
    const auto entry = document.is_object() ? document.find(board) : document.end();
    if (entry != document.end() && entry->is_object()) {
        for (const auto& member : entry->items()) {
            if (member.key().rfind(kSectionPrefix, 0) == 0) {
                serials.push_back(member.key().substr(sizeof kSectionPrefix - 1));
            }
        }
    }
    if (serials.empty()) serials.emplace_back();
    return serials;
}

// The board entry `board` of the document; null when it is missing or the
// document is not an object.
const json& BoardEntry(const json& document, const std::string& board) {
    static const json missing;
    if (!document.is_object()) return missing;
    const auto entry = document.find(board);
    return entry == document.end() ? missing : *entry;
}

// The last part of a path, after its last slash or backslash.
std::string FileNameOf(const std::string& path) {
    const size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

// Entries of array `array` of a section (an object): 0 when it is missing or
// not an array. Past them the library meets the fault that ends the array.
size_t EntriesHeld(const json& section, const char* array) {
    const auto member = section.find(array);
    return member != section.end() && member->is_array() ? member->size() : 0;
}

// The integer a number is written as, when it lies beyond the 32-bit signed
// range that the library keeps its low 32 bits of.
std::optional<std::string> BeyondThirtyTwoBits(const json& value) {
    constexpr int64_t kLowest = std::numeric_limits<int32_t>::min();
    constexpr int64_t kHighest = std::numeric_limits<int32_t>::max();
    if (value.is_number_unsigned()) {
        const uint64_t number = value.get<uint64_t>();
        if (number > static_cast<uint64_t>(kHighest)) return std::to_string(number);
    } else if (value.is_number_integer()) {
        const int64_t number = value.get<int64_t>();
        if (number < kLowest || number > kHighest) return std::to_string(number);
    }
    return std::nullopt;
}

// "GPIO", "gpio ", " G p i o": "gpio" but for letter case or blanks.
bool IsGpioButForCaseOrBlanks(const std::string& method) {
    std::string folded;
    for (const unsigned char byte : method) {
        if (!std::isspace(byte)) folded += static_cast<char>(std::tolower(byte));
    }
    return method != kGpio && folded == kGpio;
}

// What an address outside 16 bits reads instead.
std::optional<std::string> AddressRule(int32_t address) {
    if (address >= 0 && address <= 0xFFFF) return std::nullopt;
    return "is " + std::to_string(address) +
           ", outside 0..65535 (0xFFFF): only its low 16 bits are used, so I/O port " +
           IoPortText(address) + " is read";
}

// Why a bit outside the byte read never reads on.
std::optional<std::string> BitRule(int32_t bit) {
    if (bit >= 0 && bit <= 7) return std::nullopt;
    const std::string number = std::to_string(bit);
    const std::string why =
        bit > 7 && bit <= 31
            ? "only the low byte of the value read counts, so bit " + number + " is always 0"
            : "it selects no bit";
    return "is " + number + ", outside 0..7: " + why +
           "; this input always reads 0 (-1 when the read fails)";
}

// Walks a profile as the library reads it, for every board and serial asked
// for, and keeps what it finds.
class Checker {
  public:
    Checker(const std::string& text, const std::string& path, const ProfileCheckOptions& options)
        : text_(text), options_(options) {
        check_.file = path;
        check_.strict = options.strict;
    }

    ProfileCheck Run() && {
        json document;
        try {
            document = ParseProfileText(text_);
        } catch (const ProfileFault& fault) {
            // A syntax error: nothing beyond it can be checked. In a text that is
            // not UTF-8 the encoding is what to mend.
            const tools::TextEncoding encoding = tools::DetectEncoding(text_);
            if (tools::IsUtf8(encoding)) {
                ReportFile(Severity::Fault, fault.place(), fault.rule(), fault.position());
            } else {
                const TextPosition start;
                ReportFile(Severity::Fault, json_text::DescribePosition(start),
                           "the library reads profiles as UTF-8 only; this file " +
                               tools::DescribeEncoding(encoding),
                           start);
            }
            return std::move(check_);
        }
        WarnAboutNulByte();
        present_ = PresentBoards(document);
        if (MeansNoProfile(document)) {
            ReportFile(Severity::Fault, kTopLevel,
                       "is the number -1, which the library takes for \"no profile\" (as for a "
                       "file it cannot open): it does not initialise");
            return std::move(check_);
        }
        CheckFileName();
        const std::vector<std::string> boards =
            options_.board ? std::vector<std::string>{*options_.board} : BoardsToCheck(document);
        for (const std::string& board : boards) {
            const std::vector<std::string> serials =
                options_.serial ? std::vector<std::string>{*options_.serial}
                                : SerialsToCheck(document, board);
            for (const std::string& serial : serials) CheckSerial(document, board, serial);
        }
        return std::move(check_);
    }

  private:
    // Keeps `finding` unless the same one was made before (a section read again
    // for another serial); its index when it is new.
    std::optional<size_t> Record(Finding finding) {
        if (options_.strict) finding.severity = Severity::Fault;
        if (!seen_.insert(finding.place + '\n' + finding.rule).second) return std::nullopt;
        check_.findings.push_back(std::move(finding));
        return check_.findings.size() - 1;
    }

    void ReportFile(Severity severity, std::string place, std::string rule,
                    std::optional<TextPosition> position = std::nullopt) {
        const auto index = Record(Finding{severity, std::move(place), std::move(rule), position});
        if (index) check_.fileFindings.push_back(*index);
    }

    void Report(SerialCheck& serial, Severity severity, std::string place, std::string rule) {
        if (severity == Severity::Fault || options_.strict) serial.faulty = true;
        const auto index = Record(Finding{severity, std::move(place), std::move(rule), {}});
        if (index) serial.findings.push_back(*index);
    }

    // The library's text ends at a NUL byte outside a string (inside one it is a
    // syntax error): whatever follows is not read.
    void WarnAboutNulByte() {
        const size_t nul = text_.find('\0');
        if (nul == std::string::npos || nul + 1 == text_.size()) return;
        const TextPosition position = json_text::PositionAt(text_, nul);
        ReportFile(Severity::Warning, json_text::DescribePosition(position),
                   "the library's text ends at this NUL byte: " +
                       Counted(text_.size() - nul - 1, "byte after it is", "bytes after it are") +
                       " not read",
                   position);
    }

    // A file named for a board is opened only on that board, and only that
    // board's entry is read.
    void CheckFileName() {
        const std::optional<std::string> served = BoardOfProfileFileName(FileNameOf(check_.file));
        if (!served || present_.empty()) return;
        const std::string board = Quoted(*served);
        if (std::find(present_.begin(), present_.end(), *served) == present_.end()) {
            ReportFile(Severity::Warning, PlaceName(*served),
                       "the file name serves the board named " + board +
                           ", but the file has no board entry of this name, so the library does "
                           "not initialise on that board (" +
                           EntriesPresent(present_) + ")");
        }
        for (const std::string& other : present_) {
            if (other == *served) continue;
            ReportFile(Severity::Warning, PlaceName(other),
                       "unreachable: the library opens this file only on the board named " + board +
                           ", and reads only the entry of that name");
        }
    }

    // The names of the board entries, or none after reporting why there are none.
    std::vector<std::string> BoardsToCheck(const json& document) {
        std::vector<std::string> boards;
        if (document.is_object()) {
            for (const auto& member : document.items()) boards.push_back(member.key());
        }
        if (!boards.empty()) return boards;
        try {
            // The library's own lookup names a top level of the wrong type.
            SelectSerialSection(document, "", "");
        } catch (const ProfileFault& fault) {
            if (!document.is_null() && !document.is_object()) {
                ReportFile(Severity::Fault, fault.place(), fault.rule());
                return boards;
            }
        }
        ReportFile(Severity::Fault, kTopLevel, "holds no board entry");
        return boards;
    }

    // The section the library takes for board `board` and serial `serial`, read
    // to the end.
    void CheckSerial(const json& document, const std::string& board, const std::string& serial) {
        SerialCheck check;
        check.board = board;
        check.serial = serial;
        const json& entry = BoardEntry(document, board);
        check.boardPresent = !entry.is_null();
        if (entry.is_object()) {
            SerialSectionChoice choice;
            if (!FindSerialSection(entry, PlaceName(board), serial, choice).is_null()) {
                check.section = choice;
            }
        }
        try {
            SerialSectionChoice choice;
            const json& section = SelectSerialSection(document, board, serial, &choice);
            CheckSection(section, PlaceName(board) + " > " + choice.key, check);
        } catch (const ProfileFault& fault) {
            std::string rule = fault.rule();
            if (rule == kNoBoardEntry) rule += " (" + EntriesPresent(present_) + ")";
            Report(check, Severity::Fault, fault.place(), rule);
        }
        check_.serials.push_back(std::move(check));
    }

    // The count, then every entry the library reads, in its order. A fault in
    // one entry does not end the check: the library would meet the next one once
    // it is mended. A fault that ends an array (missing, not an array, too short)
    // is reported once.
    void CheckSection(const json& section, const std::string& place, SerialCheck& check) {
        SectionNumber count;
        try {
            count = ReadPortCount(section);
        } catch (const ProfileFault& fault) {
            // The count decides which entries are read: none can be checked.
            ReportFault(check, fault.Within(place));
            return;
        }
        WarnBeyondThirtyTwoBits(check, count, place + " > " + kPortCountMember);
        const size_t held[] = {EntriesHeld(section, kAddressArray), EntriesHeld(section, kBitArray),
                               EntriesHeld(section, kMethodArray)};
        std::vector<IgnitionPort> ports;
        for (int32_t index = 0; index < count.value; ++index) {
            const auto at = static_cast<size_t>(index);
            if (at > held[0] && at > held[1] && at > held[2]) break;
            IgnitionPort port;
            bool complete = true;
            const auto read = [&](size_t array, const auto& readEntry) {
                if (at > held[array]) {
                    complete = false;
                    return;
                }
                try {
                    readEntry();
                } catch (const ProfileFault& fault) {
                    ReportFault(check, fault.Within(place));
                    complete = false;
                }
            };
            read(0, [&] {
                port.address =
                    CheckNumber(section, kAddressArray, index, place, check, AddressRule);
            });
            read(1,
                 [&] { port.bit = CheckNumber(section, kBitArray, index, place, check, BitRule); });
            read(2, [&] { port.method = CheckMethod(section, index, place, check); });
            if (complete) ports.push_back(std::move(port));
        }
        if (!check.faulty) check.ports = std::move(ports);
    }

    void ReportFault(SerialCheck& check, const ProfileFault& fault) {
        Report(check, Severity::Fault, fault.place(), fault.rule());
    }

    void WarnBeyondThirtyTwoBits(SerialCheck& check, const SectionNumber& number,
                                 const std::string& place) {
        const std::optional<std::string> written = BeyondThirtyTwoBits(*number.source);
        if (!written) return;
        Report(check, Severity::Warning, place,
               "is " + *written +
                   ", beyond the 32-bit signed range: the library keeps its low 32 bits, which "
                   "make " +
                   std::to_string(number.value));
    }

    // Entry `index` of the address or bit array `array`, with a warning when its
    // number is written beyond 32 bits and one when `rangeRule` gives one.
    int32_t CheckNumber(const json& section, const char* array, int32_t index,
                        const std::string& sectionPlace, SerialCheck& check,
                        std::optional<std::string> (*rangeRule)(int32_t)) {
        const std::string place = sectionPlace + " > " + EntryPlace(array, index);
        const SectionNumber number = ReadPortNumber(section, array, index);
        WarnBeyondThirtyTwoBits(check, number, place);
        if (const std::optional<std::string> rule = rangeRule(number.value)) {
            Report(check, Severity::Warning, place, *rule);
        }
        return number.value;
    }

    std::string CheckMethod(const json& section, int32_t index, const std::string& sectionPlace,
                            SerialCheck& check) {
        std::string method = ReadPortMethod(section, index);
        if (IsGpioButForCaseOrBlanks(method)) {
            Report(check, Severity::Warning, sectionPlace + " > " + EntryPlace(kMethodArray, index),
                   "is " + Quoted(method) +
                       ", not \"gpio\": only \"gpio\" exactly (lower case, no blanks) is read, so "
                       "this input always reads 0");
        }
        return method;
    }

    const std::string& text_;
    const ProfileCheckOptions& options_;
    ProfileCheck check_;
    std::vector<std::string> present_;  // the board entries present
    std::set<std::string> seen_;        // place and rule of every finding made
};

void PrintFinding(const Finding& finding, std::ostream& out) {
    out << (finding.severity == Severity::Fault ? "fault: " : "warning: ")
        << (finding.place.empty() ? finding.rule : finding.place + ": " + finding.rule) << "\n";
}

OrderedJson FindingsJson(const ProfileCheck& check, Severity severity) {
    OrderedJson findings = OrderedJson::array();
    for (const Finding& finding : check.findings) {
        if (finding.severity != severity) continue;
        const auto& position = finding.position;
        findings.push_back({{"place", finding.place},
                            {"rule", finding.rule},
                            {"line", position ? OrderedJson(position->line) : OrderedJson()},
                            {"column", position ? OrderedJson(position->column) : OrderedJson()}});
    }
    return findings;
}

}  // namespace

size_t ProfileCheck::Count(Severity severity) const {
    return static_cast<size_t>(
        std::count_if(findings.begin(), findings.end(),
                      [severity](const Finding& finding) { return finding.severity == severity; }));
}

size_t ProfileCheck::Sections() const {
    return static_cast<size_t>(std::count_if(
        serials.begin(), serials.end(), [](const SerialCheck& check) { return check.section; }));
}

size_t ProfileCheck::Boards() const {
    size_t boards = 0;
    for (size_t index = 0; index < serials.size(); ++index) {
        const bool first = index == 0 || serials[index - 1].board != serials[index].board;
        if (first && serials[index].boardPresent) ++boards;
    }
    return boards;
}

ProfileCheck CheckProfile(const std::string& text, const std::string& path,
                          const ProfileCheckOptions& options) {
    return Checker(text, path, options).Run();
}

void PrintProfileCheck(const ProfileCheck& check, std::ostream& out) {
    for (const size_t index : check.fileFindings) PrintFinding(check.findings[index], out);
    for (const SerialCheck& serial : check.serials) {
        if (!serial.faulty) {
            out << DescribeChoice(serial.board, serial.serial, *serial.section) << ": "
                << Counted(serial.ports.size(), "input", "inputs") << "\n";
            PrintPortTable(serial.ports, out);
        }
        bool faultShown = false;
        for (const size_t index : serial.findings) {
            PrintFinding(check.findings[index], out);
            faultShown = faultShown || check.findings[index].severity == Severity::Fault;
        }
        // The same section, read before for another serial.
        if (serial.faulty && !faultShown && serial.section) {
            out << DescribeChoice(serial.board, serial.serial, *serial.section)
                << ": has the faults shown above\n";
        }
    }
    const size_t faults = check.Count(Severity::Fault);
    const size_t warnings = check.Count(Severity::Warning);
    out << "result: " << (faults == 0 ? "clean" : Counted(faults, "fault", "faults"));
    if (warnings > 0) out << ", " << Counted(warnings, "warning", "warnings");
    out << ", " << Counted(check.Sections(), "serial section", "serial sections") << " of "
        << Counted(check.Boards(), "board", "boards") << " checked\n";
}

void PrintProfileCheckJson(const ProfileCheck& check, std::ostream& out) {
    OrderedJson boards = OrderedJson::array();
    const std::string* lastBoard = nullptr;
    for (const SerialCheck& serial : check.serials) {
        if (!serial.boardPresent) continue;
        if (!lastBoard || *lastBoard != serial.board) {
            boards.push_back({{"board", serial.board}, {"sections", OrderedJson::array()}});
            lastBoard = &serial.board;
        }
        if (!serial.section) continue;
        boards.back()["sections"].push_back(
            {{"serial", serial.serial},
             {"section", serial.section->key},
             {"fell_back", serial.section->fellBack},
             {"ports", serial.faulty ? OrderedJson() : PortTableJson(serial.ports)}});
    }
    const OrderedJson document = {{"file", check.file},
                                  {"strict", check.strict},
                                  {"boards", std::move(boards)},
                                  {"faults", FindingsJson(check, Severity::Fault)},
                                  {"warnings", FindingsJson(check, Severity::Warning)},
                                  {"result",
                                   {{"clean", check.Clean()},
                                    {"faults", check.Count(Severity::Fault)},
                                    {"warnings", check.Count(Severity::Warning)},
                                    {"sections", check.Sections()},
                                    {"boards", check.Boards()}}}};
    PrintJson(document, out);
}

}  // namespace qvignition::cli
