// The fields that the engine's lines of note carry for the event log, after
// their text: for each step of a timeline, the events it gives, each as its ID
// and its fields in order.
#include <gtest/gtest.h>

#include "tests/native/engine_timeline.h"

namespace qvignition::service::timeline {
namespace {

// One input at t seconds and all the events it may give. The number of events is compared too, so
// an empty list would mean that none is allowed.
struct FieldStep {
    double t;
    std::string input;
    std::vector<std::string> events;  // "106 field|field|...", "113" for one without fields
};

// A timeline runs in one engine from its first step to its last, so each step builds on the state
// the earlier ones left.
struct FieldTimeline {
    std::string name;
    ServiceConfig config;
    std::vector<FieldStep> steps;
    // The kept state as JSON, handed to the engine at its start. Only the resumed countdown sets
    // it; the others begin with none.
    std::string keptAtStart = "";
};

// The events of the steps, by ID with their fields.
std::vector<std::string> Events(const EngineSteps& steps) {
    std::vector<std::string> events;
    for (const EngineStep& step : steps) {
        // Steps that are not log lines give a null pointer here, and plain log lines have the kind
        // None; neither has an event ID, so both are passed over.
        const auto* line = std::get_if<LogLine>(&step);
        if (!line || line->kind == LogKind::None) continue;
        std::string event = std::to_string(EventIdOf(line->kind));
        // A space parts the ID from the first field and a bar parts the fields, so an empty field
        // still shows: a hold of no process reads as two bars in a row.
        for (size_t i = 0; i < line->fields.size(); ++i) {
            event += (i == 0 ? " " : "|") + line->fields[i];
        }
        events.push_back(event);
    }
    return events;
}

TEST(ServiceEngine, TheEventsOfNoteCarryTheirFieldsInTheOrderOfTheirId) {
    // The budget of 30 s starts when the delay ends. Off at 7 with a delay of 10 gives 17 + 30 =
    // 47, and off at 19 gives 59, where the hold is cut and the action follows.
    ServiceConfig holdsBudget = Config(10);
    holdsBudget.maxHoldSeconds = 30;
    // The warning comes 30 s before the action due at 60, so at 30. A yes at 31 makes a hold of 10
    // minutes, until 631, which is 12:10:31.
    ServiceConfig warned = Config(60);
    warned.warnSeconds = 30;
    warned.postponeMinutes = 10;
    // Fields hold bare values, without the words of the line's text. A failed hibernate gives 208
    // and then a shutdown marked as the fallback, whose failure is 306.
    const FieldTimeline timelines[] = {
        {"a hold keeps the action waiting; the hibernate and its fallback fail",
         Config(10, ServiceAction::Hibernate),
         {{0,
           "poll 0",
           {"106 2024-05-01T12:00:00.000Z|2024-05-01T12:00:10.000Z|10|hibernate|started"}},
          {1, "hold@1 600 upload", {"111 2024-05-01T12:10:01.000Z|1|PC\\user1|100|upload"}},
          {10, "poll 0", {"108 2024-05-01T12:30:10.000Z|1|hibernate"}},
          {11,
           "release@1 1",
           {"112 1|released|upload", "109 2024-05-01T12:00:00.000Z|11|hibernate|false"}},
          {11, "announce", {"110 hibernate|action|false"}},
          {11, "done failed", {"208 hibernate|access denied"}},
          {11, "announce", {"110 shutdown|fallback|false"}},
          {11, "done failed", {"306 shutdown|fallback|access denied"}}}},
        {"a countdown and a wait cancelled, the budget run out, the shutdown failed",
         holdsBudget,
         {{0,
           "poll 0",
           {"106 2024-05-01T12:00:00.000Z|2024-05-01T12:00:10.000Z|10|shutdown|started"}},
          {5, "poll 1", {"107 countdown|on"}},
          {6, "hold@1 600 a", {"111 2024-05-01T12:10:06.000Z|1|PC\\user1|100|a"}},
          {7, "poll 0", {"106 *"}},
          {17, "poll 0", {"108 2024-05-01T12:00:47.000Z|1|shutdown"}},
          {18, "poll 1", {"107 wait for holds|on"}},
          {19, "poll 0", {"106 *"}},
          {29, "poll 0", {"108 2024-05-01T12:00:59.000Z|1|shutdown"}},
          {59, "poll 0", {"209 1|budget|a", "109 2024-05-01T12:00:19.000Z|40|shutdown|false"}},
          {59, "announce", {"110 shutdown|action|false"}},
          {59, "done failed", {"306 shutdown|action|access denied"}}}},
        {"a countdown resumed, then cancelled as the vehicle is unknown",
         Config(10),
         {{1,
           "poll 0",
           {"106 2024-05-01T11:59:55.000Z|2024-05-01T12:00:05.000Z|4|shutdown|resumed"}},
          {2, "poll x", {"107 countdown|unknown"}}},
         R"({"off_since": "2024-05-01T11:59:55Z", "last_action": null})"},
        {"the warning and a yes to postpone: a hold of no process",
         warned,
         {{0, "poll 0", {"106 *"}},
          {30, "poll 0", {"113"}},
          {31,
           "answer yes",
           {"114", "111 2024-05-01T12:10:31.000Z|1|PC\\driver||postponed at the warning"}},
          {60, "poll 0", {"108 2024-05-01T12:31:00.000Z|1|shutdown"}}}},
        {"a dry run's action and call",
         Config(0, ServiceAction::Shutdown, {}, true),
         {{0,
           "poll 0",
           {"106 2024-05-01T12:00:00.000Z|2024-05-01T12:00:00.000Z|0|shutdown|started",
            "109 2024-05-01T12:00:00.000Z|0|shutdown|true"}},
          {0, "announce", {"110 shutdown|action|true"}}}},
    };
    for (const FieldTimeline& timeline : timelines) {
        EngineRun run(timeline.config, timeline.keptAtStart);
        for (const FieldStep& step : timeline.steps) {
            run.Do(step.t, step.input);
            // The steps are those of the input just given, so they are read before the next one.
            const std::vector<std::string> events = Events(run.steps());
            const std::string where =
                timeline.name + ", at " + std::to_string(step.t) + " " + step.input;
            // The sizes must agree before the loop below indexes both lists; a mismatch ends the
            // whole test, later timelines included.
            ASSERT_EQ(events.size(), step.events.size()) << where;
            for (size_t i = 0; i < events.size(); ++i) {
                EXPECT_TRUE(Matches(step.events[i], events[i]))
                    << where << ": " << events[i] << "\nexpected " << step.events[i];
            }
        }
    }
}

}  // namespace
}  // namespace qvignition::service::timeline
