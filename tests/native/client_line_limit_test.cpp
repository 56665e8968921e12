// Lines caused by clients, limited per user and kind to 10 a minute, with one
// line for what each minute left out.
#include "tools/service/client_line_limit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvignition::service {
namespace {

using std::chrono::milliseconds;

const TimePoint kStart = *ParseUtc("2024-05-01T12:00:01Z");

struct Line {
    int64_t atMs;
    const char* user;
    const char* kind;
};

// `count` lines of `user` and `kind`, one every `everyMs` from `fromMs`.
std::vector<Line> Lines(int count, int64_t fromMs, int64_t everyMs, const char* user = "anna",
                        const char* kind = "hold made") {
    std::vector<Line> lines;
    for (int index = 0; index < count; ++index)
        lines.push_back({fromMs + index * everyMs, user, kind});
    return lines;
}

std::vector<Line> Joined(std::vector<std::vector<Line>> parts) {
    std::vector<Line> lines;
    for (const auto& part : parts) lines.insert(lines.end(), part.begin(), part.end());
    return lines;
}

// "anna/hold made from 0 s: 3" for each minute told.
std::string Told(const std::vector<ClientLineLimit::LeftOut>& over) {
    std::string text;
    for (const auto& leftOut : over) {
        text += leftOut.user + "/" + leftOut.kind + " from " +
                std::to_string((leftOut.from - kStart) / milliseconds(1000)) +
                " s: " + std::to_string(leftOut.count) + ";";
    }
    return text;
}

TEST(ClientLineLimit, WritesTenAMinuteOfAKindPerUserAndTellsTheRest) {
    const struct {
        const char* what;
        std::vector<Line> lines;
        int admitted;
        const char* toldBeforeTheMinuteEnds;
        int64_t overAtMs;  // Over() asked then
        const char* told;
    } cases[] = {
        {"ten in a minute: all written", Lines(10, 0, 100), 10, "", 60000, ""},
        {"thirteen in a minute: three told after it", Lines(13, 0, 100), 10, "", 60000,
         "anna/hold made from 0 s: 3;"},
        {"eleven spread over more than a minute: all written", Lines(11, 0, 6000), 11, "", 120000,
         ""},
        {"two users apart", Joined({Lines(12, 0, 100, "anna"), Lines(10, 0, 100, "ben")}), 20, "",
         60000, "anna/hold made from 0 s: 2;"},
        {"two kinds apart",
         Joined({Lines(11, 0, 100, "anna", "hold made"), Lines(12, 0, 100, "anna", "hold ended")}),
         20, "", 60000, "anna/hold ended from 0 s: 2;anna/hold made from 0 s: 1;"},
        {"a line after the minute starts the next and the last is told at once",
         Joined({Lines(14, 0, 100), Lines(1, 61000, 0)}), 11, "anna/hold made from 0 s: 4;", 121000,
         ""},
        {"each minute told on its own, oldest first",
         Joined({Lines(12, 0, 100), Lines(15, 60000, 100)}), 20, "anna/hold made from 0 s: 2;",
         120000, "anna/hold made from 60 s: 5;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClientLineLimit limit;
        int admitted = 0;
        for (const Line& line : c.lines) {
            admitted += limit.Admit(kStart + milliseconds(line.atMs), line.user, line.kind);
        }
        EXPECT_EQ(admitted, c.admitted);
        const int64_t lastMs = c.lines.back().atMs;
        EXPECT_EQ(Told(limit.Over(kStart + milliseconds(lastMs))), c.toldBeforeTheMinuteEnds);
        EXPECT_EQ(Told(limit.Over(kStart + milliseconds(c.overAtMs))), c.told);
        EXPECT_EQ(Told(limit.Over(kStart + milliseconds(c.overAtMs + 600000))), "") << "told twice";
    }
}

TEST(ClientLineLimit, SaysWhatWasLeftOut) {
    EXPECT_EQ(LeftOutText({"VAN-017\\anna", "hold made", kStart, 37}),
              "37 more lines \"hold made\" caused by VAN-017\\anna in the minute from "
              "2024-05-01T12:00:01.000Z were not written: each user's lines of one kind are "
              "written at most 10 a minute");
    EXPECT_EQ(LeftOutText({"", "refused", kStart, 1}),
              "1 more line \"refused\" caused by an unknown user in the minute from "
              "2024-05-01T12:00:01.000Z was not written: each user's lines of one kind are "
              "written at most 10 a minute");
}

}  // namespace
}  // namespace qvignition::service
