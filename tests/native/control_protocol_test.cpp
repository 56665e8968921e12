// The control pipe's lines: each request line read to a hold, a release or a
// refusal in words, and the reply lines' exact text.
#include "tools/contract/control_protocol.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace qvignition::service {
namespace {

using namespace std::string_literals;

// What a line was read to, as one text that a table can hold.
std::string Outcome(const ControlRequest& request) {
    // get_if gives null for another alternative, so the kinds are tried in turn and the refusal is
    // what remains. The prefixes keep the kinds apart, so a refusal cannot pass for a hold whose
    // reason has the same words.
    if (const auto* hold = std::get_if<HoldAsked>(&request)) {
        return "hold " + std::to_string(hold->seconds) + " s: " + hold->reason;
    }
    if (const auto* release = std::get_if<ReleaseAsked>(&request)) {
        return "release " + std::to_string(release->id);
    }
    return "refused: " + std::get<RequestRefused>(request).why;
}

std::string Repeated(const std::string& part, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += part;
    return text;
}

// A release whose whole line is `bytes` long, padded with spaces after it.
std::string ReleaseOfLength(size_t bytes) {
    // 28 bytes long, the least that can be asked for: with a smaller number the unsigned
    // subtraction below would wrap round to a huge count of spaces. For 4096 bytes it adds 4068
    // spaces, which leave the JSON valid, so length alone decides the outcome.
    const std::string release = R"({"request":"release","id":7})";
    return release + std::string(bytes - release.size(), ' ');
}

// One row of the table: the line as a client sends it, without a newline, and the text that
// Outcome must make of the result.
struct LineCase {
    std::string line;
    std::string outcome;
};

// A hold of 5 s whose reason is `reason` as the line writes it.
std::string HoldFor(const std::string& reason) {
    return R"({"request":"hold","reason":")" + reason + R"(","seconds":5})";
}

// A reason, written as raw UTF-8, that is held as it is.
LineCase HeldReason(const std::string& reason) {
    return {HoldFor(reason), "hold 5 s: " + reason};
}

// A case by its line: printable ASCII as it is, other bytes as \xNN, a long
// line shortened.
void PrintTo(const LineCase& lineCase, std::ostream* out) {
    // Counts bytes of the line, not characters printed: an escaped byte takes four characters, so
    // the text can grow to 288 before the note on the length.
    constexpr size_t kShown = 72;
    // GoogleTest finds this function through the namespace of LineCase and uses it to show a
    // parameter; without it, the bytes of the object itself would be printed.
    if (lineCase.line.empty()) *out << "(empty)";
    static const char kDigits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < lineCase.line.size() && i < kShown; ++i) {
        // Where char is signed, a byte such as 0xC3 would be negative and the shift below would
        // index in front of the digits. As unsigned it gives C and 3, printed as \xC3.
        const auto byte = static_cast<unsigned char>(lineCase.line[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            *out << lineCase.line[i];
        } else {
            *out << "\\x" << kDigits[byte >> 4] << kDigits[byte & 0xF];
        }
    }
    if (lineCase.line.size() > kShown) *out << "... (" << lineCase.line.size() << " bytes)";
}

class ControlRequestTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ControlRequestTest, IsReadToItsOutcome) {
    EXPECT_EQ(Outcome(ParseControlRequest(GetParam().line)), GetParam().outcome);
}

const std::string kReasonCount = "refused: reason must be 1 to 200 characters, but has ";
const std::string kSecondsRange = "refused: seconds must be an integer from 1 to 86400";
const std::string kIdKind = "refused: id must be the positive integer of a hold";
const std::string kMoreText =
    "refused: only white space may follow the request's JSON object, but more text follows it";
const std::string kNulAfter =
    "refused: only white space may follow the request's JSON object, but a NUL character "
    "follows it";
const std::string kTwice = " appears twice in one object (give each field once)";
const std::string kDirection =
    "refused: reason must hold no marks that change the direction of text, but holds ";
const std::string kSeparator =
    "refused: reason must hold no line or paragraph separators, but holds ";

