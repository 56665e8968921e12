/*
 * Turns the values the commands gather into the text and JSON they share. The text helpers return
 * a string or write to the caller's stream. The JSON builders return an ordered document, which
 * the caller passes to PrintJson or PrintJsonLine. Words that differ by platform come from
 * Names(), so the wording here needs no platform checks. Nothing is kept between calls.
 */
#include "tools/cli/report.h"

#include <cstdio>

#include "platform/identity_key.h"
#include "platform/platform.h"

namespace qvignition::cli {

std::string CacheKeyName() {
    return platform::ToAnsiCodePage(platform::IdentityCacheLocation());
}

std::string Counted(size_t count, const std::string& one, const std::string& many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Twelve names give ten quoted and " and 2 more"; exactly ten give no tail, and an empty list
// gives an empty string.
std::string FirstNames(const std::vector<std::string>& names) {
    constexpr size_t kNamesListed = 10;
    std::string text;
    for (size_t index = 0; index < names.size() && index < kNamesListed; ++index) {
        text += (index == 0 ? "" : ", ") + Quoted(names[index]);
    }
    if (names.size() > kNamesListed) {
        text += " and " + std::to_string(names.size() - kNamesListed) + " more";
    }
    return text;
}

std::string IoPortText(int32_t address) {
    char text[16];
    // The mask comes before the cast, so a negative or wide address still gives four digits:
    // 0x102E0 prints as 0x02E0 and -1 as 0xFFFF. That is six characters and the terminator, well
    // within the buffer.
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

// The first line begins wherever the caller left the stream; only the two lines after it get the
// indent, so the caller can put its own label before the name.
void PrintIdentity(const std::string& name, const std::string& serial, IdentitySource source,
                   const std::vector<std::string>& boardStrings, const std::string& indent,
                   std::ostream& out) {
    out << "name " << Quoted(name) << ", serial " << Quoted(serial) << "\n" << indent << "source: ";
    switch (source) {
        case IdentitySource::Registry:
            out << "the " << Names().cache << " " << CacheKeyName() << "\n";
            break;
        case IdentitySource::Derived:
            out << "derived from the board strings, and stored in the " << Names().cache
                << " when the " << Names().cacheHolder << " " << CacheKeyName() << " exists\n";
            break;
        case IdentitySource::Unavailable:
            out << "none: the " << Names().cache
                << " holds no name and the board query returned no "
                   "strings, so the library goes on with an empty name and serial\n";
            break;
    }
    out << indent << "board strings: ";
    // With a cached identity the strings are not looked at, whatever the caller passed. This
    // branch writes its own line end because it returns before the shared one.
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

OrderedJson IdentityJson(const std::string& name, const std::string& serial, IdentitySource source,
                         const std::vector<std::string>& boardStrings) {
    // These words are part of the JSON output, so scripts may compare them; any source other than
    // the first two reads as "none".
    const char* sourceName = source == IdentitySource::Registry  ? "registry"
                             : source == IdentitySource::Derived ? "derived"
                                                                 : "none";
    // Null says that the board query did not run, while an empty array says that it ran and
    // returned nothing.
    return {{"name", name},
            {"serial", serial},
            {"source", sourceName},
            {"board_strings",
             source == IdentitySource::Registry ? OrderedJson() : OrderedJson(boardStrings)}};
}

OrderedJson PortTableJson(const std::vector<IgnitionPort>& ports) {
    OrderedJson table = OrderedJson::array();
    for (size_t index = 0; index < ports.size(); ++index) {
        const IgnitionPort& port = ports[index];
        // The address keeps its sign as read, and io_port is the masked number: address -1 gives
        // io_port 65535.
        table.push_back({{"index", index},
                         {"address", port.address},
                         {"io_port", port.address & 0xFFFF},
                         {"bit", port.bit},
                         {"method", port.method}});
    }
    return table;
}

void PrintJson(const OrderedJson& document, std::ostream& out) {
    // The replace handler matters because dump otherwise throws on invalid UTF-8, which text from
    // a profile or a board may contain.
    out << document.dump(2, ' ', false, OrderedJson::error_handler_t::replace) << "\n";
}

void PrintJsonLine(const OrderedJson& object, std::ostream& out) {
    // An indent of -1 keeps the object on one line, and std::endl flushes it so that a program
    // reading a pipe sees each event as it happens.
    out << object.dump(-1, ' ', false, OrderedJson::error_handler_t::replace) << std::endl;
}

std::string Utf8Of(const std::u16string& text) {
    std::string out;
    for (size_t at = 0; at < text.size(); ++at) {
        char32_t code = text[at];
        // A high surrogate counts as half of a pair only when a low one follows; the length test
        // keeps a high surrogate at the very end from reading past the text.
        if (code >= 0xD800 && code <= 0xDBFF && at + 1 < text.size() && text[at + 1] >= 0xDC00 &&
            text[at + 1] <= 0xDFFF) {
            // Advances past the low half as well. D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (text[++at] - 0xDC00);
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        // The lead byte carries the length and the top bits, and each later byte carries six more:
        // 0x20AC becomes E2 82 AC.
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | code >> 6);
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | code >> 12);
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | code >> 18);
            out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

}  // namespace qvignition::cli
