// Interpretation of profile texts: the serial-section choice, the first-element
// rule, the number conversions and every kind of fault with its place.
#include "profile/profile_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvignition {
namespace {

using nlohmann::json;

struct Port {
    int32_t address, bit;
    std::string method;
};

std::vector<Port> Ports(const std::vector<IgnitionPort>& table) {
    std::vector<Port> ports;
    for (const auto& port : table) ports.push_back({port.address, port.bit, port.method});
    return ports;
}

bool operator==(const Port& a, const Port& b) {
    return a.address == b.address && a.bit == b.bit && a.method == b.method;
}

void PrintTo(const Port& port, std::ostream* out) {
    *out << "{" << port.address << ", " << port.bit << ", \"" << port.method << "\"}";
}

// One section of board "B", serial "1", and the table it gives.
struct GoodCase {
    const char* what;
    std::string profile;
    std::vector<Port> ports;
};

const std::string kOnePort = R"("IGNITIONADDRESS": [768], "IGNITIONBITS": [2], "METHOD": ["gpio"])";

std::string Section(const std::string& count, const std::string& arrays = kOnePort) {
    return "{\"NUM_OF_IGNITION_PORTS\": " + count + (arrays.empty() ? "" : ", " + arrays) + "}";
}

std::string Serial0(const std::string& section) {
    return R"({"B": {"SERIAL0": )" + section + "}}";
}

TEST(ProfileTable, FirstElementRuleAndNumberConversions) {
    const std::string two = R"("IGNITIONADDRESS": [1, 2], "IGNITIONBITS": [3, 4],
                                "METHOD": ["gpio", "x"])";
    const std::vector<Port> twoPorts = {{1, 3, "gpio"}, {2, 4, "x"}};
    const std::vector<Port> onePort = {{1, 3, "gpio"}};
    const GoodCase cases[] = {
        {"count as a number", Serial0(Section("2", two)), twoPorts},
        {"count as an array", Serial0(Section("[2, 7]", two)), twoPorts},
        {"count as an object: first member in name order",
         Serial0(Section(R"({"b": 7, "a": 2})", two)), twoPorts},
        {"floating-point count truncated", Serial0(Section("2.9", two)), twoPorts},
        {"boolean count", Serial0(Section("true", two)), onePort},
        {"false count gives no ports", Serial0(Section("false", two)), {}},
        {"integer count keeps its low 32 bits", Serial0(Section("4294967298", two)), twoPorts},
        {"zero ports", Serial0(Section("0", "")), {}},
        {"arrays longer than the count", Serial0(Section("1", two)), onePort},
        {"entries through the first-element rule",
         Serial0(Section("1", R"("IGNITIONADDRESS": [{"b": 5, "a": 7}], "IGNITIONBITS": [[6, 9]],
                                 "METHOD": [{"m": "gpio"}])")),
         {{7, 6, "gpio"}}},
        {"addresses above 16 bits and negative numbers kept as read",
         Serial0(Section("1", R"("IGNITIONADDRESS": [74565], "IGNITIONBITS": [-1],
                                 "METHOD": ["GPIO"])")),
         {{74565, -1, "GPIO"}}},
        {"unsigned address keeps its low 32 bits",
         Serial0(Section("1", R"("IGNITIONADDRESS": [18446744073709551615],
                                 "IGNITIONBITS": [true], "METHOD": ["gpio"])")),
         {{-1, 1, "gpio"}}},
        {"own serial section wins over SERIAL0",
         R"({"B": {"SERIAL0": )" + Section("0", "") + R"(, "SERIAL1": )" + Section("2", two) + "}}",
         twoPorts},
        {"own serial section null: SERIAL0",
         R"({"B": {"SERIAL1": null, "SERIAL0": )" + Section("1", two) + "}}", onePort},
        {"duplicate names: the first one wins at every level",
         R"({"B": {"SERIAL0": {"NUM_OF_IGNITION_PORTS": 1, "NUM_OF_IGNITION_PORTS": 2,
                               "IGNITIONADDRESS": [1, 2], "IGNITIONBITS": [3, 4],
                               "METHOD": ["gpio", "x"], "METHOD": 5}},
             "B": 5})",
         onePort},
        {"byte-order mark skipped", "\xEF\xBB\xBF" + Serial0(Section("1", two)), onePort},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            EXPECT_EQ(Ports(ReadBoardPorts(ParseProfileText(c.profile), "B", "1")), c.ports);
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
    }
}

