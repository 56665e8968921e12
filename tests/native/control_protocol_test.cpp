// The control pipe's lines: each request line read to a hold, a release or a
// refusal in words, and the reply lines' exact text.
#include "tools/contract/control_protocol.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace qvignition::service {
namespace {

// What a line was read to, as one text that a table can hold.
std::string Outcome(const ControlRequest& request) {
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
    const std::string release = R"({"request":"release","id":7})";
    return release + std::string(bytes - release.size(), ' ');
}

struct LineCase {
    std::string line;
    std::string outcome;
};

// A case by its line: printable ASCII as it is, other bytes as \xNN, a long
// line shortened.
void PrintTo(const LineCase& lineCase, std::ostream* out) {
    constexpr size_t kShown = 72;
    if (lineCase.line.empty()) *out << "(empty)";
    static const char kDigits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < lineCase.line.size() && i < kShown; ++i) {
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
        LineCase{R"({"request":"release","id":7} {})", "refused: the line is not valid JSON"},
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
    EXPECT_EQ(HeldReply(7, until),
              "{\"reply\":\"held\",\"id\":7,\"until\":\"2024-05-01T12:10:00.250Z\"}\n");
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
