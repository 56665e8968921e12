// What `service hold` sends and reads, against the service's own reader and
// writers of the control pipe's lines. How Windows splits the command line it
// runs is seen under Wine, in service_cli_hold_wine_test.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "tools/cli/hold_request.h"
#include "tools/contract/control_protocol.h"

namespace qvignition::cli {
namespace {

using service::ParseControlRequest;

// The reasons hold what a line format can easily spoil: spaces, quotes, a backslash at the very
// end, and characters of two and three bytes. Each must come back byte for byte.
TEST(HoldRequestTest, TheServiceReadsBackWhatIsSent) {
    for (const std::string reason : {"uploading the trip log", "say \"hi\" \\ to C:\\logs\\",
                                     "Fahrtenbuch \xC3\xBC"
                                     "bertragen \xE2\x82\xAC"}) {
        const service::ControlRequest request = ParseControlRequest(HoldRequestLine(reason, 600));
        // Asserted first, since std::get throws when the variant holds another alternative.
        ASSERT_TRUE(std::holds_alternative<service::HoldAsked>(request)) << reason;
        EXPECT_EQ(std::get<service::HoldAsked>(request).reason, reason);
        EXPECT_EQ(std::get<service::HoldAsked>(request).seconds, 600);
    }
    const service::ControlRequest release = ParseControlRequest(ReleaseRequestLine(7));
    ASSERT_TRUE(std::holds_alternative<service::ReleaseAsked>(release));
    EXPECT_EQ(std::get<service::ReleaseAsked>(release).id, 7u);
}

// Each reason is one the service takes as it is.
TEST(HoldRequestTest, AReasonFromACommandLineHasNoControlCharactersAndIsCutAtTheLimit) {
    // The limit counts characters: 250 of these are 750 bytes, and the cut must leave 200 of them,
    // 600 bytes. A cut at 200 bytes would leave 66 characters and two bytes of a broken one.
    const std::string euro = "\xE2\x82\xAC";  // three bytes, one character
    std::string euros;
    for (int count = 0; count < 250; ++count) euros += euro;
    // Each unwanted character becomes one space, however many bytes it had. U+0085 and U+00A0 both
    // begin with the byte C2, so whole characters must be judged, not bytes. Some literals are
    // split because a hex escape would swallow a following b, c or d as a further digit. In the
    // last row 199 x and the four-byte character make 200, so only the y goes.
    const struct {
        const char* what;
        std::string text;
        std::string reason;
    } cases[] = {
        {"as it is", "backup.exe --all", "backup.exe --all"},
        {"C0 and DEL",
         "a\tb\nc\x7F"
         "d",
         "a b c d"},
        {"C1 (U+0085), beside U+00A0 that stays",
         "a\xC2\x85"
         "b\xC2\xA0"
         "c",
         "a b\xC2\xA0"
         "c"},
        {"U+202E, U+2028 and U+061C, beside Hebrew that stays",
         "a\xE2\x80\xAE"
         "b\xE2\x80\xA8"
         "c\xD8\x9C"
         "d \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",
         "a b c d \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},
        {"the longest", std::string(200, 'x'), std::string(200, 'x')},
        {"one character more", std::string(201, 'x'), std::string(200, 'x')},
        {"cut between characters, not bytes", euros, euros.substr(0, 200 * euro.size())},
        {"a four-byte character last",
         std::string(199, 'x') + "\xF0\x9F\x9A\x97"
                                 "y",
         std::string(199, 'x') + "\xF0\x9F\x9A\x97"},
    };
    for (const auto& [what, text, reason] : cases) {
        SCOPED_TRACE(what);
        EXPECT_EQ(ReasonFrom(text), reason);
        // The expected reason itself is sent, which shows that the service accepts it at its full
        // length too.
        const service::ControlRequest request = ParseControlRequest(HoldRequestLine(reason, 1));
        ASSERT_TRUE(std::holds_alternative<service::HoldAsked>(request))
            << std::get<service::RequestRefused>(request).why;
    }
}

TEST(ControlReplyTest, RepliesAreReadAsTheServiceWritesThem) {
    // The milliseconds are there on purpose: a writer or reader that dropped them would fail the
    // comparison with until.
    const service::TimePoint until = *service::ParseUtc("2026-12-24T01:50:38.651Z");
    // Cuts exactly one character, so it fits only lines whose end is a single one.
    auto reply = [](const std::string& line) {
        // Without its end, as a client reads a line.
        return service::ParseControlReply(line.substr(0, line.size() - 1));
    };
    // Five minutes before until, so that a reader mixing up the two times is noticed.
    const service::TimePoint budgetEnd = until - std::chrono::minutes(5);
    // Once with a budget's end and once without, as the reader must tell a missing time from a
    // given one.
    for (const std::optional<service::TimePoint> budgetUntil :
         {std::optional(budgetEnd), std::optional<service::TimePoint>()}) {
        const service::ControlReply held = reply(service::HeldReply(7, until, budgetUntil));
        ASSERT_TRUE(std::holds_alternative<service::ReplyHeld>(held));
        EXPECT_EQ(std::get<service::ReplyHeld>(held).id, 7u);
        EXPECT_EQ(std::get<service::ReplyHeld>(held).until, until);
        EXPECT_EQ(std::get<service::ReplyHeld>(held).budgetUntil, budgetUntil);
    }
    // A service before budget_until: none is told.
    const service::ControlReply older =
        service::ParseControlReply(R"({"reply":"held","id":7,"until":"2026-12-24T01:50:38.651Z"})");
    ASSERT_TRUE(std::holds_alternative<service::ReplyHeld>(older));
    EXPECT_EQ(std::get<service::ReplyHeld>(older).budgetUntil, std::nullopt);
    // The end of a hold comes as an event, not as an answer to a request, so it has an alternative
    // of its own in the variant and carries the id of its hold.
    for (const char* why : {service::hold_end::kBudget, service::hold_end::kExpired,
                            service::hold_end::kDisconnected}) {
        const service::ControlReply ended = reply(service::HoldEndedLine(7, why));
        ASSERT_TRUE(std::holds_alternative<service::HoldEndedUnasked>(ended)) << why;
        EXPECT_EQ(std::get<service::HoldEndedUnasked>(ended).id, 7u);
        EXPECT_EQ(std::get<service::HoldEndedUnasked>(ended).why, why);
    }
    const service::ControlReply released = reply(service::ReleasedReply(7));
    ASSERT_TRUE(std::holds_alternative<service::ReplyReleased>(released));
    EXPECT_EQ(std::get<service::ReplyReleased>(released).id, 7u);
    const service::ControlReply refused = reply(service::RefusedReply("the action is under way"));
    ASSERT_TRUE(std::holds_alternative<service::ReplyRefused>(refused));
    EXPECT_EQ(std::get<service::ReplyRefused>(refused).why, "the action is under way");
}

TEST(ControlReplyTest, AnythingElseIsUnreadable) {
    // Many lines are one step from a readable one: a field left out, a negative id, an id in
    // quotes, a time that is none, a number where a text belongs. One wrong field must spoil the
    // whole line and not be filled with a default.
    for (const char* line :
         {"", "held", "[\"held\"]", "{}", "{\"reply\":\"held\",\"id\":7}",
          "{\"reply\":\"held\",\"id\":-7,\"until\":\"2026-12-24T01:50:38.651Z\"}",
          "{\"reply\":\"held\",\"id\":\"7\",\"until\":\"2026-12-24T01:50:38.651Z\"}",
          "{\"reply\":\"held\",\"id\":7,\"until\":\"tomorrow\"}", "{\"reply\":\"released\"}",
          "{\"reply\":\"refused\"}", "{\"reply\":\"refused\",\"why\":5}",
          "{\"reply\":\"granted\",\"id\":7}", "{\"reply\":7}",
          // An event that is no hold's end, or one that is a reply too.
          "{\"event\":\"ended\",\"id\":7}", "{\"event\":\"ended\",\"why\":\"budget\"}",
          "{\"event\":\"hello\",\"id\":7,\"why\":\"budget\"}",
          "{\"event\":\"ended\",\"reply\":\"held\",\"id\":7,\"why\":\"budget\"}"}) {
        // Unreadable is a value to be returned: an exception out of the reader would fail this
        // test as well.
        EXPECT_TRUE(
            std::holds_alternative<service::ReplyUnreadable>(service::ParseControlReply(line)))
            << line;
    }
}

}  // namespace
}  // namespace qvignition::cli