INSTANTIATE_TEST_SUITE_P(
    Lines, ControlRequestTest,
    ::testing::Values(
        // What is asked.
        LineCase{R"({"request":"hold","reason":"uploading the trip log","seconds":600})",
                 "hold 600 s: uploading the trip log"},
        LineCase{R"( { "seconds" : 86400 , "reason" : "x" , "request" : "hold" } )",
                 "hold 86400 s: x"},
        LineCase{R"({"request":"hold","reason":"Fahrtenbuch hochladen \u00e9","seconds":1})",
                 "hold 1 s: Fahrtenbuch hochladen \xC3\xA9"},
        LineCase{R"({"request":"release","id":7})", "release 7"},
        LineCase{R"({"request":"release","id":18446744073709551615})",
                 "release 18446744073709551615"},
        // Not a request at all.
        LineCase{"", "refused: the line is not valid JSON"},
        LineCase{R"({"request":"hold")", "refused: the line is not valid JSON"},
        // Text after the object: the JSON reader ends a text at a NUL byte, so
        // what follows one is seen only by looking.
        LineCase{R"({"request":"release","id":7} {})", kMoreText},
        LineCase{R"({"request":"release","id":7}x)", kMoreText},
        LineCase{"{\"request\":\"status\"}\0junk"s, kNulAfter},
        LineCase{"{\"request\":\"release\",\"id\":7} \0"s, kNulAfter},
        LineCase{"{\"request\":\"release\",\"id\":7\0}"s, "refused: the line is not valid JSON"},
        LineCase{"\0{\"request\":\"release\",\"id\":7}"s, "refused: the line is not valid JSON"},
        LineCase{R"(["hold"] x)", "refused: the line is not valid JSON"},
        LineCase{"{\"request\":\"release\",\"id\":7} \t\r", "release 7"},
        // A field given twice is refused, whichever would be kept, at any depth;
        // the same name in two objects is no repetition.
        LineCase{R"({"request":"hold","request":"release","id":1})",
                 "refused: field \"request\"" + kTwice},
        LineCase{R"({"request":"release","id":1,"id":1})", "refused: field \"id\"" + kTwice},
        LineCase{R"({"request":"release","id":7,"x":{"a":1,"b":{"a":2,"a":3}}})",
                 "refused: field \"a\"" + kTwice},
        LineCase{R"({"request":"release","x":[{"id":1},{"id":2}],"id":7})",
                 "refused: unknown field \"x\" in a release (its field is id)"},
        LineCase{"{\"request\":\"hold\",\"reason\":\"bad \xFF byte\",\"seconds\":1}",
                 "refused: the line is not valid JSON"},
        LineCase{R"(["hold"])", "refused: a request must be a JSON object"},
        LineCase{R"("hold")", "refused: a request must be a JSON object"},
        LineCase{"{}", "refused: a request needs \"request\": \"hold\" or \"release\""},
        LineCase{R"({"request":1})",
                 "refused: a request needs \"request\": \"hold\" or \"release\""},
        LineCase{R"({"request":"stop"})",
                 "refused: unknown request \"stop\" (the requests are hold and release)"},
        // A hold's fields.
        LineCase{R"({"request":"hold","reason":"r","seconds":5,"user":"me"})",
                 "refused: unknown field \"user\" in a hold (its fields are reason and seconds)"},
        LineCase{R"({"request":"hold","seconds":5})", "refused: a hold needs a reason"},
        LineCase{R"({"request":"hold","reason":"r"})", "refused: a hold needs seconds"},
        LineCase{R"({"request":"hold","reason":5,"seconds":5})",
                 "refused: reason must be a string"},
        LineCase{R"({"request":"hold","reason":"","seconds":5})", kReasonCount + "0"},
        LineCase{R"({"request":"hold","reason":")" + std::string(201, 'r') + R"(","seconds":5})",
                 kReasonCount + "201"},
        // Characters are counted, not bytes: 200 of two bytes each pass, 201 do not.
        LineCase{
            R"({"request":"hold","reason":")" + Repeated("\xC3\xA9", 200) + R"(","seconds":5})",
            "hold 5 s: " + Repeated("\xC3\xA9", 200)},
        LineCase{
            R"({"request":"hold","reason":")" + Repeated("\xE2\x82\xAC", 201) + R"(","seconds":5})",
            kReasonCount + "201"},
        LineCase{R"({"request":"hold","reason":"a\tb","seconds":5})",
                 "refused: reason must hold no control characters"},
        LineCase{R"({"request":"hold","reason":"a\u0085b","seconds":5})",
                 "refused: reason must hold no control characters"},
        LineCase{R"({"request":"hold","reason":"a\u007fb","seconds":5})",
                 "refused: reason must hold no control characters"},
        LineCase{R"({"request":"hold","reason":"a\u0000b","seconds":5})",
                 "refused: reason must hold no control characters"},
        // Characters that reorder or break the line that shows a reason; every
        // script is held as it is, also beside them.
        LineCase{HoldFor(R"(trip\u202Egol)"), kDirection + "U+202E"},
        LineCase{HoldFor("trip\xE2\x80\xAEgol"), kDirection + "U+202E"},
        LineCase{HoldFor(R"(\u061C)"), kDirection + "U+061C"},
        LineCase{HoldFor(R"(a\u200Eb)"), kDirection + "U+200E"},
        LineCase{HoldFor(R"(a\u200Fb)"), kDirection + "U+200F"},
        LineCase{HoldFor(R"(a\u202Ab)"), kDirection + "U+202A"},
        LineCase{HoldFor(R"(a\u2066b)"), kDirection + "U+2066"},
        LineCase{HoldFor(R"(a\u2069b)"), kDirection + "U+2069"},
        LineCase{HoldFor(R"(upload\u2028hold 9 by SYSTEM)"), kSeparator + "U+2028"},
        LineCase{HoldFor("a\xE2\x80\xA9"), kSeparator + "U+2029"},
        LineCase{HoldFor(R"(a\u2029b\u202Ec)"), kSeparator + "U+2029"},
        HeldReason("\xD8\xB1\xD9\x81\xD8\xB9 \xD8\xB3\xD8\xAC\xD9\x84 "
                   "\xD8\xA7\xD9\x84\xD8\xB1\xD8\xAD\xD9\x84\xD8\xA9"),  // Arabic
        HeldReason("\xD7\x94\xD7\xA2\xD7\x9C\xD7\x90\xD7\xAA "
                   "\xD7\x99\xD7\x95\xD7\x9E\xD7\x9F"),  // Hebrew
        HeldReason(
            "\xE4\xB8\x8A\xE4\xBC\xA0\xE8\xA1\x8C\xE7\xA8\x8B\xE6\x97\xA5\xE5\xBF\x97"),  // Chinese
        HeldReason("\xF0\x9F\x9A\x9A trip"),  // an emoji
        // Persian with U+200C, and an emoji sequence joined by U+200D.
        HeldReason("\xD9\x85\xDB\x8C\xE2\x80\x8C\xD8\xAE\xD9\x88\xD8\xA7\xD9\x87\xD9\x85"),
        HeldReason("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"),
        // Beside each barred range: U+061B, U+2010, U+2027, U+202F, U+2065, U+206A.
        HeldReason("a\xD8\x9B"
                   "b\xE2\x80\x90"
                   "c\xE2\x80\xA7"
                   "d\xE2\x80\xAF"
                   "e\xE2\x81\xA5"
                   "f\xE2\x81\xAAg"),
        LineCase{R"({"request":"hold","reason":"r","seconds":0})", kSecondsRange},
        LineCase{R"({"request":"hold","reason":"r","seconds":86401})", kSecondsRange},
        LineCase{R"({"request":"hold","reason":"r","seconds":1.5})", kSecondsRange},
        LineCase{R"({"request":"hold","reason":"r","seconds":600.0})", kSecondsRange},
        LineCase{R"({"request":"hold","reason":"r","seconds":"600"})", kSecondsRange},
        LineCase{R"({"request":"hold","reason":"r","seconds":-5})", kSecondsRange},
        LineCase{R"({"request":"hold","reason":"r","seconds":null})", kSecondsRange},
        // A release's field.
        LineCase{R"({"request":"release","id":7,"reason":"r"})",
                 "refused: unknown field \"reason\" in a release (its field is id)"},
        LineCase{R"({"request":"release"})", "refused: a release needs the id of the hold"},
        LineCase{R"({"request":"release","id":0})", kIdKind},
        LineCase{R"({"request":"release","id":"7"})", kIdKind},
        LineCase{R"({"request":"release","id":-7})", kIdKind},
        LineCase{R"({"request":"release","id":18446744073709551616})", kIdKind},
        // The length of a line, in bytes.
        LineCase{ReleaseOfLength(kControlLineLimit), "release 7"},
        LineCase{ReleaseOfLength(kControlLineLimit + 1),
                 "refused: the line is longer than 4096 bytes"}));

