#include "tools/cli/report.h"

#include <cstdio>

#include "platform/identity_key.h"
#include "platform/platform.h"

namespace qvignition::cli {

std::string CacheKeyName() {
    return "HKLM\\" + platform::ToAnsiCodePage(platform::kIdentityKey);
}

std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (const unsigned char byte : text) {
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += static_cast<char>(byte);
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out + "\"";
}

std::string Counted(size_t count, const std::string& one, const std::string& many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string IoPortText(int32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(address & 0xFFFF));
    return text;
}

void PrintPortTable(const std::vector<IgnitionPort>& ports, std::ostream& out) {
    for (size_t index = 0; index < ports.size(); ++index) {
        const IgnitionPort& port = ports[index];
        out << "    [" << index << "] address " << port.address << " (I/O port "
            << IoPortText(port.address) << "), bit " << port.bit << ", method "
            << Quoted(port.method) << "\n";
    }
}

std::string DescribeChoice(const std::string& board, const std::string& serial,
                           const SerialSectionChoice& choice) {
    std::string text = PlaceName(board) + " > " + choice.key;
    if (choice.fellBack) {
        text += " (taken for serial " + Quoted(serial) + ", which has no section of its own)";
    }
    return text;
}

void PrintIdentity(const std::string& name, const std::string& serial, IdentitySource source,
                   const std::vector<std::string>& boardStrings, const std::string& indent,
                   std::ostream& out) {
    out << "name " << Quoted(name) << ", serial " << Quoted(serial) << "\n" << indent << "source: ";
    switch (source) {
        case IdentitySource::Registry:
            out << "the registry cache " << CacheKeyName() << "\n";
            break;
        case IdentitySource::Derived:
            out << "derived from the board strings, and stored in the registry cache when the key "
                << CacheKeyName() << " exists\n";
            break;
        case IdentitySource::Unavailable:
            out << "none: the registry cache holds no name and the board query returned no "
                   "strings, so the library goes on with an empty name and serial\n";
            break;
    }
    out << indent << "board strings: ";
    if (source == IdentitySource::Registry) {
        out << "none, the board query did not run\n";
        return;
    }
    if (boardStrings.empty()) out << "none";
    for (size_t index = 0; index < boardStrings.size(); ++index) {
        out << (index == 0 ? "" : ", ") << Quoted(boardStrings[index]);
    }
    out << "\n";
}

std::string Describe(const ProfileFault& fault) {
    return fault.place().empty() ? fault.rule() : fault.place() + ": " + fault.rule();
}

}  // namespace qvignition::cli
