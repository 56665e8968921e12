#include "tools/cli/check_profile.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "profile/profile_document.h"
#include "tools/cli/report.h"

namespace qvignition::cli {

using nlohmann::json;

namespace {

constexpr char kSectionPrefix[] = "SERIAL";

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

// Reads the port table of one board and serial as the library would. Reports the
// section taken and its ports, or the fault. True when clean.
bool CheckSection(const json& document, const std::string& board, const std::string& serial,
                  std::ostream& out) {
    SerialSectionChoice choice;
    try {
        const std::vector<IgnitionPort> ports = ReadBoardPorts(document, board, serial, &choice);
        out << DescribeChoice(board, serial, choice) << ": "
            << Counted(ports.size(), "input", "inputs") << "\n";
        PrintPortTable(ports, out);
        return true;
    } catch (const ProfileFault& fault) {
        out << "fault: " << Describe(fault) << "\n";
        return false;
    }
}

// The names of the board entries, or none after reporting why there are none.
std::vector<std::string> BoardsToCheck(const json& document, std::ostream& out, int& faults) {
    std::vector<std::string> boards;
    if (document.is_object()) {
        for (const auto& member : document.items()) boards.push_back(member.key());
    }
    if (!boards.empty()) return boards;
    ++faults;
    try {
        // The library's own lookup names a top level of the wrong type.
        SelectSerialSection(document, "", "");
    } catch (const ProfileFault& fault) {
        if (!document.is_null() && !document.is_object()) {
            out << "fault: " << Describe(fault) << "\n";
            return boards;
        }
    }
    out << "fault: (top level): holds no board entry\n";
    return boards;
}

void PrintResult(int faults, size_t sections, size_t boards, std::ostream& out) {
    out << "result: " << (faults == 0 ? "clean" : Counted(faults, "fault", "faults")) << ", "
        << Counted(sections, "serial section", "serial sections") << " of "
        << Counted(boards, "board", "boards") << " checked\n";
}

}  // namespace

int CheckProfileText(const std::string& text, const ProfileCheckOptions& options,
                     std::ostream& out) {
    json document;
    try {
        document = ParseProfileText(text);
    } catch (const ProfileFault& fault) {
        // A syntax error: nothing beyond it can be checked.
        out << "fault: " << Describe(fault) << "\n";
        PrintResult(1, 0, 0, out);
        return 1;
    }

    int faults = 0;
    size_t sections = 0;
    const std::vector<std::string> boards = options.board ? std::vector<std::string>{*options.board}
                                                          : BoardsToCheck(document, out, faults);
    for (const std::string& board : boards) {
        const std::vector<std::string> serials = options.serial
                                                     ? std::vector<std::string>{*options.serial}
                                                     : SerialsToCheck(document, board);
        for (const std::string& serial : serials) {
            ++sections;
            if (!CheckSection(document, board, serial, out)) ++faults;
        }
    }
    PrintResult(faults, sections, boards.size(), out);
    return faults;
}

}  // namespace qvignition::cli