struct FaultCase {
    const char* what;
    std::string profile;
    std::string fault;  // "<place>: <rule>"
};

TEST(ProfileTable, FaultsNameTheirPlaceAndRule) {
    const FaultCase cases[] = {
        {"top level not an object", "[1]", "(top level): must be an object, but is an array"},
        {"board entry missing", R"({"A": {}})", "B: there is no board entry of this name"},
        {"board entry null", R"({"B": null})", "B: there is no board entry of this name"},
        {"board entry a number", R"({"B": 3})", "B: must be an object, but is a number"},
        {"own serial section a number: no fallback",
         R"({"B": {"SERIAL1": 4, "SERIAL0": )" + Section("1") + "}}",
         "B > SERIAL1: must be an object, but is a number"},
        {"SERIAL0 a string", R"({"B": {"SERIAL0": "x"}})",
         "B > SERIAL0: must be an object, but is a string"},
        {"no serial section", R"({"B": {"SERIAL2": {}}})",
         "B: has neither a section SERIAL1 nor SERIAL0"},
        {"count missing", Serial0("{}"), "B > SERIAL0 > NUM_OF_IGNITION_PORTS: is missing"},
        {"count null", Serial0(Section("null")), "B > SERIAL0 > NUM_OF_IGNITION_PORTS: is missing"},
        {"count a string", Serial0(Section("\"2\"")),
         "B > SERIAL0 > NUM_OF_IGNITION_PORTS: must be a number, but is a string"},
        {"count an array holding an array", Serial0(Section("[[2]]")),
         "B > SERIAL0 > NUM_OF_IGNITION_PORTS: must be a number, but is an array"},
        {"count an array holding null", Serial0(Section("[null]")),
         "B > SERIAL0 > NUM_OF_IGNITION_PORTS: must be a number, but is null"},
        {"count an empty array", Serial0(Section("[]")),
         "B > SERIAL0 > NUM_OF_IGNITION_PORTS: is an array without elements, so it has no first "
         "element to read"},
        {"count an empty object", Serial0(Section("{}")),
         "B > SERIAL0 > NUM_OF_IGNITION_PORTS: is an object without elements, so it has no first "
         "element to read"},
        {"negative count", Serial0(Section("-1")),
         "B > SERIAL0 > NUM_OF_IGNITION_PORTS: must not be negative"},
        {"count whose low 32 bits are negative", Serial0(Section("4294967295")),
         "B > SERIAL0 > NUM_OF_IGNITION_PORTS: must not be negative"},
        {"floating-point count too large", Serial0(Section("2147483648.0")),
         "B > SERIAL0 > NUM_OF_IGNITION_PORTS: is outside the range of a 32-bit signed integer"},
        {"floating-point address too small",
         Serial0(Section("1", R"("IGNITIONADDRESS": [-2147483649.5], "IGNITIONBITS": [0],
                                 "METHOD": ["gpio"])")),
         "B > SERIAL0 > IGNITIONADDRESS[0]: is outside the range of a 32-bit signed integer"},
        {"infinite bit", Serial0(Section("1", R"("IGNITIONADDRESS": [1], "IGNITIONBITS": [1e400],
                                                 "METHOD": ["gpio"])")),
         "line 1, column 93: number overflow parsing '1e400'"},
        {"huge count with one-entry arrays fails at the first missing entry",
         Serial0(Section("2147483647")),
         "B > SERIAL0 > IGNITIONADDRESS[1]: is missing: the array has fewer entries than "
         "NUM_OF_IGNITION_PORTS"},
        {"arrays missing", Serial0(Section("1", "")),
         "B > SERIAL0 > IGNITIONADDRESS[0]: is missing: the section has no IGNITIONADDRESS "
         "array"},
        {"address array null", Serial0(Section("1", R"("IGNITIONADDRESS": null, "IGNITIONBITS": [1],
                                 "METHOD": ["gpio"])")),
         "B > SERIAL0 > IGNITIONADDRESS[0]: is missing: the section has no IGNITIONADDRESS "
         "array"},
        {"bit entry null in an array long enough",
         Serial0(Section("2", R"("IGNITIONADDRESS": [1, 2], "IGNITIONBITS": [null, 1],
                                 "METHOD": ["gpio", "gpio"])")),
         "B > SERIAL0 > IGNITIONBITS[0]: is null"},
        {"array of another type",
         Serial0(Section("1", R"("IGNITIONADDRESS": [1], "IGNITIONBITS": {"0": 1},
                                 "METHOD": ["gpio"])")),
         "B > SERIAL0 > IGNITIONBITS: must be an array, but is an object"},
        {"entry an empty object",
         Serial0(Section("1", R"("IGNITIONADDRESS": [{}], "IGNITIONBITS": [1],
                                 "METHOD": ["gpio"])")),
         "B > SERIAL0 > IGNITIONADDRESS[0]: is an object without elements, so it has no first "
         "element to read"},
        {"address a string",
         Serial0(Section("1", R"("IGNITIONADDRESS": ["768"], "IGNITIONBITS": [1],
                                 "METHOD": ["gpio"])")),
         "B > SERIAL0 > IGNITIONADDRESS[0]: must be a number, but is a string"},
        {"method a number",
         Serial0(Section("1", R"("IGNITIONADDRESS": [1], "IGNITIONBITS": [1], "METHOD": [5])")),
         "B > SERIAL0 > METHOD[0]: must be a string, but is a number"},
        {"method an array holding a boolean",
         Serial0(Section("1", R"("IGNITIONADDRESS": [1], "IGNITIONBITS": [1],
                                 "METHOD": [[true]])")),
         "B > SERIAL0 > METHOD[0]: must be a string, but is a boolean"},
        {"second entry missing after the first was read",
         Serial0(Section("2", R"("IGNITIONADDRESS": [1, 2], "IGNITIONBITS": [1, 2],
                                 "METHOD": ["gpio"])")),
         "B > SERIAL0 > METHOD[1]: is missing: the array has fewer entries than "
         "NUM_OF_IGNITION_PORTS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            ReadBoardPorts(ParseProfileText(c.profile), "B", "1");
            ADD_FAILURE() << "no fault";
        } catch (const ProfileFault& fault) {
            EXPECT_EQ(std::string(fault.what()), c.fault);
        }
    }
}

TEST(ProfileText, SyntaxErrorsNameLineAndColumn) {
    const struct {
        const char* text;
        const char* place;
    } cases[] = {
        {"", "line 1, column 1"},
        {"{\"B\": {}}\n  x", "line 2, column 3"},
        {"{\n  \"B\": {\"SERIAL0\": [1,]}\n}", "line 2, column 23"},
        {"{\"B\": 1} {}", "line 1, column 10"},
    };
    for (const auto& c : cases) {
        try {
            ParseProfileText(c.text);
            ADD_FAILURE() << "no fault for " << c.text;
        } catch (const ProfileFault& fault) {
            EXPECT_EQ(fault.place(), c.place) << c.text;
            EXPECT_NE(fault.rule().find("syntax error"), std::string::npos) << fault.rule();
        }
    }
}

TEST(ProfileText, DeeplyNestedIgnoredMembersNeitherOverflowNorMatter) {
    const int depth = 100000;
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    const std::string deepObject = [&] {
        std::string text;
        for (int i = 0; i < depth; ++i) text += "{\"a\":";
        return text + "1" + std::string(depth, '}');
    }();
    const std::string profile = R"({"OTHER": )" + deep + R"(, "B": {"SERIAL0": {"X": )" +
                                deepObject + R"(, "NUM_OF_IGNITION_PORTS": 1, )" + kOnePort +
                                R"(}, "SERIAL5": )" + deep + "}}";
    EXPECT_EQ(Ports(ReadBoardPorts(ParseProfileText(profile), "B", "1")),
              (std::vector<Port>{{768, 2, "gpio"}}));
}

TEST(SerialSection, ChoiceTellsTheKeyAndWhetherItFellBack) {
    const json document = ParseProfileText(
        R"({"B": {"SERIAL": {"k": 1}, "SERIAL0": {"k": 0}, "SERIAL7": {"k": 7}}})");
    const struct {
        std::string serial;
        std::string key;
        bool fellBack;
    } cases[] = {{"7", "SERIAL7", false}, {"", "SERIAL", false}, {"3", "SERIAL0", true}};
    for (const auto& c : cases) {
        SerialSectionChoice choice;
        const json& section = SelectSerialSection(document, "B", c.serial, &choice);
        EXPECT_EQ(choice.key, c.key);
        EXPECT_EQ(choice.fellBack, c.fellBack);
        EXPECT_EQ(&section, &document["B"][c.key]);  // the section is used in place
    }
}

}  // namespace
}  // namespace qvignition
