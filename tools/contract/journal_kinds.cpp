/*
 * Holds the fixed table that gives each kind of log line its journal message ID and field names,
 * and finds an entry by kind. JournalKinds builds the table on its first call and hands out the
 * same one ever after; JournalKindOf searches it and returns a pointer into it. Nothing changes
 * the table once it is built, so callers share it without copying.
 */
#include "tools/contract/journal_kinds.h"

#include <algorithm>

namespace qvignition::service {

const std::vector<JournalKind>& JournalKinds() {
    // A function-local static is initialised once, even when several threads make the first call
    // together. The names and IDs are string literals, so their pointers stay valid for the whole
    // run. The order inside each list of names carries meaning: HoldEnded has the hold's ID, then
    // what ended it, then the reason, and a swap would change which value a name stands for. An
    // empty list means that the kind has no named fields. Kinds may share a list, as HoldEnded and
    // HoldBudgetRunOut do, but each has a message ID of its own.
    static const std::vector<JournalKind> kinds{
        {LogKind::Started, "5ee3a8ec73944eb5841be1380cb8ec5f", {}},
        {LogKind::Stopped, "071dcf36bdb44d34ba3d3b4ed31274e4", {}},
        {LogKind::Configuration, "f155d22a8ff546f380234de158cb0a7a", {}},
        {LogKind::LibraryReady, "29b7338f25614b70bddea36288ff9736", {}},
        {LogKind::NotArmed, "783df1f2dd3a42f2883562428a931649", {}},
        {LogKind::CountdownStarted,
         "98e74f4ea1104734b8b586b811d6d675",
         {"QVIGNITION_OFF_SINCE", "QVIGNITION_ACTION_AT", "QVIGNITION_SECONDS_LEFT",
          "QVIGNITION_ACTION", "QVIGNITION_COUNTDOWN"}},
        {LogKind::CountdownCancelled,
         "c6b622c958e7499f87884852b360ac4f",
         {"QVIGNITION_CANCELLED", "QVIGNITION_VEHICLE"}},
        {LogKind::ActionWaitsForHolds,
         "38bc823cca8c4da79d00e5ca27f7484e",
         {"QVIGNITION_UNTIL", "QVIGNITION_HOLDS", "QVIGNITION_ACTION"}},
        {LogKind::Action,
         "5a7f3234e9c2466bae7fda2791aa2e07",
         {"QVIGNITION_OFF_SINCE", "QVIGNITION_SECONDS_OFF", "QVIGNITION_ACTION",
          "QVIGNITION_DRY_RUN"}},
        {LogKind::ActionCalled,
         "c5222946385b473390f994b55737a3e7",
         {"QVIGNITION_ACTION", "QVIGNITION_CALLED_AS", "QVIGNITION_DRY_RUN"}},
        {LogKind::HoldMade,
         "3e0d9dca479d4bb8869a4146b06fcaa3",
         {"QVIGNITION_UNTIL", "QVIGNITION_HOLD_ID", "QVIGNITION_USER", "QVIGNITION_PROCESS_ID",
          "QVIGNITION_REASON"}},
        {LogKind::HoldEnded,
         "1a8c1cfd773d4efdac9fec7e7151785e",
         {"QVIGNITION_HOLD_ID", "QVIGNITION_ENDED_BY", "QVIGNITION_REASON"}},
        {LogKind::WarningShown, "610911be10ec4280a0766135dad05a37", {}},
        {LogKind::PostponeAsked, "e49ae37436514a6ca9c9a830675ae849", {}},
        {LogKind::AbortingShutdown, "19dd14a81e20489887cda160a1a757b7", {}},
        {LogKind::ShutdownAborted, "9a80714987164de6b7e1a20e0580b76f", {}},
        {LogKind::Resumed, "21093fedb7c6453ea77211e033417dcf", {}},
        {LogKind::ClientLinesLeftOut,
         "828381399649413d9f56823ffad7e540",
         {"QVIGNITION_LEFT_OUT", "QVIGNITION_USER", "QVIGNITION_LEFT_OUT_EVENT_ID",
          "QVIGNITION_MINUTE_FROM"}},
        {LogKind::OtherWarning, "dba0f60207f94ba8a00e67437a2a8b16", {}},
        {LogKind::PowerLostEarly,
         "4351aaf84d0a4673be64280d4e260b74",
         {"QVIGNITION_ENDING", "QVIGNITION_ALIVE_AT", "QVIGNITION_POWER_LOST_BEFORE",
          "QVIGNITION_OFF_SINCE", "QVIGNITION_CUT_SECONDS_LEAST", "QVIGNITION_CUT_SECONDS_MOST",
          "QVIGNITION_OFF_DELAY_SECONDS", "QVIGNITION_ACTION"}},
        {LogKind::ServiceEndedUnexpectedly,
         "8b45f1522664404aae940c9b6ceb2534",
         {"QVIGNITION_ENDING", "QVIGNITION_ALIVE_AT", "QVIGNITION_ACTION", "QVIGNITION_OUTCOME"}},
        {LogKind::ClockWentBack, "5fda3c8e3e7e4d49ad8fa061a3c165f0", {}},
        {LogKind::ActionUnavailable, "9576c0f5615845fd8bf69674be904090", {}},
        {LogKind::DeskSimulatorWithoutDryRun, "df262bb3453447879aefb4d8c440d8db", {}},
        {LogKind::BeforeActionCommandFailed, "2ee3426db14b40e4aec3fcfcba034e97", {}},
        {LogKind::ActionEndedByStop, "e6b14e8a90ed47d5a7ec9852d7981a2c", {}},
        {LogKind::Fallback,
         "c1597d2183af4cc5bf4b5ff770fc65cb",
         {"QVIGNITION_ACTION", "QVIGNITION_FAILURE"}},
        {LogKind::HoldBudgetRunOut,
         "f01eb3443d4c4bafb38c39c6166f4d70",
         {"QVIGNITION_HOLD_ID", "QVIGNITION_ENDED_BY", "QVIGNITION_REASON"}},
        {LogKind::WarningNotShown, "27a6d813be524faeb1116212f3f16b54", {}},
        {LogKind::PowerLostAfterDelay,
         "9cc615a5519742dba74016c290929f4c",
         {"QVIGNITION_ENDING", "QVIGNITION_ALIVE_AT", "QVIGNITION_POWER_LOST_BEFORE",
          "QVIGNITION_OFF_SINCE", "QVIGNITION_CUT_SECONDS_LEAST", "QVIGNITION_CUT_SECONDS_MOST",
          "QVIGNITION_OFF_DELAY_SECONDS", "QVIGNITION_ACTION"}},
        {LogKind::PowerLostInShutdown,
         "4cb2b94dc1844287a1edf16f12ca5f94",
         {"QVIGNITION_ENDING", "QVIGNITION_ALIVE_AT", "QVIGNITION_POWER_LOST_BEFORE",
          "QVIGNITION_SHUTDOWN_AT", "QVIGNITION_CUT_SECONDS_LEAST", "QVIGNITION_CUT_SECONDS_MOST",
          "QVIGNITION_GRACE_SECONDS", "QVIGNITION_ACTION", "QVIGNITION_OUTCOME"}},
        {LogKind::PowerLostWhileIdle,
         "7946438c9c3a474a88162d7040c833c0",
         {"QVIGNITION_ENDING", "QVIGNITION_ALIVE_AT", "QVIGNITION_POWER_LOST_BEFORE",
          "QVIGNITION_ACTION", "QVIGNITION_OUTCOME"}},
        {LogKind::OtherError, "47e3a5642e9242d58978d618a10d716b", {}},
        {LogKind::StoppedWithError, "051cb5bb1d4b4a818fe45e891439cc6b", {}},
        {LogKind::ConfigurationRefused, "04644041a7be4add8b4fdf58e0391b62", {}},
        {LogKind::UnsafeAccess, "76638e23c1de4336bf546caebbf46524", {}},
        {LogKind::LibraryNotReady, "ab6459c886ef46bdb986a75113842ebe", {}},
        {LogKind::InputsCannotBeWatched, "4702624988514f9c8f51b4452491672c", {}},
        {LogKind::ActionFailed,
         "001977a5fc584c618cfa0f8f65b001db",
         {"QVIGNITION_ACTION", "QVIGNITION_CALLED_AS", "QVIGNITION_FAILURE"}},
        {LogKind::AbortFailed, "92568fd98bbc4e02a2a95ea103c5fe50", {}},
    };
    // Returned by reference: the entries keep their addresses, on which the pointers from
    // JournalKindOf depend.
    return kinds;
}

// LogKind::None has no entry and gives nullptr, so a caller must test the result before using it.
// A kind newly added to kEventLogKinds also gives nullptr until it has its entry in the table.
const JournalKind* JournalKindOf(LogKind kind) {
    const std::vector<JournalKind>& kinds = JournalKinds();
    // Compares kinds one by one, since an event ID cannot serve as an index: the numbers start at
    // 101 and jump from 118 to 200. HoldEnded (112), for example, is found at the twelfth entry.
    // The first match wins, so a second entry for the same kind would never be reached.
    const auto found = std::find_if(kinds.begin(), kinds.end(), [kind](const JournalKind& entry) {
        return entry.kind == kind;
    });
    // The end must be ruled out before the iterator is dereferenced. &*found turns it into a plain
    // pointer to the entry in the static table, which the caller does not own and must not delete.
    return found == kinds.end() ? nullptr : &*found;
}

}  // namespace qvignition::service