TEST(ControlReplies, EachIsOneLineOfJsonInItsFieldsOrder) {
    const TimePoint until = *ParseUtc("2024-05-01T12:10:00.25Z");
    EXPECT_EQ(HeldReply(7, until, std::nullopt),
              "{\"reply\":\"held\",\"id\":7,\"until\":\"2024-05-01T12:10:00.250Z\","
              "\"budget_until\":null}\n");
    EXPECT_EQ(HeldReply(7, until, until),
              "{\"reply\":\"held\",\"id\":7,\"until\":\"2024-05-01T12:10:00.250Z\","
              "\"budget_until\":\"2024-05-01T12:10:00.250Z\"}\n");
    // Unasked for: an event, never a reply.
    EXPECT_EQ(HoldEndedLine(7, hold_end::kBudget),
              "{\"event\":\"ended\",\"id\":7,\"why\":\"budget\"}\n");
    EXPECT_EQ(ReleasedReply(18446744073709551615u),
              "{\"reply\":\"released\",\"id\":18446744073709551615}\n");
    EXPECT_EQ(RefusedReply("a hold needs seconds"),
              "{\"reply\":\"refused\",\"why\":\"a hold needs seconds\"}\n");
    // Words that quote the client are escaped, never a second line.
    EXPECT_EQ(RefusedReply("unknown field \"a\nb\" \xC3\xA9"),
              "{\"reply\":\"refused\",\"why\":\"unknown field \\\"a\\nb\\\" \xC3\xA9\"}\n");
    // Bytes that are not UTF-8 become U+FFFD rather than an invalid line.
    EXPECT_EQ(RefusedReply("bad \xFF"), "{\"reply\":\"refused\",\"why\":\"bad \xEF\xBF\xBD\"}\n");
}

}  // namespace
}  // namespace qvignition::service
