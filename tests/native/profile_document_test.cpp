// Interpretation of profile texts: the serial-section choice, the first-element
// rule, the number conversions and every kind of fault with its place. The
// profiles are the cases of tests/data/profiles/.
#include "profile/profile_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/data_file.h"

namespace qvignition {
namespace {

using nlohmann::json;

// Turns profile texts into port tables or faults and compares them with literal expectations.
// PortsOf is the common path: it loads a case by name, parses it, reads the ports of board "B"
// with serial "1", and copies them into Port, a type that can be compared and printed here. A
// fault arrives as a ProfileFault exception, whose place is a line and column when the parsing
// fails and a path of keys when the content is wrong. The last tests build their documents in
// code, for extreme nesting and for the choice of the serial section.
struct Port {
    int32_t address, bit;
    std::string method;
};

// Keeps the order of the table, since the index of a port is its identity for the queries, and
// copies the method so that the result does not depend on the table.
std::vector<Port> Ports(const std::vector<IgnitionPort>& table) {
    std::vector<Port> ports;
    for (const auto& port : table) ports.push_back({port.address, port.bit, port.method});
    return ports;
}

// The comparison of vectors finds this operator through the namespace of Port. The method is
// compared exactly, so "gpio" and "GPIO" differ.
bool operator==(const Port& a, const Port& b) {
    return a.address == b.address && a.bit == b.bit && a.method == b.method;
}

// GoogleTest finds this function by its name and the namespace of Port; without it a failure would
// show raw bytes. The quotes make a trailing space visible, as in "gpio ".
void PrintTo(const Port& port, std::ostream* out) {
    *out << "{" << port.address << ", " << port.bit << ", \"" << port.method << "\"}";
}

// A profile case of tests/data/profiles/, which check-profile's tests and the
// fuzz target read too.
std::string CaseText(const std::string& name) {
    return test::ReadDataFile("profiles/" + name + ".json");
}

// Each case is read as the profile of board "B" with serial "1".
std::vector<Port> PortsOf(const std::string& name) {
    // The parsed document is a temporary that lives until the end of this statement; by then Ports
    // has made its copies.
    return Ports(ReadBoardPorts(ParseProfileText(CaseText(name)), "B", "1"));
}

TEST(ProfileTable, FirstElementRuleAndNumberConversions) {
    const std::vector<Port> twoPorts = {{1, 3, "gpio"}, {2, 4, "x"}};
    const std::vector<Port> onePort = {{1, 3, "gpio"}};
    // The third port keeps the full address 74565 and the method in capitals: reading the profile
    // neither cuts an address to 16 bits nor changes the case of a method.
    const std::vector<Port> sample = {{768, 0, "gpio"}, {769, 7, "gpio"}, {74565, 3, "GPIO"}};
    // Values that look unusable still give a table: bit 32 stays 32 and an empty method stays
    // empty. Address -1 is what 32 set bits mean as a signed number. With "count-true" the count
    // is 1, so one of the entries is used, and with "count-false" it is 0, which leaves an empty
    // table rather than a fault.
    const struct {
        const char* name;
        std::vector<Port> ports;
    } cases[] = {
        {"count-number", twoPorts},
        {"count-array", twoPorts},
        {"count-object", twoPorts},  // the first member in name order
        {"count-float", twoPorts},   // truncated
        {"count-true", onePort},
        {"count-false", {}},
        {"count-low-32-bits", twoPorts},
        {"zero-ports", {}},
        {"one-port", {{768, 2, "gpio"}}},
        {"arrays-longer", onePort},
        {"entries-first-element", {{7, 6, "gpio"}}},
        // Addresses above 16 bits, negative numbers and other methods kept as read.
        {"address-above-16-bits", {{74565, -1, "GPIO"}}},
        {"address-unsigned-max", {{-1, 1, "gpio"}}},  // the low 32 bits
        {"bits-beyond-seven", {{1, 8, "gpio"}, {1, 31, "gpio"}, {1, 32, "gpio"}}},
        {"methods-near-gpio", {{1, 0, "GPIO"}, {2, 0, "gpio "}, {3, 0, "gpi"}, {4, 0, ""}}},
        {"own-serial", twoPorts},      // wins over SERIAL0
        {"own-serial-null", onePort},  // SERIAL0 then
        {"sample", sample},            // the own section among others
        {"sample-crlf", sample},
        {"duplicate-names", onePort},             // the first one wins at every level
        {"byte-order-mark", {{736, 0, "gpio"}}},  // skipped
        {"deeply-nested-ignored", {{768, 2, "gpio"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The try block sits inside the loop so that an unexpected exception fails its own case
        // and the remaining cases still run.
        try {
            EXPECT_EQ(PortsOf(c.name), c.ports);
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
    }
}

TEST(ProfileTable, FaultsNameTheirPlaceAndRule) {
    // Reading stops at the first fault, so one line is expected for each case: "arrays-missing"
    // names IGNITIONADDRESS[0] and says nothing of the other arrays. "bit-infinite" is the one
    // case here whose place is a line and a column, because the number 1e400 already fails in the
    // parser, before any key is looked up.
    const struct {
        const char* name;
        std::string fault;  // "<place>: <rule>"
    } cases[] = {
        {"top-level-array", "(top level): must be an object, but is an array"},
        {"whole-profile-minus-one", "(top level): must be an object, but is a number"},
        {"whole-minus-one-float", "(top level): must be an object, but is a number"},
        {"whole-minus-two", "(top level): must be an object, but is a number"},
        {"board-missing", "B: there is no board entry of this name"},
        {"board-null", "B: there is no board entry of this name"},
        {"board-not-object", "B: must be an object, but is a number"},
        // The own serial section of another type: no fallback to SERIAL0.
        {"own-section-number", "B > SERIAL1: must be an object, but is a number"},
        {"serial0-string", "B > SERIAL0: must be an object, but is a string"},
        {"no-serial-section", "B: has neither a section SERIAL1 nor SERIAL0"},
        {"count-missing", "B > SERIAL0 > NUM_OF_IGNITION_PORTS: is missing"},
        {"count-null", "B > SERIAL0 > NUM_OF_IGNITION_PORTS: is missing"},
        {"count-string", "B > SERIAL0 > NUM_OF_IGNITION_PORTS: must be a number, but is a string"},
        {"count-nested-array",
         "B > SERIAL0 > NUM_OF_IGNITION_PORTS: must be a number, but is an array"},
        {"count-array-null", "B > SERIAL0 > NUM_OF_IGNITION_PORTS: must be a number, but is null"},
        {"count-empty-array",
         "B > SERIAL0 > NUM_OF_IGNITION_PORTS: is an array without elements, so it has no first "
         "element to read"},
        {"count-empty-object",
         "B > SERIAL0 > NUM_OF_IGNITION_PORTS: is an object without elements, so it has no first "
         "element to read"},
        {"count-negative", "B > SERIAL0 > NUM_OF_IGNITION_PORTS: must not be negative"},
        {"count-low-32-bits-negative", "B > SERIAL0 > NUM_OF_IGNITION_PORTS: must not be negative"},
        {"count-float-too-large",
         "B > SERIAL0 > NUM_OF_IGNITION_PORTS: is outside the range of a 32-bit signed integer"},
        {"address-float-too-small",
         "B > SERIAL0 > IGNITIONADDRESS[0]: is outside the range of a 32-bit signed integer"},
        {"bit-infinite", "line 1, column 93: number overflow parsing '1e400'"},
        // A huge count with one-entry arrays fails at the first missing entry.
        {"count-huge",
         "B > SERIAL0 > IGNITIONADDRESS[1]: is missing: the array has fewer entries than "
         "NUM_OF_IGNITION_PORTS"},
        {"arrays-missing",
         "B > SERIAL0 > IGNITIONADDRESS[0]: is missing: the section has no IGNITIONADDRESS "
         "array"},
        {"address-array-null",
         "B > SERIAL0 > IGNITIONADDRESS[0]: is missing: the section has no IGNITIONADDRESS "
         "array"},
        {"bit-entry-null", "B > SERIAL0 > IGNITIONBITS[0]: is null"},  // in an array long enough
        {"array-an-object", "B > SERIAL0 > IGNITIONBITS: must be an array, but is an object"},
        {"address-empty-object",
         "B > SERIAL0 > IGNITIONADDRESS[0]: is an object without elements, so it has no first "
         "element to read"},
        {"address-string", "B > SERIAL0 > IGNITIONADDRESS[0]: must be a number, but is a string"},
        {"method-number", "B > SERIAL0 > METHOD[0]: must be a string, but is a number"},
        {"method-nested-boolean", "B > SERIAL0 > METHOD[0]: must be a string, but is a boolean"},
        // The second entry is missing after the first was read.
        {"second-entry-missing",
         "B > SERIAL0 > METHOD[1]: is missing: the array has fewer entries than "
         "NUM_OF_IGNITION_PORTS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            PortsOf(c.name);
            // Reached only when the profile was read without an exception. Another type of
            // exception is not caught here and ends the whole test.
            ADD_FAILURE() << "no fault";
        } catch (const ProfileFault& fault) {
            // The message joins place and rule with a colon, so this one comparison checks both.
            EXPECT_EQ(std::string(fault.what()), c.fault);
        }
    }
}

TEST(ProfileText, SyntaxErrorsNameLineAndColumn) {
    const struct {
        const char* name;
        const char* place;
    } cases[] = {
        {"empty-file", "line 1, column 1"},
        {"stray-text-on-second-line", "line 2, column 3"},
        {"trailing-comma", "line 2, column 23"},
        {"text-after-value-on-one-line", "line 1, column 10"},
        {"unterminated", "line 1, column 113"},
        {"bad-escape", "line 1, column 5"},
        {"invalid-utf8", "line 1, column 49"},
    };
    for (const auto& c : cases) {
        try {
            ParseProfileText(CaseText(c.name));
            ADD_FAILURE() << "no fault for " << c.name;
        } catch (const ProfileFault& fault) {
            // The place is compared in full, but the rule only for the words "syntax error", so
            // the test does not depend on the rest of the message.
            EXPECT_EQ(fault.place(), c.place) << c.name;
            EXPECT_NE(fault.rule().find("syntax error"), std::string::npos) << fault.rule();
        }
    }
}

// The nesting of deeply-nested-ignored.json, a hundred thousand levels deep.
TEST(ProfileText, DeeplyNestedIgnoredMembersNeitherOverflowNorMatter) {
    const std::string onePort =
        R"("IGNITIONADDRESS": [768], "IGNITIONBITS": [2], "METHOD": ["gpio"])";
    const int depth = 100000;
    // As many closing as opening brackets make a valid value of 200000 characters. A parser, or a
    // destructor, that called itself once per level could run out of stack on it.
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    // Objects are nested as well as arrays, with the number 1 in the innermost one. The loop is
    // needed because the opening piece has several characters, which the string constructor cannot
    // repeat.
    const std::string deepObject = [&] {
        std::string text;
        for (int i = 0; i < depth; ++i) text += "{\"a\":";
        return text + "1" + std::string(depth, '}');
    }();
    // The deep values stand at three levels: beside the board, inside the section that is read,
    // and as another section of the board. One even comes before the count, so it must be passed
    // before the members in use are reached.
    const std::string profile = R"({"OTHER": )" + deep + R"(, "B": {"SERIAL0": {"X": )" +
                                deepObject + R"(, "NUM_OF_IGNITION_PORTS": 1, )" + onePort +
                                R"(}, "SERIAL5": )" + deep + "}}";
    // Serial "1" has no section of its own in this text, so the port comes from SERIAL0.
    EXPECT_EQ(Ports(ReadBoardPorts(ParseProfileText(profile), "B", "1")),
              (std::vector<Port>{{768, 2, "gpio"}}));
}

TEST(SerialSection, ChoiceTellsTheKeyAndWhetherItFellBack) {
    const json document = ParseProfileText(
        R"({"B": {"SERIAL": {"k": 1}, "SERIAL0": {"k": 0}, "SERIAL7": {"k": 7}}})");
    // The key is "SERIAL" with the serial appended. Serial "7" gives SERIAL7; an empty serial
    // gives plain SERIAL, which exists here and is therefore no fallback; serial "3" would give
    // SERIAL3, which is absent, so SERIAL0 is taken and fellBack is set.
    const struct {
        std::string serial;
        std::string key;
        bool fellBack;
    } cases[] = {{"7", "SERIAL7", false}, {"", "SERIAL", false}, {"3", "SERIAL0", true}};
    for (const auto& c : cases) {
        // A new object for each case, so that a value left by the case before cannot satisfy the
        // checks.
        SerialSectionChoice choice;
        const json& section = SelectSerialSection(document, "B", c.serial, &choice);
        EXPECT_EQ(choice.key, c.key);
        EXPECT_EQ(choice.fellBack, c.fellBack);
        // Compares addresses, not contents: the returned reference points into the document, which
        // therefore has to outlive the section.
        EXPECT_EQ(&section, &document["B"][c.key]);  // the section is used in place
    }
}

}  // namespace
}  // namespace qvignition
