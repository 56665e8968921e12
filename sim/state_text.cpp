/*
 * Turns the text of the state file, or a single entry, into port values and switches, and what it
 * refuses into warnings. ParseStateText checks the encoding and cuts the text into lines,
 * ParseLine strips the comment and splits at the equals sign, and ParseEntry checks both halves
 * before it writes. A refused entry therefore leaves the state as it was, and parsing goes on with
 * the next line.
 */
#include "sim/state_text.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace qvignition::sim {

namespace {

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// `text` with its control bytes as \xNN, so that a warning quoting a line
// shows the line whole and stays one line.
std::string Printable(const std::string& text) {
    std::string shown;
    for (const char byte : text) {
        // The cast keeps bytes from 0x80 up, such as UTF-8 text, from being escaped where char is
        // signed.
        if (static_cast<unsigned char>(byte) < 0x20 && byte != '\t') {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(byte));
            shown += escape;
        } else {
            shown += byte;
        }
    }
    return shown;
}

// The whole number that the whole of `text` holds, written as in C: decimal,
// 0x hexadecimal or, after a leading 0, octal. Beyond 64 bits it is
// ULLONG_MAX, which every limit below refuses.
std::optional<unsigned long long> Number(const std::string& text) {
    // The digit check refuses the leading blanks and signs that strtoull would let through; "-1"
    // would otherwise wrap round to ULLONG_MAX.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
    // strtoull sets errno on overflow but never clears it, so an old ERANGE would spoil a good
    // number.
    errno = 0;
    char* end = nullptr;
    const unsigned long long number = std::strtoull(text.c_str(), &end, 0);
    // Refuses leftovers: in "08" the leading 0 means octal, so parsing stops at the 8.
    if (end != text.c_str() + text.size()) return std::nullopt;
    return errno == ERANGE ? ULLONG_MAX : number;
}

// Takes one entry into `state`; the reason it cannot be taken, or empty.
std::string ParseEntry(const std::string& key, const std::string& value, SimState& state) {
    if (key.empty()) return "no key before \"=\"";
    if (value.empty()) return "no value after \"=\"";
    if (key == "open" || key == "read") {
        if (value != "fail") return key + " takes only \"fail\"";
        (key == "open" ? state.openFails : state.readFails) = true;
        return std::string();
    }
    if (!std::isdigit(static_cast<unsigned char>(key[0]))) {
        return "unknown key \"" + key + "\": a port number, open or read";
    }
    const std::string notANumber = "\" is not a number (decimal, 0x hex or 0 octal)";
    const auto port = Number(key);
    if (!port) return "the port \"" + key + notANumber;
    if (*port > 0xFFFF) return "the port " + key + " is beyond 0xffff";
    const auto number = Number(value);
    if (!number) return "the value \"" + value + notANumber;
    if (*number > 0xFFFFFFFF) return "the value " + value + " is beyond 32 bits";
    // Ports are keyed by number, not spelling, and the last entry wins: "0x10=1" then "16=2"
    // leaves port 16 at 2.
    state.ports[static_cast<unsigned>(*port)] = static_cast<unsigned>(*number);
    return std::string();
}

}  // namespace

std::string Warning(const std::string& text) {
    return "QvGeneralIo simulator: " + text;
}

void ParseLine(const std::string& line, const std::string& where, SimState& state,
               Warnings& warnings) {
    const std::string entry = Trim(line.substr(0, line.find('#')));
    if (entry.empty()) return;
    // Only the first equals sign splits: "0x10=1=2" gives the value "1=2", which Number refuses.
    const size_t equals = entry.find('=');
    const std::string reason =
        equals == std::string::npos
            ? "no \"=\" between key and value"
            : ParseEntry(Trim(entry.substr(0, equals)), Trim(entry.substr(equals + 1)), state);
    if (!reason.empty()) {
        warnings.push_back(Printable(Warning(where + ": \"" + line + "\" ignored: " + reason)));
    }
}

void ParseStateText(const std::string& path, std::string text, SimState& state,
                    Warnings& warnings) {
    if (text.rfind("\xFF\xFE", 0) == 0 || text.rfind("\xFE\xFF", 0) == 0) {
        warnings.push_back(
            Warning(path + " is UTF-16 text: write it as ASCII or UTF-8; every port reads 0"));
        return;
    }
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);  // a UTF-8 byte order mark
    size_t lineNumber = 0;
    // Blank lines are counted too, so the numbers in warnings match an editor's. A final newline
    // adds no line: for "a\nb\n" start goes 0, 2, then 4, the size, which ends the loop.
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ParseLine(line, path + " line " + std::to_string(++lineNumber), state, warnings);
        start = end + 1;
    }
}

}  // namespace qvignition::sim
