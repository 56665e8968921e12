// An event line as the clients read it: every line the service writes, and
// lines it never writes, whose members of another type count as missing
// instead of ending the client.
#include "tools/contract/event_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tools/contract/service_events.h"

namespace qvignition::service {
namespace {

const TimePoint kStart = *ParseUtc("2024-05-01T12:00:00Z");
const EventReader kAdministrator{true, ""};

// A line the service writes, without its "\n" as a client reads it.
std::string Unended(const std::string& line) {
    return line.substr(0, line.size() - 1);
}

// What a client reads of a line, as one text: the event, then each of the
// members that the clients act on that it has with its type.
std::string Read(const std::string& line) {
    const EventAsRead event = ParseEventLine(line);
    std::string read = event.event.empty() ? "no event" : "event " + event.event;
    for (const char* key : {"phase", "budget_until", "until", "why"}) {
        if (const std::optional<std::string> text = event.Text(key))
            read += " " + (key + (": " + *text));
    }
    if (const std::optional<uint64_t> id = event.Count("id")) read += " id: " + std::to_string(*id);
    if (event.Moment("until")) read += " (a moment)";
    return read;
}

TEST(EventLineAsRead, ReadsWhatTheClientsActOn) {
    const struct {
        std::string line;
        std::string read;
    } cases[] = {
        {Unended(ReleasedLine(HoldView{7, "upload", "", kStart}, "expired", 0, kAdministrator)),
         "event released why: expired id: 7"},
        {Unended(HeldLine({HoldView{7, "upload", "", kStart}}, kStart, kAdministrator)),
         "event held until: 2024-05-01T12:00:00.000Z (a moment)"},
        {Unended(CancelledLine(kStart)), "event cancelled"},
        {R"({"event":"hello","phase":"waiting for holds","budget_until":null})",
         "event hello phase: waiting for holds"},
        {R"({"event":"held","until":"soon"})", "event held until: soon"},
        // Members of another type than the service writes count as missing.
        {R"({"event":"released","id":"7","why":7})", "event released"},
        {R"({"event":"released","id":-7})", "event released"},
        {R"({"event":"released","id":7.0})", "event released"},
        {R"({"event":"hello","phase":["idle"],"budget_until":{}})", "event hello"},
        // Lines that name no event.
        {R"({"event":5,"id":7})", "no event"},
        {R"({"event":"","id":7})", "no event"},
        {R"({"id":7})", "no event"},
        {R"(["event","hello"])", "no event"},
        {R"("hello")", "no event"},
        {"", "no event"},
        {R"({"event":"hello")", "no event"},
        {std::string(R"({"event":"hello"})") + '\0', "no event"},
        {R"({"event":"hello"} {"event":"held"})", "no event"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Read(c.line), c.read) << c.line;
    }
}

}  // namespace
}  // namespace qvignition::service
