// The log's lines as journal entries: the exact fields each line gives, and
// the table of message IDs and field names that fleets filter and read by.
#include "tools/service/linux/journal_entry.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tools/contract/journal_kinds.h"
#include "tools/service/client_line_limit.h"
#include "tools/service/service_engine.h"
#include "tools/service/service_log_text.h"

namespace qvignition::service {
namespace {

using Entry = std::vector<std::string>;

// The ID comes from the table itself, so the cases below check its place in an entry while its
// form is left to the table's own test. The kind must have a row: JournalKindOf gives nullptr for
// LogKind::None, and this dereferences the result.
std::string MessageIdOf(LogKind kind) {
    return JournalKindOf(kind)->messageId;
}

// One call of JournalEntry and the whole entry it must give. The fields are bare values, matched
// to their names by position alone, so an unknown value is passed as "" to keep the later ones in
// step.
struct EntryCase {
    const char* name;
    LogKind kind;
    std::string text;
    std::vector<std::string> fields;
    Entry entry;
};

TEST(JournalEntry, GivesEachLineItsPriorityIdAndNamedFields) {
    const std::string identifier = "SYSLOG_IDENTIFIER=qvignition-service";
    // The expected order is message, priority and identifier, then the two IDs, then the fields;
    // LogKind::None stops after the identifier. An empty value still gives its "NAME=". Fallback
    // has two names, so its third value "later" becomes QVIGNITION_FIELD_3, counted from 1.
    const EntryCase cases[] = {
        {"a line of the log alone",
         LogKind::None,
         "input 0: off",
         {},
         {"MESSAGE=input 0: off", "PRIORITY=6", identifier}},
        {"information without fields",
         LogKind::Started,
         "starting: qvignition-service 1.0.0",
         {},
         {"MESSAGE=starting: qvignition-service 1.0.0", "PRIORITY=6", identifier,
          "MESSAGE_ID=" + MessageIdOf(LogKind::Started), "QVIGNITION_EVENT_ID=101"}},
        {"a warning with its fields, one not known",
         LogKind::PowerLostAfterDelay,
         "the previous run ended",
         {"power lost after the off-delay", "2026-12-24T00:54:38.651Z", "",
          "2026-12-24T00:50:38.651Z", "240", "", "300", "command"},
         {"MESSAGE=the previous run ended", "PRIORITY=4", identifier,
          "MESSAGE_ID=" + MessageIdOf(LogKind::PowerLostAfterDelay), "QVIGNITION_EVENT_ID=211",
          "QVIGNITION_ENDING=power lost after the off-delay",
          "QVIGNITION_ALIVE_AT=2026-12-24T00:54:38.651Z", "QVIGNITION_POWER_LOST_BEFORE=",
          "QVIGNITION_OFF_SINCE=2026-12-24T00:50:38.651Z", "QVIGNITION_CUT_SECONDS_LEAST=240",
          "QVIGNITION_CUT_SECONDS_MOST=", "QVIGNITION_OFF_DELAY_SECONDS=300",
          "QVIGNITION_ACTION=command"}},
        {"an error with its fields",
         LogKind::ActionFailed,
         "fault: action shutdown: access denied",
         {"shutdown", "fallback", "access denied"},
         {"MESSAGE=fault: action shutdown: access denied", "PRIORITY=3", identifier,
          "MESSAGE_ID=" + MessageIdOf(LogKind::ActionFailed), "QVIGNITION_EVENT_ID=306",
          "QVIGNITION_ACTION=shutdown", "QVIGNITION_CALLED_AS=fallback",
          "QVIGNITION_FAILURE=access denied"}},
        {"a field beyond the names, by its place",
         LogKind::Fallback,
         "fallback",
         {"hibernate", "not supported", "later"},
         {"MESSAGE=fallback", "PRIORITY=4", identifier,
          "MESSAGE_ID=" + MessageIdOf(LogKind::Fallback), "QVIGNITION_EVENT_ID=208",
          "QVIGNITION_ACTION=hibernate", "QVIGNITION_FAILURE=not supported",
          "QVIGNITION_FIELD_3=later"}},
        {"a text over lines, whole in one field",
         LogKind::ConfigurationRefused,
         "line 1\nline 2",
         {},
         {"MESSAGE=line 1\nline 2", "PRIORITY=3", identifier,
          "MESSAGE_ID=" + MessageIdOf(LogKind::ConfigurationRefused), "QVIGNITION_EVENT_ID=302"}},
    };
    // The vectors are compared whole, so a missing, extra or moved field fails the case.
    for (const EntryCase& test : cases) {
        EXPECT_EQ(JournalEntry(test.kind, test.text, test.fields), test.entry) << test.name;
    }
}

TEST(JournalWriter, SendsTheEntryThroughItsSeamAndTellsItsOutcome) {
    std::vector<Entry> sent;
    int outcome = 0;
    // The lambda holds sent and outcome by reference: setting outcome between two writes changes
    // what the next one returns. Both are declared before the writer and so outlive it.
    const JournalWriter writer([&](const Entry& entry) {
        sent.push_back(entry);
        return outcome;
    });
    EXPECT_EQ(writer.Write(LogKind::Fallback, "fallback", {"sleep", "no"}), 0);
    outcome = -111;
    // A negative outcome must come back unchanged, not as an exception or a plain yes or no.
    EXPECT_EQ(writer.Write(LogKind::None, "input 0: on", {}), -111);
    // This one must stop the test, since the next two lines index into sent.
    ASSERT_EQ(sent.size(), 2u);
    // Comparing with JournalEntry checks only that the writer passes on the same entry; what an
    // entry holds is settled by the test above.
    EXPECT_EQ(sent[0], JournalEntry(LogKind::Fallback, "fallback", {"sleep", "no"}));
    EXPECT_EQ(sent[1], JournalEntry(LogKind::None, "input 0: on", {}));
}

// The 128 bits of an ID at four bits a digit make 32 digits. Capitals and dashes fail, and so does
// an ID of zeros alone, although its form would fit.
bool IsHexId(const std::string& id) {
    return id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string::npos &&
           id != std::string(32, '0');
}

// A journal field name: capitals, digits and '_', not first, at most 64.
bool IsJournalFieldName(const std::string& name) {
    // Neither '_' nor a digit may come first: "_PID" and "3RD" fail where "FIELD_3" passes.
    // journald keeps names with a leading '_' for the fields it adds itself.
    return !name.empty() && name.size() <= 64 && name[0] != '_' &&
           (name[0] < '0' || name[0] > '9') &&
           name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == std::string::npos;
}

TEST(JournalKinds, EveryKindOfNoteHasOneDistinctIdAndValidFieldNames) {
    const std::vector<JournalKind>& kinds = JournalKinds();
    // The loop uses one index for both tables, so it may only run when their sizes agree;
    // otherwise it could read past the end of kEventLogKinds.
    ASSERT_EQ(kinds.size(), std::size(kEventLogKinds));
    std::set<std::string> ids;
    for (size_t index = 0; index < kinds.size(); ++index) {
        const JournalKind& entry = kinds[index];
        const uint16_t eventId = EventIdOf(entry.kind);
        EXPECT_EQ(entry.kind, kEventLogKinds[index]) << "entry " << index;
        // Addresses are compared, so the lookup must point into the very table that JournalKinds
        // refers to; a row equal in content but copied would fail.
        EXPECT_EQ(JournalKindOf(entry.kind), &entry) << eventId;
        EXPECT_TRUE(IsHexId(entry.messageId)) << eventId << ": " << entry.messageId;
        // insert gives false in second when the value was there already. This set spans the whole
        // table, while the set of names below starts anew for each row: two kinds may share a name
        // such as QVIGNITION_ACTION, but one kind may not use it twice.
        EXPECT_TRUE(ids.insert(entry.messageId).second) << eventId << " repeats an ID";
        std::set<std::string> names;
        for (const char* name : entry.fieldNames) {
            EXPECT_TRUE(IsJournalFieldName(name)) << eventId << ": " << name;
            // With a start of 0, rfind can match only at the beginning, so this tests for the
            // prefix without searching the rest of the name.
            EXPECT_EQ(std::string(name).rfind("QVIGNITION_", 0), 0u) << eventId << ": " << name;
            EXPECT_TRUE(names.insert(name).second) << eventId << " repeats " << name;
        }
    }
    // Having no row is what leaves a line of the log alone without a MESSAGE_ID.
    EXPECT_EQ(JournalKindOf(LogKind::None), nullptr);
}

// The fields each kind's lines carry, from the functions that make them: each
// has a name, so no field of today's falls to a place number.
TEST(JournalKinds, NamesEveryFieldThatTheLinesCarry) {
    // Any moment would do: the test below counts fields and does not look at their values.
    const TimePoint moment = TimePoint{} + std::chrono::hours(500000);
    ServiceConfig config;
    LastRun run;
    run.aliveAt = moment;
    run.powerLostBefore = moment;
    run.offSince = moment;
    run.shutdownAt = moment;
    // Works on a copy, so that the cases differ only in the ending and keep the four times set
    // above.
    const auto ended = [&](LastRun::Ending ending) {
        LastRun withEnding = run;
        withEnding.ending = ending;
        return LastRunFields(withEnding, config);
    };
    ControlPeer peer{1, "driver", 100, "/usr/bin/app", false};
    const auto monitorFields = [&](MonitorEventDetail detail) {
        return EventFields(MonitorEvent{moment, detail}, config);
    };
    // A kind whose fields are made in two ways is listed twice, as CountdownCancelled is: both
    // ways must fit the same row of names. HoldEndedFields in turn serves two kinds, whose rows
    // must both fit it.
    const struct {
        LogKind kind;
        std::vector<std::string> fields;
    } cases[] = {
        {LogKind::CountdownStarted, monitorFields(CountdownStarted{moment, moment, 300})},
        {LogKind::CountdownCancelled, monitorFields(CountdownCancelled{})},
        {LogKind::CountdownCancelled, WaitCancelledFields(VehicleState::Unknown)},
        {LogKind::Action, monitorFields(ActionDue{moment, std::chrono::seconds(300)})},
        {LogKind::ActionWaitsForHolds, ActionWaitsFields(moment, 2, ServiceAction::Shutdown)},
        {LogKind::ActionCalled, ActionCalledFields(ServiceAction::Sleep, false, true)},
        {LogKind::ActionFailed, ActionFailedFields(ServiceAction::Sleep, true, "denied")},
        {LogKind::Fallback, FallbackFields(ServiceAction::Hibernate, "denied")},
        {LogKind::HoldMade, HoldMadeFields(7, peer, "uploading", moment)},
        {LogKind::HoldEnded, HoldEndedFields(7, "uploading", "released")},
        {LogKind::HoldBudgetRunOut, HoldEndedFields(7, "uploading", "budget")},
        {LogKind::ClientLinesLeftOut,
         LeftOutLine({"driver", LogKind::HoldMade, moment, 37}).fields},
        {LogKind::PowerLostEarly, ended(LastRun::Ending::PowerLostBeforeDelay)},
        {LogKind::PowerLostAfterDelay, ended(LastRun::Ending::PowerLostAfterDelay)},
        {LogKind::PowerLostInShutdown, ended(LastRun::Ending::PowerLostInShutdown)},
        {LogKind::PowerLostWhileIdle, ended(LastRun::Ending::PowerLostWhileIdle)},
        {LogKind::ServiceEndedUnexpectedly, ended(LastRun::Ending::ServiceEnded)},
    };
    for (const auto& test : cases) {
        // The counts must be equal, not just sufficient: one name too few sends a value to
        // QVIGNITION_FIELD_n, and one too many is a name that no value fills. Only the number is
        // checked here, so two names in the wrong order would pass.
        EXPECT_EQ(JournalKindOf(test.kind)->fieldNames.size(), test.fields.size())
            << EventIdOf(test.kind);
    }
}

}  // namespace
}  // namespace qvignition::service
