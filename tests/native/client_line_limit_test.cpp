// Lines caused by clients, limited per user and kind to 10 a minute, with one
// line for what each minute left out; the engine's own lines pass untouched.
#include "tools/service/client_line_limit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/native/engine_timeline.h"

namespace qvignition::service {
namespace {

using std::chrono::milliseconds;

// One second past the full minute on purpose of the expected texts: a limit's minute runs from the
// first line of its user and kind, here 12:00:01, and not from the clock's own minute.
const TimePoint kStart = *ParseUtc("2024-05-01T12:00:01Z");

// One line offered to the limit. The time is in milliseconds from kStart and may be negative,
// which stands for a clock gone back.
struct Line {
    int64_t atMs;
    const char* user;
    LogKind kind;
};

// `count` lines of `user` and `kind`, one every `everyMs` from `fromMs`.
std::vector<Line> Lines(int count, int64_t fromMs, int64_t everyMs, const char* user = "anna",
                        LogKind kind = LogKind::HoldMade) {
    std::vector<Line> lines;
    for (int index = 0; index < count; ++index)
        lines.push_back({fromMs + index * everyMs, user, kind});
    return lines;
}

// Puts the parts one after another without sorting by time. With two users the second part starts
// again at 0 after the first has reached 1100 ms, which must not end the first user's minute.
std::vector<Line> Joined(std::vector<std::vector<Line>> parts) {
    std::vector<Line> lines;
    for (const auto& part : parts) lines.insert(lines.end(), part.begin(), part.end());
    return lines;
}

// "anna/hold made from 0 s: 3" for each minute told.
std::string Told(const std::vector<ClientLineLimit::LeftOut>& over) {
    // Stays empty when nothing was left out, so a case expects "" for that. The start is divided
    // down to whole seconds from kStart, and the entries keep the order in which the limit gave
    // them.
    std::string text;
    for (const auto& leftOut : over) {
        text += leftOut.user + "/" + ClientLineKindName(leftOut.kind) + " from " +
                std::to_string((leftOut.from - kStart) / milliseconds(1000)) +
                " s: " + std::to_string(leftOut.count) + ";";
    }
    return text;
}

// Each case feeds its lines to one limit and then asks three times what was left out. Fourteen
// lines from 0 to 1300 ms and one at 61000 give 10 + 1 admitted; that last line closes the first
// minute, so its 4 are told at once, and the second minute has nothing to tell.
TEST(ClientLineLimit, WritesTenAMinuteOfAKindPerUserAndTellsTheRest) {
    const struct {
        const char* what;
        std::vector<Line> lines;
        int admitted;
        const char* toldBeforeTheMinuteEnds;
        // Usually 60000 ms after the start of the last minute, the first moment at which that
        // minute is over. For the clock gone back to -3600000 that is -3540000.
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
         Joined({Lines(11, 0, 100, "anna", LogKind::HoldMade),
                 Lines(12, 0, 100, "anna", LogKind::HoldEnded)}),
         20, "", 60000, "anna/hold made from 0 s: 1;anna/hold ended from 0 s: 2;"},
        {"a line after the minute starts the next and the last is told at once",
         Joined({Lines(14, 0, 100), Lines(1, 61000, 0)}), 11, "anna/hold made from 0 s: 4;", 121000,
         ""},
        {"a clock gone back ends the minute, which is told at once",
         Joined({Lines(12, 0, 100), Lines(1, -3600000, 0)}), 11, "anna/hold made from 0 s: 2;",
         -3540000, ""},
        {"each minute told on its own, oldest first",
         Joined({Lines(12, 0, 100), Lines(15, 60000, 100)}), 20, "anna/hold made from 0 s: 2;",
         120000, "anna/hold made from 60 s: 5;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClientLineLimit limit;
        int admitted = 0;
        for (const Line& line : c.lines) {
            // Adds 1 for a line that may be written and 0 for one left out.
            admitted += limit.Admit(kStart + milliseconds(line.atMs), line.user, line.kind);
        }
        EXPECT_EQ(admitted, c.admitted);
        // Asked at the time of the last line, Over tells just the minutes that have ended by then.
        // With 12 lines from 0 and 15 from 60000 the last is at 61400: the 2 of the first minute
        // are told here, and the 5 of the second wait until 120000.
        const int64_t lastMs = c.lines.back().atMs;
        EXPECT_EQ(Told(limit.Over(kStart + milliseconds(lastMs))), c.toldBeforeTheMinuteEnds);
        EXPECT_EQ(Told(limit.Over(kStart + milliseconds(c.overAtMs))), c.told);
        // Ten minutes later there must be nothing more, since telling a minute also uses it up.
        EXPECT_EQ(Told(limit.Over(kStart + milliseconds(c.overAtMs + 600000))), "") << "told twice";
    }
}

TEST(ClientLineLimit, SaysWhatWasLeftOut) {
    // The backslash in the user's name stays single in the text. A count of 37 takes "lines" and
    // "were", while the count of 1 below takes "line" and "was".
    EXPECT_EQ(LeftOutText({"VAN-017\\anna", LogKind::HoldMade, kStart, 37}),
              "37 more lines \"hold made\" caused by VAN-017\\anna in the minute from "
              "2024-05-01T12:00:01.000Z were not written: each user's lines of one kind are "
              "written at most 10 a minute");
    // An empty user is still told, in the words "an unknown user", so that the count is not lost.
    EXPECT_EQ(LeftOutText({"", LogKind::PostponeAsked, kStart, 1}),
              "1 more line \"postpone asked\" caused by an unknown user in the minute from "
              "2024-05-01T12:00:01.000Z was not written: each user's lines of one kind are "
              "written at most 10 a minute");
}

// --- The filter between the engine and the log ---

// "info 111 text", "log text", with " | field" for each field; "pipe" for a pipe line.
std::string Described(const EngineStep& step) {
    // Null when the step holds something other than a log line; in these tests that is a pipe
    // line.
    const auto* line = std::get_if<LogLine>(&step);
    if (!line) return "pipe";
    // A line of kind None has no event number to show and goes to the log alone, so it starts with
    // "log". The others start with the number of their kind, such as 111 for a hold made.
    std::string text = line->kind == LogKind::None
                           ? "log "
                           : "info " + std::to_string(EventIdOf(line->kind)) + " ";
    text += line->text;
    for (const std::string& field : line->fields) text += " | " + field;
    return text;
}

// A line `text` of `kind`, caused by `user` unless it is null.
LogLine Caused(const std::string& text, LogKind kind, const char* user) {
    LogLine line{text, kind};
    // Null leaves causedBy unset, which marks a line of the engine's own that is not limited. An
    // empty string does set it: that line counts against the limit as one of an unknown user.
    if (user) line.causedBy = user;
    return line;
}

// Each case runs its passes through one filter and compares everything that comes out, in order.
// Pipe lines have to come through even when the log line beside them is left out, and a told line
// must appear in exactly one pass.
TEST(ClientLineFilter, LeavesOutAClientsLinesBeyondTheLimitAndTellsEachMinuteOnce) {
    // One call of the filter: what goes in, and the described steps that must come out.
    struct Pass {
        int64_t atMs;  // -1: Rest()
        std::vector<EngineStep> steps;
        std::vector<std::string> passed;
    };
    // `count` passes of a line of `kind` caused by `user`, 100 ms apart from
    // `fromMs`, each with a pipe line; those beyond `written` lose their line.
    const auto caused = [](int count, int64_t fromMs, const char* user, int written,
                           LogKind kind = LogKind::HoldMade) {
        std::vector<Pass> passes;
        // For 12 passes with `written` at 10, "hold 1" to "hold 10" come out with their pipe line,
        // and the passes of "hold 11" and "hold 12" expect "pipe" alone.
        for (int index = 0; index < count; ++index) {
            const std::string text = "hold " + std::to_string(index + 1);
            std::vector<std::string> passed;
            if (index < written) passed.push_back(Described(Caused(text, kind, user)));
            passed.push_back("pipe");
            passes.push_back({fromMs + index * 100,
                              {Caused(text, kind, user), PipeLine{"hello\n", std::nullopt}},
                              passed});
        }
        return passes;
    };
    // Takes `first` by value so that it can be extended and returned. The order matters, as the
    // filter sees the passes in the order of the list.
    const auto then = [](std::vector<Pass> first, const std::vector<Pass>& more) {
        first.insert(first.end(), more.begin(), more.end());
        return first;
    };
    // Shared by two cases, because the text is the same whether the minute ended by itself or was
    // cut short by the stop. The fields after it repeat the count, the user, the event number of
    // the lines left out and the start of their minute.
    const std::string twoMore =
        "2 more lines \"hold made\" caused by PC\\anna in the minute from "
        "2024-05-01T12:00:01.000Z were not written: each user's lines of one kind are written "
        "at most 10 a minute";
    const struct {
        const char* what;
        std::vector<Pass> passes;
    } cases[] = {
        {"twelve holds of one user: ten written, two told at the first pass after the minute",
         then(caused(12, 0, "PC\\anna", 10),
              {{60000,
                {},
                {"info 118 " + twoMore + " | 2 | PC\\anna | 111 | 2024-05-01T12:00:01.000Z"}},
               {120000, {}, {}}})},
        {"the told line comes before the steps of its pass",
         then(caused(11, 0, "PC\\anna", 10),
              {{61000,
                {Caused("vehicle off", LogKind::CountdownStarted, nullptr)},
                {"info 118 1 more line \"hold made\" caused by PC\\anna in the minute from "
                 "2024-05-01T12:00:01.000Z was not written: each user's lines of one kind are "
                 "written at most 10 a minute | 1 | PC\\anna | 111 | 2024-05-01T12:00:01.000Z",
                 "info 106 vehicle off"}}})},
        {"another user has lines of its own",
         then(caused(10, 0, "PC\\anna", 10), caused(3, 1000, "PC\\ben", 3))},
        {"the engine's own lines and refusals are never left out",
         then(caused(10, 0, "PC\\anna", 10),
              {{2000,
                {Caused("the hold's budget ran out", LogKind::HoldBudgetRunOut, nullptr),
                 Caused("refused: the log file", LogKind::UnsafeAccess, nullptr),
                 Caused("action", LogKind::Action, nullptr),
                 Caused("a line", LogKind::None, nullptr)},
                {"info 209 the hold's budget ran out", "info 303 refused: the log file",
                 "info 109 action", "log a line"}}})},
        {"a client's lines of the log alone are told in the log alone",
         then(caused(11, 0, "", 10, LogKind::None),
              {{-1,
                {},
                {"log 1 more line \"other\" caused by an unknown user in the minute from "
                 "2024-05-01T12:00:01.000Z was not written: each user's lines of one kind are "
                 "written at most 10 a minute"}}})},
        {"the rest at the stop tells the minute not yet over",
         then(caused(12, 0, "PC\\anna", 10),
              {{-1,
                {},
                {"info 118 " + twoMore + " | 2 | PC\\anna | 111 | 2024-05-01T12:00:01.000Z"}}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new filter for each case, so no counts or untold minutes carry over from the one
        // before.
        ClientLineFilter filter;
        for (size_t at = 0; at < c.passes.size(); ++at) {
            const Pass& pass = c.passes[at];
            // A negative time asks for the rest, which takes neither a time nor steps: it tells
            // the open minutes without waiting for their end. Pass gets a copy of the steps, since
            // the table is const.
            const EngineSteps passed = pass.atMs < 0 ? filter.Rest()
                                                     : filter.Pass(kStart + milliseconds(pass.atMs),
                                                                   EngineSteps(pass.steps));
            std::vector<std::string> described;
            for (const EngineStep& step : passed) described.push_back(Described(step));
            EXPECT_EQ(described, pass.passed) << "pass " << at;
        }
    }
}

// The engine names the client of each line a client caused, and no one for its own.
TEST(ClientLineFilter, TheEngineNamesTheUserOfEachLineAClientCaused) {
    using namespace timeline;
    // The short limits bring an expired hold, the warning, a postponement and a budget run out
    // into a timeline of 26 s.
    ServiceConfig config = Config(5);
    config.maxHoldSeconds = 20;
    config.warnSeconds = 3;
    config.postponeMinutes = 1;
    // One engine runs through all rows, so their order counts: the hold of 1 s made in the first
    // row is the one that expires at the poll in the second, and the holds are numbered on from
    // there.
    EngineRun run(config, "");
    const struct {
        double t;
        const char* input;
        const char* causedBy;  // of every log line of the kind, null for none
        LogKind kind;
    } rows[] = {
        {0, "hold@1 1 upload", "PC\\user1", LogKind::HoldMade},
        {1, "poll 0", "PC\\user1", LogKind::HoldEnded},  // expired
        {1, "hold@2 600 upload", "PC\\user2", LogKind::HoldMade},
        {1, "release@2 2", "PC\\user2", LogKind::HoldEnded},
        {1, "hold@3 600 upload", "PC\\user3", LogKind::HoldMade},
        {1, "close@3", "PC\\user3", LogKind::HoldEnded},
        {3, "poll 0", nullptr, LogKind::WarningShown},
        {3, "answer yes", "PC\\driver", LogKind::PostponeAsked},
        // The postponement lasts no longer than the budget: this one outlives it.
        {5, "hold@4 600 upload", "PC\\user4", LogKind::HoldMade},
        {6, "poll 0", nullptr, LogKind::ActionWaitsForHolds},
        {26, "poll 0", nullptr, LogKind::HoldBudgetRunOut},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        // What Do returns serves only the failure message below; the check itself reads the steps
        // that this input caused.
        const std::vector<std::string> asked = run.Do(row.t, row.input);
        int seen = 0;
        for (const EngineStep& step : run.steps()) {
            const auto* line = std::get_if<LogLine>(&step);
            if (!line) continue;
            if (line->kind == row.kind) {
                ++seen;
                // Compared as optionals, so a line that should name no one must have causedBy
                // unset. An empty name would not do.
                EXPECT_EQ(line->causedBy,
                          row.causedBy ? std::optional<std::string>(row.causedBy) : std::nullopt)
                    << line->text;
            } else if (line->kind != LogKind::HoldMade && line->kind != LogKind::HoldEnded &&
                       line->kind != LogKind::PostponeAsked) {
                EXPECT_EQ(line->causedBy, std::nullopt) << line->text;
            }
        }
        // Without this a row would pass when its input brought no line of the kind at all.
        EXPECT_GT(seen, 0) << "no line of the kind: " << ::testing::PrintToString(asked);
    }
}

// The lines of the limits on connections name the user whose connections met them.
TEST(ClientLineFilter, TheLinesOfTheConnectionLimitsNameTheirUser) {
    using namespace timeline;
    EngineRun run(Config(300), "");
    run.Do(0, "poll 1");
    // Picks the lines by the user's name in their text and not by causedBy, so that a line with
    // causedBy missing is still found and fails the check. It sees the steps of the latest Do
    // only.
    const auto linesOf = [&](const std::string& user) {
        std::vector<LogLine> lines;
        for (const EngineStep& step : run.steps()) {
            const auto* line = std::get_if<LogLine>(&step);
            if (line && line->text.find(user) != std::string::npos) lines.push_back(*line);
        }
        return lines;
    };
    // Eight connections of one user are let in without a word and the ninth meets the limit. After
    // the loop the steps are those of the ninth, so they have to be read before the next Do.
    for (int connection = 1; connection <= 9; ++connection) {
        run.Do(0, "connect@" + std::to_string(connection) + " PC\\anna");
    }
    const std::vector<LogLine> atMost = linesOf("PC\\anna");
    // Has to stop the test when it fails, as the next line reads the first element.
    ASSERT_EQ(atMost.size(), 1u) << "the ninth connection of one user is told once";
    EXPECT_EQ(atMost[0].causedBy, std::optional<std::string>("PC\\anna")) << atMost[0].text;

    run.Do(0, "connect@20 PC\\ben");
    // Ben's connection has sent nothing for 61 s by now, which is long enough to be closed as
    // idle. Searching for his name keeps lines about anna's connections out of the count.
    run.Do(61, "poll 1");
    const std::vector<LogLine> idle = linesOf("PC\\ben");
    ASSERT_EQ(idle.size(), 1u) << "an idle connection's close is told";
    EXPECT_EQ(idle[0].causedBy, std::optional<std::string>("PC\\ben")) << idle[0].text;
}

// One user's flood of holds through the engine: ten lines of each kind a
// minute, then one line each for the rest.
TEST(ClientLineFilter, AFloodOfHoldsFromOneUserLeavesTenOfEachKindAMinute) {
    using namespace timeline;
    // The engine and the filter run side by side as they would in use: 25 holds made and released
    // within 12 s, of which each kind may write 10 lines. The other 15 of each are told after the
    // minute.
    EngineRun run(Config(300), "");
    ClientLineFilter filter;
    std::vector<std::string> lines;
    // Must be called after each Do, before the next one replaces the steps. Seconds become whole
    // milliseconds, which is exact for the half seconds used here. Pipe lines are dropped, so
    // `lines` holds what the log would get.
    const auto pass = [&](double t) {
        for (const EngineStep& step :
             filter.Pass(kStart + milliseconds(static_cast<int64_t>(t * 1000)), run.steps())) {
            if (std::holds_alternative<LogLine>(step)) lines.push_back(Described(step));
        }
    };
    run.Do(0, "poll 1");
    pass(0);
    // The cycles run from 1 s to 13 s, all inside the minute that the first hold opens at 1 s,
    // which is 12:00:02. Each hold is released at the time it was made, so no two are open
    // together, and the ids count up from 1.
    for (int cycle = 0; cycle < 25; ++cycle) {
        const double t = 1 + cycle * 0.5;
        run.Do(t, "hold@1 600 upload");
        pass(t);
        run.Do(t, "release@1 " + std::to_string(cycle + 1));
        pass(t);
    }
    // Exactly 60 s after the first hold, so the minute of both kinds is over and this pass tells
    // them.
    run.Do(61, "poll 1");
    pass(61);
    // Counts the lines that begin with `head`. The told lines carry 111 or 112 among their fields
    // too, but not at the start, so they are not counted.
    const auto count = [&](const std::string& head) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.rfind(head, 0) == 0; });
    };
    EXPECT_EQ(count("info 111 "), 10);
    EXPECT_EQ(count("info 112 "), 10);
    // Stops the test before the index below, where a size under 2 would wrap round to a huge
    // number.
    ASSERT_GE(lines.size(), 2u);
    // 25 holds less the 10 written leaves 15. The two kinds are told apart from each other, the
    // holds made before the holds ended.
    EXPECT_EQ(lines[lines.size() - 2],
              "info 118 15 more lines \"hold made\" caused by PC\\user1 in the minute from "
              "2024-05-01T12:00:02.000Z were not written: each user's lines of one kind are "
              "written at most 10 a minute | 15 | PC\\user1 | 111 | 2024-05-01T12:00:02.000Z");
    EXPECT_EQ(lines.back(),
              "info 118 15 more lines \"hold ended\" caused by PC\\user1 in the minute from "
              "2024-05-01T12:00:02.000Z were not written: each user's lines of one kind are "
              "written at most 10 a minute | 15 | PC\\user1 | 112 | 2024-05-01T12:00:02.000Z");
}

}  // namespace
}  // namespace qvignition::service
