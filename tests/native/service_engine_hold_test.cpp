// Holds through the control pipe: made, released, expired, ended with their
// connection or by the budget, and refused.
#include <gtest/gtest.h>

#include "tests/native/engine_timeline.h"

namespace qvignition::service::timeline {
namespace {

// Both values are in seconds. The budget is counted from the end of the delay, not from the first
// hold, so a delay of 10 and a maximum of 100 give a wait that ends at 110 after a switch-off at
// 0. A maximum of 0 refuses every hold.
ServiceConfig HoldConfig(int delay, int maxHold) {
    ServiceConfig config = Config(delay);
    config.maxHoldSeconds = maxHold;
    return config;
}

// A hold made at 1, and the delay of 10 run out: the action waits for it.
const std::vector<Step> kWaitingForHoldA = {
    CountdownStarts(),
    {1,
     "hold@1 600 a",
     {"reply "
      "{\"reply\":\"held\",\"id\":1,\"until\":\"2024-05-01T12:01:50.000Z\",\"budget_until\":\"2024-"
      "05-01T12:01:50.000Z\"}",
      "info 111 *", "pipe hold *"}},
    {10,
     "poll 0",
     {"info 108 the off-delay has run out, and the action waits for 1 hold (\"a\" by PC\\user1 "
      "(process 100 C:\\app.exe)), until 2024-05-01T12:01:50.000Z at the latest",
      "pipe held reasons=[\"a\"] until=110 | 0 off armed [waiting for holds] shutdown_at=10 "
      "budget_until=110 holds=1",
      "keep off 0 last - budget 110 waiting alive 10"}}};

// Holds never change the countdown: once the delay has run out, the action
// waits while one is active, within one budget for them all.
TEST(ServiceEngine, HoldsKeepTheActionWaitingWithinOneBudget) {
    // Without a countdown a hold has no budget yet, so its reply gives the asked end and a null
    // budget. Once the delay has run out the budget caps them all: with a delay of 10 and a
    // maximum of 30 both holds are told 40, although the log names their asked ends, 605 and 606.
    // At 40 each is ended with a line on its own connection, and the action follows in the same
    // poll. The waits of 100 ms asked at 39.9 and 15.9 show that the ends of the budget and of a
    // hold wake the engine between polls.
    const Timeline timelines[] = {
        {"a hold made before the countdown, released during the wait",
         HoldConfig(10, 100),
         {{0,
           "hold@1 600 uploading the trip log",
           {"reply "
            "{\"reply\":\"held\",\"id\":1,\"until\":\"2024-05-01T12:10:00.000Z\",\"budget_until\":"
            "null}",
            "info 111 hold 1 by PC\\user1 (process 100 C:\\app.exe): \"uploading the trip log\" "
            "until 2024-05-01T12:10:00.000Z",
            "pipe hold id=1 reason=uploading the trip log by=PC\\user1 until=600 | - unknown armed "
            "[idle] holds=1 unknown_because=the inputs have not been read yet"}},
          {1,
           "poll 0",
           {"log *", "pipe *",
            "info 106 vehicle off: countdown started, action shutdown at 2024-05-01T12:00:11.000Z "
            "in 10 s",
            "pipe countdown seconds_left=10 shutdown_at=11 | 0 off armed [counting down] "
            "shutdown_at=11 budget_until=111 holds=1",
            "keep off 1 last - alive 1"}},
          {11,
           "poll 0",
           {"info 108 the off-delay has run out, and the action waits for 1 hold (\"uploading the "
            "trip log\" by PC\\user1 (process 100 C:\\app.exe)), until 2024-05-01T12:01:51.000Z at "
            "the latest",
            "pipe held reasons=[\"uploading the trip log\"] until=111 | 0 off armed [waiting for "
            "holds] shutdown_at=11 budget_until=111 holds=1",
            "keep off 1 last - budget 111 waiting alive 11"}},
          {12, "poll 0", {}},
          {21,
           "poll 0",
           {"keep off 1 last - budget 111 waiting alive 21"}},  // alive while it waits
          {25, "poll 0", {}},
          {30,
           "release@2 1",
           {"reply {\"reply\":\"refused\",\"why\":\"hold 1 was made by another connection, and "
            "only it may release it\"}"}},
          {30,
           "release@1 1",
           {"reply {\"reply\":\"released\",\"id\":1}",
            "info 112 hold 1 (\"uploading the trip log\") ended: released",
            "pipe released id=1 why=released | 0 off armed [waiting for holds] shutdown_at=11 "
            "budget_until=111",
            "log no hold is active any more: the action follows",
            "info 109 action shutdown: the vehicle has been off for 29 s", "pipe action *",
            "keep off 1 last - budget 111 alive 30", "call shutdown after 29"}},
          {30, "release@1 1", {"reply {\"reply\":\"refused\",\"why\":\"no hold 1 is active\"}"}}}},
        {"the budget cuts every hold",
         HoldConfig(10, 30),
         {CountdownStarts(),
          {5,
           "hold@1 600 a",
           {"reply "
            "{\"reply\":\"held\",\"id\":1,\"until\":\"2024-05-01T12:00:40.000Z\",\"budget_until\":"
            "\"2024-05-01T12:00:40.000Z\"}",
            "info 111 hold 1 by PC\\user1 (process 100 C:\\app.exe): \"a\" until "
            "2024-05-01T12:10:05.000Z",
            "pipe hold id=1 reason=a by=PC\\user1 until=605 | 0 off armed [counting down] "
            "shutdown_at=10 budget_until=40 holds=1"}},
          {6,
           "hold@2 600 b",
           {"reply "
            "{\"reply\":\"held\",\"id\":2,\"until\":\"2024-05-01T12:00:40.000Z\",\"budget_until\":"
            "\"2024-05-01T12:00:40.000Z\"}",
            "info 111 hold 2 by PC\\user2 (process 100 C:\\app.exe): \"b\" until "
            "2024-05-01T12:10:06.000Z",
            "pipe hold id=2 reason=b by=PC\\user2 until=606 | 0 off armed [counting down] "
            "shutdown_at=10 budget_until=40 holds=1,2"}},
          {10,
           "poll 0",
           {"info 108 the off-delay has run out, and the action waits for 2 holds (\"a\" by "
            "PC\\user1 (process 100 C:\\app.exe), \"b\" by PC\\user2 (process 100 C:\\app.exe)), "
            "until 2024-05-01T12:00:40.000Z at the latest",
            "pipe held reasons=[\"a\",\"b\"] until=40 | 0 off armed [waiting for holds] "
            "shutdown_at=10 budget_until=40 holds=1,2",
            "keep off 0 last - budget 40 waiting alive 10"}},
          {20, "poll 0", {"keep off 0 last - budget 40 waiting alive 20"}},
          {30, "poll 0", {"keep off 0 last - budget 40 waiting alive 30"}},
          {39.9, "poll 0", {}},
          {39.9, "wait", {"wait 100"}},  // woken for the budget's end
          {40,
           "poll 0",
           {"warn 209 hold 1 (\"a\") ended: budget",
            "line 1 {\"event\":\"ended\",\"id\":1,\"why\":\"budget\"}",
            "pipe released id=1 why=budget | 0 off armed [waiting for holds] shutdown_at=10 "
            "budget_until=40",
            "warn 209 hold 2 (\"b\") ended: budget",
            "line 2 {\"event\":\"ended\",\"id\":2,\"why\":\"budget\"}",
            "pipe released id=2 why=budget | 0 off armed [waiting for holds] shutdown_at=10 "
            "budget_until=40",
            "log the holds' budget of 30 s has run out: the action waits no longer",
            "info 109 action shutdown: the vehicle has been off for 40 s", "pipe action *",
            "keep off 0 last - budget 40 alive 40", "call shutdown after 40"}}}},
        {"a hold that expires, and one whose connection closes",
         HoldConfig(10, 100),
         {CountdownStarts(),
          {1,
           "hold@1 15 short",
           {"reply "
            "{\"reply\":\"held\",\"id\":1,\"until\":\"2024-05-01T12:00:16.000Z\",\"budget_until\":"
            "\"2024-05-01T12:01:50.000Z\"}",
            "info 111 hold 1 by PC\\user1 (process 100 C:\\app.exe): \"short\" until "
            "2024-05-01T12:00:16.000Z",
            "pipe hold id=1 reason=short by=PC\\user1 until=16 | 0 off armed [counting down] "
            "shutdown_at=10 budget_until=110 holds=1"}},
          {2,
           "hold@2 600 long",
           {"reply "
            "{\"reply\":\"held\",\"id\":2,\"until\":\"2024-05-01T12:01:50.000Z\",\"budget_until\":"
            "\"2024-05-01T12:01:50.000Z\"}",
            "info 111 hold 2 by PC\\user2 (process 100 C:\\app.exe): \"long\" until "
            "2024-05-01T12:10:02.000Z",
            "pipe hold id=2 reason=long by=PC\\user2 until=602 | 0 off armed [counting down] "
            "shutdown_at=10 budget_until=110 holds=1,2"}},
          {10,
           "poll 0",
           {"info 108 the off-delay has run out, and the action waits for 2 holds (\"short\" by "
            "PC\\user1 (process 100 C:\\app.exe), \"long\" by PC\\user2 (process 100 "
            "C:\\app.exe)), until 2024-05-01T12:01:50.000Z at the latest",
            "pipe held reasons=[\"short\",\"long\"] until=110 | 0 off armed [waiting for holds] "
            "shutdown_at=10 budget_until=110 holds=1,2",
            "keep off 0 last - budget 110 waiting alive 10"}},
          {15.9, "poll 0", {}},
          {15.9, "wait", {"wait 100"}},  // woken for the hold's end
          {16,
           "poll 0",
           {"info 112 hold 1 (\"short\") ended: expired",
            "line 1 {\"event\":\"ended\",\"id\":1,\"why\":\"expired\"}",
            "pipe released id=1 why=expired | 0 off armed [waiting for holds] shutdown_at=10 "
            "budget_until=110 holds=2"}},
          {17, "close@1", {}},
          {18,
           "close@2",
           {"info 112 hold 2 (\"long\") ended: disconnected",
            "pipe released id=2 why=disconnected | 0 off armed [waiting for holds] shutdown_at=10 "
            "budget_until=110",
            "log no hold is active any more: the action follows",
            "info 109 action shutdown: the vehicle has been off for 18 s", "pipe action *",
            "keep off 0 last - budget 110 alive 18", "call shutdown after 18"}}}},
        {"the vehicle on during the wait cancels it, and the next switch-off counts afresh",
         HoldConfig(10, 100),
         Then(kWaitingForHoldA,
              {{12,
                "poll 1",
                {"log input 0: on", "pipe input *",
                 "info 107 the wait for holds is cancelled: the vehicle is on again",
                 "pipe cancelled | 1 on armed [idle] holds=1", "keep off - last - alive 12"}},
               {13,
                "poll 0",
                {"log *", "pipe *",
                 "info 106 vehicle off: countdown started, action shutdown at "
                 "2024-05-01T12:00:23.000Z in 10 s",
                 "pipe countdown seconds_left=10 shutdown_at=23 | 0 off armed [counting down] "
                 "shutdown_at=23 budget_until=123 holds=1",
                 "keep off 13 last - alive 13"}}})},
        {"a read that fails during the wait cancels it too; off again starts a countdown",
         HoldConfig(10, 100),
         Then(kWaitingForHoldA,
              {{11,
                "poll x",
                {"log input 0: unknown", "pipe input *",
                 "info 107 the wait for holds is cancelled: the vehicle's state is unknown",
                 "pipe cancelled | x unknown armed [idle] holds=1 unknown_because=input 0 cannot "
                 "be read: a read that fails counts as unknown, and nothing acts",
                 "keep off - last - alive 11"}},
               {12,
                "poll 0",
                {"log *", "pipe *",
                 "info 106 vehicle off: countdown started, action shutdown at "
                 "2024-05-01T12:00:22.000Z in 10 s",
                 "pipe countdown *", "keep off 12 last - alive 12"}}})},
        {"refused: holds switched off, a bad line, the action under way",
         HoldConfig(0, 0),
         {{0,
           "hold@1 60 a",
           {"reply {\"reply\":\"refused\",\"why\":\"holds are refused: max_hold_seconds is 0\"}"}},
          {0, "bad@1", {"reply {\"reply\":\"refused\",\"why\":\"not JSON\"}"}},
          DueAtOnce("call shutdown after 0"),
          {0,
           "hold@1 60 a",
           {"reply {\"reply\":\"refused\",\"why\":\"holds are refused: max_hold_seconds is "
            "0\"}"}}}},
        {"a hold asked while the action is under way, or once the PC is shutting down, is refused",
         HoldConfig(0, 100),
         {DueAtOnce("call shutdown after 0"),
          {0, "hold@1 60 a", {"reply {\"reply\":\"refused\",\"why\":\"the action is under way\"}"}},
          {0, "announce", {"info 110 *", "keep off - last shutdown at 0 alive 0"}},
          {0,
           "done",
           {"pipe acted action=shutdown outcome=ok error=null | 0 off disarmed [shutting down]",
            "keep off - last shutdown at 0 shutdown since 0 grace - alive 0"}},
          {1,
           "hold@1 60 a",
           {"reply {\"reply\":\"refused\",\"why\":\"the PC is shutting down\"}"}}}},
        {"a shutdown that failed shuts nothing down: holds are made",
         HoldConfig(0, 100),
         {DueAtOnce("call shutdown after 0"),
          {0, "announce", {"info 110 *", "keep off - last shutdown at 0 alive 0"}},
          {0,
           "done failed",
           {"error 306 *", "pipe acted action=shutdown outcome=failed *", "keep *"}},
          {1,
           "hold@1 60 a",
           {"reply "
            "{\"reply\":\"held\",\"id\":1,\"until\":\"2024-05-01T12:01:01.000Z\",\"budget_until\":"
            "null}",
            "info 111 hold 1 *", "pipe hold *"}}}},
    };
    // A hold that expires at 16 leaves the other one keeping the action waiting; only the end of
    // the last hold lets it go. Cancelling the wait does not end the holds: after a new switch-off
    // at 13 the same hold counts again, with a fresh budget until 123. Refusals name the first
    // reason that applies, so a maximum of 0 is given even while an action is under way. After a
    // failed shutdown holds are accepted again, but after a successful one they are refused.
    for (const Timeline& timeline : timelines) Replay(timeline);
}

// What a holder is told: until when its hold lasts at the latest, and its end
// on its own connection when anything but its release ends it.
TEST(ServiceEngine, HoldsAreToldTruly) {
    // The end told to a holder is the earlier of the asked end and the budget's: 600 s asked at 20
    // would last until 620, but the wait ends at 110, which is 12:01:50. When a process has gone
    // but its connection is still open, the holder's side gets an ended line; when the connection
    // itself closes there is no one left to tell, and no such line is expected.
    const Timeline timelines[] = {
        {"a hold made during the wait ends at the wait's budget", HoldConfig(10, 100),
         Then(kWaitingForHoldA,
              {{20,
                "hold@2 600 b",
                {"reply {\"reply\":\"held\",\"id\":2,\"until\":\"2024-05-01T12:01:50.000Z\","
                 "\"budget_until\":\"2024-05-01T12:01:50.000Z\"}",
                 "info 111 *", "pipe hold *"}}})},
        {"the process that made a hold ends while a child keeps its connection",
         HoldConfig(10, 100),
         Then(kWaitingForHoldA,
              {{12, "hold@2 600 b", {"reply *", "info 111 *", "pipe hold *"}},
               {20,
                "gone@1",
                {"info 112 hold 1 (\"a\") ended: disconnected: process 100, which opened this "
                 "connection, has ended",
                 "line 1 {\"event\":\"ended\",\"id\":1,\"why\":\"disconnected\"}",
                 "pipe released id=1 why=disconnected | 0 off armed [waiting for holds] "
                 "shutdown_at=10 budget_until=110 holds=2"}},
               // The connection that outlived its process holds no more.
               {21,
                "hold@1 600 again",
                {"reply {\"reply\":\"refused\",\"why\":\"process 100, which opened this "
                 "connection, has ended\"}"}},
               {22,
                "gone@2",
                {"info 112 hold 2 (\"b\") ended: *",
                 "line 2 {\"event\":\"ended\",\"id\":2,\"why\":\"disconnected\"}",
                 "pipe released id=2 *", "log no hold is active any more: the action follows",
                 "info 109 *", "pipe action *", "keep *", "call shutdown after 22"}}})},
        {"a connection closed is no longer one whose process ended",
         HoldConfig(10, 100),
         {{0, "gone@1", {}},
          {1, "hold@1 60 a", {"reply {\"reply\":\"refused\",*"}},
          {2, "close@1", {}},
          {3, "hold@1 60 a", {"reply {\"reply\":\"held\",*", "info 111 *", "pipe hold *"}}}},
    };
    // Process 100 ending marks its connection, so a later hold on it is refused even though a
    // child still keeps it open. The mark lasts only as long as the connection: after close@1 the
    // number 1 stands for a new connection, and its hold is made.
    for (const Timeline& timeline : timelines) Replay(timeline);
}

// Every line to an event client: an administrator reads every hold, anyone
// else the count and their own; the texts for each kind of reader, at a hold
// made, the wait, and a hold ended.
TEST(ServiceEngine, EachEventClientReadsTheHoldsItMay) {
    EngineRun run(HoldConfig(10, 100), "");
    // The switch-off at 0 fixes the times in every row below: the action is due at 10 and the
    // budget ends at 110.
    run.Do(0, "poll 0");
    run.Do(1, "hold@1 600 a");  // PC\user1's
    run.Do(2, "hold@2 600 b");  // PC\user2's
    const struct {
        double t;
        const char* input;
        const char* administrator;
        const char* user1;
        const char* user2;
        const char* others;
    } rows[] = {
        {3, "hold@1 600 c",
         "hold id=3 reason=c by=PC\\user1 until=603 | 0 off armed [counting down] shutdown_at=10 "
         "budget_until=110 holds=1,2,3",
         "hold id=3 reason=c by=PC\\user1 until=603 | 0 off armed [counting down] shutdown_at=10 "
         "budget_until=110 holds=1,3 hold_count=3",
         "hold | 0 off armed [counting down] shutdown_at=10 budget_until=110 holds=2 hold_count=3",
         "hold | 0 off armed [counting down] shutdown_at=10 budget_until=110 hold_count=3"},
        {10, "poll 0",
         "held reasons=[\"a\",\"b\",\"c\"] until=110 | 0 off armed [waiting for holds] "
         "shutdown_at=10 budget_until=110 holds=1,2,3",
         "held reasons=[\"a\",\"c\"] until=110 | 0 off armed [waiting for holds] shutdown_at=10 "
         "budget_until=110 holds=1,3 hold_count=3",
         "held reasons=[\"b\"] until=110 | 0 off armed [waiting for holds] shutdown_at=10 "
         "budget_until=110 holds=2 hold_count=3",
         "held reasons=[] until=110 | 0 off armed [waiting for holds] shutdown_at=10 "
         "budget_until=110 hold_count=3"},
        {11, "close@2",
         "released id=2 why=disconnected | 0 off armed [waiting for holds] shutdown_at=10 "
         "budget_until=110 holds=1,3",
         "released | 0 off armed [waiting for holds] shutdown_at=10 budget_until=110 holds=1,3",
         // Its last hold ended: still its own to read.
         "released id=2 why=disconnected | 0 off armed [waiting for holds] shutdown_at=10 "
         "budget_until=110 hold_count=2",
         "released | 0 off armed [waiting for holds] shutdown_at=10 budget_until=110 "
         "hold_count=2"},
    };
    for (const auto& row : rows) {
        // Names the input in each failure, as the checks below are the same for every row.
        SCOPED_TRACE(row.input);
        run.Do(row.t, row.input);
        // One input gives steps of several kinds, such as a reply, a log line and a kept state.
        // The last pipe line that carries an event is the one compared; it is used before the next
        // input is given.
        const PipeLine* line = nullptr;
        for (const EngineStep& step : run.steps()) {
            if (const auto* pipe = std::get_if<PipeLine>(&step); pipe && pipe->event) line = pipe;
        }
        // A row whose input sends no event would otherwise be read through a null pointer below.
        ASSERT_NE(line, nullptr);
        // The row's seconds become a moment on the same clock as the expected texts, where 0 is
        // noon; t is a double, so it is turned into whole milliseconds first.
        const TimePoint now = *ParseUtc("2024-05-01T12:00:00Z") +
                              std::chrono::milliseconds(static_cast<int64_t>(row.t * 1000));
        // The administrator is known by the flag and needs no user name. A user without holds and
        // a reader with no known user must get the same text: an empty name owns nothing, and must
        // not match any hold.
        const std::pair<EventReader, const char*> readers[] = {
            {EventReader{true, ""}, row.administrator},
            {EventReader{false, "PC\\user1"}, row.user1},
            {EventReader{false, "PC\\user2"}, row.user2},
            {EventReader{false, "PC\\user3"}, row.others},
            {EventReader{false, ""}, row.others},
        };
        for (const auto& [reader, expected] : readers) {
            // One line holds the texts for all readers, and the choice among them is made here for
            // each reader. The state and the event are both checked, since either could show
            // another user's hold.
            const EventTexts::Text text = line->For(reader);
            EXPECT_EQ(DescribePipe(text.hello, text.event, now), expected) << reader.user;
        }
    }
}

// The most holds active at once: one more is refused, and a release makes room.
TEST(ServiceEngine, HoldsBeyondTheMostActiveAtOnceAreRefused) {
    // No poll is given, so the vehicle stays unknown and no countdown runs; holds can be made all
    // the same. Each lasts 600 s, so none expires before the last step at 4.
    EngineRun run(HoldConfig(300, 1000), "");
    run.Do(0, "connect@1 PC\\operator admin");  // beyond the most holds of one user
    // These fill the limit over all connections exactly, with IDs 1 to 64; the refusal below
    // spells out the same number.
    for (size_t hold = 0; hold < kMostHolds; ++hold) run.Do(1, "hold@1 600 work");
    EXPECT_EQ(
        run.Do(2, "hold@1 600 one more"),
        std::vector<std::string>{
            "reply {\"reply\":\"refused\",\"why\":\"at most 64 holds may be active at once\"}"});
    const std::vector<std::string> released = run.Do(3, "release@1 5");
    // The reply, the line of note and the pipe event. The size is asserted first because
    // released[0] is read next.
    ASSERT_EQ(released.size(), 3u);
    EXPECT_EQ(released[0], "reply {\"reply\":\"released\",\"id\":5}");
    const std::vector<std::string> made = run.Do(4, "hold@1 600 one more");
    ASSERT_FALSE(made.empty());
    // ID 65 shows two rules at once: the refused request used up no ID, and the ID 5 freed by the
    // release is not given out again.
    EXPECT_TRUE(Matches("reply {\"reply\":\"held\",\"id\":65,*", made[0])) << made[0];
}

// Connections `first` .. `first + count - 1` of `user` come at `t`, each admitted.
std::vector<Step> Connects(double t, int first, int count, const std::string& user) {
    // The expected list of each step is empty, which is what an admitted connection gives; a
    // refusal would add a close line and fail the step. An empty user stands for one that is
    // unknown.
    std::vector<Step> steps;
    for (int connection = first; connection < first + count; ++connection) {
        steps.push_back({t, "connect@" + std::to_string(connection) + " " + user, {}});
    }
    return steps;
}

// `count` holds asked on `connection` at `t`, each made.
std::vector<Step> Holds(double t, int connection, int count) {
    // Stars stand in for the IDs and times, which differ from hold to hold, so one set of patterns
    // fits them all.
    const std::vector<std::string> made = {"reply {\"reply\":\"held\",*", "info 111 *",
                                           "pipe hold *"};
    // The vector holds count copies of a single step, all at the same time t and on the same
    // connection. That is enough, because the engine numbers the holds itself.
    return std::vector<Step>(count, {t, "hold@" + std::to_string(connection) + " 600 work", made});
}

std::string RefusedReplyText(const std::string& why) {
    // The reason is put into the JSON as it is, without escaping, so the caller must pass it
    // already escaped. A user's single backslash is two in the JSON text, and four in a C++
    // literal.
    return "reply {\"reply\":\"refused\",\"why\":\"" + why + "\"}";
}

// The star stands for the connection's number, so the same pattern serves connections 9, 10, 13
// and 15. The user's backslash is doubled, as this text is JSON.
const char kBobsConnectionsRefused[] =
    "close *: {\"reply\":\"refused\",\"why\":\"user PC\\\\bob already has 8 control "
    "connections, the most one user may have; close one\"}";
// Plain log text, so the user's backslash stands single here, unlike in the reply above.
const char kBobAtMost[] =
    "log the control pipe serves 8 connections of user PC\\bob, the most one user may have: "
    "more of that user's are refused until one closes";

// One user never takes every connection of the control pipe, nor every hold:
// beyond 8 of either the next is refused in words, while other users, SYSTEM
// and administrators are not counted against that user.
TEST(ServiceEngine, OneUserHasAtMostEightConnectionsAndEightHolds) {
    // The log line comes when a refusal first finds the user at the limit, and not again for
    // connection 10. After close@1 makes room and connection 14 fills it, connection 15 is refused
    // with a new log line. Connection 12 gets in under the same name because it is an
    // administrator's. Users that cannot be told apart share one limit: connections 21 to 28 fill
    // it and 29 is refused.
    const Timeline timelines[] = {
        {"the ninth connection of a user is refused and closed until one of the eight closes",
         HoldConfig(300, 1000),
         Then(Then(Connects(0, 1, 8, "PC\\bob"),
                   {{1, "connect@9 PC\\bob", {kBobAtMost, kBobsConnectionsRefused}},
                    // Said once while the user stays at the most.
                    {2, "connect@10 PC\\bob", {kBobsConnectionsRefused}},
                    {2, "connect@11 PC\\carol", {}},
                    {2, "connect@12 PC\\bob admin", {}},
                    // A refused connection's end makes no room.
                    {3, "close@9", {}},
                    {3, "connect@13 PC\\bob", {kBobsConnectionsRefused}},
                    {4, "close@1", {}},
                    {4, "connect@14 PC\\bob", {}},
                    {5, "connect@15 PC\\bob", {kBobAtMost, kBobsConnectionsRefused}}}),
              Then(Connects(6, 21, 8, ""),
                   {{6,
                     "connect@29",
                     {"log the control pipe serves 8 connections of an unknown user, the most one "
                      "user may have: more of that user's are refused until one closes",
                      "close 29: {\"reply\":\"refused\",\"why\":\"an unknown user already has 8 "
                      "control connections, the most one user may have; close one\"}"}}}))},
        {"the ninth hold of a user is refused over all its connections until one ends",
         HoldConfig(300, 1000),
         Then(Then(Then(Connects(0, 1, 2, "PC\\bob"), Holds(1, 1, 5)), Holds(1, 2, 3)),
              {{2,
                "hold@2 600 more",
                {RefusedReplyText("user PC\\\\bob already has 8 holds, the most one user may have; "
                                  "release one")}},
               {2,
                "hold@3 600 carol's",
                {"reply {\"reply\":\"held\",\"id\":9,*", "info 111 *", "pipe hold *"}},
               {2, "connect@4 PC\\bob admin", {}},
               {2,
                "hold@4 600 as an administrator",
                {"reply {\"reply\":\"held\",\"id\":10,*", "info 111 *", "pipe hold *"}},
               {3,
                "hold@1 600 more",
                {RefusedReplyText("user PC\\\\bob already has 8 holds, the most one user may have; "
                                  "release one")}},
               {4,
                "release@1 1",
                {"reply {\"reply\":\"released\",\"id\":1}", "info 112 *", "pipe *"}},
               {5,
                "hold@2 600 again",
                {"reply {\"reply\":\"held\",\"id\":11,*", "info 111 *", "pipe hold *"}}})},
    };
    // Holds are counted by user and not by connection: 5 on the first and 3 on the second make 8,
    // so either connection is refused the next. The administrator's hold, ID 10, does not count,
    // although the name is the same. Releasing hold 1 leaves 7, and the other connection may then
    // make one. Refused requests use up no ID, which is why the holds made are 9, 10 and 11.
    for (const Timeline& timeline : timelines) Replay(timeline);
}

// An administrator's connections and holds count against no user, up to the
// most connections and holds of all.
TEST(ServiceEngine, AnAdministratorHasNoLimitOfItsOwn) {
    // The delay of 300 s plays no part here, as no poll is given; the maximum of 1000 is there
    // because 0 would refuse the holds.
    EngineRun run(HoldConfig(300, 1000), "");
    // Twenty connections are well past the 8 that an ordinary user may have, and each must be
    // admitted without any line, not even the log line about the limit.
    for (int connection = 1; connection <= 20; ++connection) {
        EXPECT_EQ(run.Do(0, "connect@" + std::to_string(connection) + " PC\\operator admin"),
                  std::vector<std::string>{});
    }
    // All on connection 1, so one administrator takes far more than the 8 holds of an ordinary
    // user and fills the limit of everyone.
    for (size_t hold = 0; hold < kMostHolds; ++hold) run.Do(1, "hold@1 600 work");
    // The refusal names the limit of 64 for all and not a user's own, which shows which of the two
    // checks stopped it. It comes on another connection, as the limit spans them all.
    EXPECT_EQ(run.Do(2, "hold@2 600 one more"),
              std::vector<std::string>{RefusedReplyText("at most 64 holds may be active at once")});
}

// A connection that holds nothing and sends nothing for 60 s is closed, an
// administrator's too; a request or a hold keeps it, and the end of its last
// hold starts its 60 s afresh.
TEST(ServiceEngine, AnIdleConnectionWithoutAHoldIsClosedAfterSixtySeconds) {
    // The end of the log line, shared by all three closings; the connection's number is put in
    // front of it where it is used. It starts with a space for that reason.
    const char kClosed[] =
        " of PC\\bob (process 100 C:\\app.exe) sent nothing for 60 s and holds nothing: it is "
        "closed";
    // The vehicle is on throughout, so no countdown adds lines or wakes the engine. Connection 3
    // never sends anything and is closed at 60. Connection 2 sent a bad line at 30, and even that
    // counts as a request, so it lasts until 90. Connection 1 made a hold at 40 that expired at
    // 50, and its 60 s start from that end, not from the request, which gives 110 and not 100.
    // Connection 4 holds from 45 until 645, so it is still open at 600. The poll at 100 must not
    // close connection 2 a second time.
    Replay(
        {"idle connections",
         HoldConfig(300, 1000),
         {{0, "poll 1", {"log *", "pipe *", "keep off - last - alive 0"}},
          {0, "connect@1 PC\\bob", {}},
          {0, "connect@2 PC\\bob", {}},
          {0, "connect@3 PC\\bob admin", {}},
          {0, "connect@4 PC\\bob", {}},
          {30, "bad@2", {RefusedReplyText("not JSON")}},
          {40,
           "hold@1 10 a",
           {"reply {\"reply\":\"held\",\"id\":1,*", "info 111 *", "pipe hold *"}},
          {45,
           "hold@4 600 long",
           {"reply {\"reply\":\"held\",\"id\":2,*", "info 111 *", "pipe hold *"}},
          {50, "poll 1", {"info 112 hold 1 (\"a\") ended: expired", "line 1 *", "pipe released *"}},
          {59.9, "poll 1", {}},
          {59.9, "wait", {"wait 100"}},  // woken for the idle connection's end
          {60, "poll 1", {"log control connection 3" + std::string(kClosed), "close 3"}},
          {89.9, "poll 1", {}},
          {89.9, "wait", {"wait 100"}},
          {90, "poll 1", {"log control connection 2" + std::string(kClosed), "close 2"}},
          // Closed once, and counted until it has gone.
          {100, "poll 1", {}},
          {100, "close@2", {}},
          {109.9, "poll 1", {}},
          {110, "poll 1", {"log control connection 1" + std::string(kClosed), "close 1"}},
          // Holding, connection 4 stays.
          {600, "poll 1", {}}}});
}

}  // namespace
}  // namespace qvignition::service::timeline
