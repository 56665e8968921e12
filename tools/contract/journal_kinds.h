// How each kind of line of note goes to the journal on Linux: a message ID of
// its own (128 bits, which `journalctl MESSAGE_ID=...` filters on) and the
// names of its fields, in the order that its event ID fixes for them
// (log_kind.h). An ID, once given, keeps its meaning; the journal catalog
// (cmake/linux/qvignition.catalog) and docs/operator.md list the same.
#pragma once

#include <string>
#include <vector>

#include "tools/contract/log_kind.h"

namespace qvignition::service {

struct JournalKind {
    LogKind kind = LogKind::None;
    const char* messageId = "";           // 32 lowercase hexadecimal digits
    std::vector<const char*> fieldNames;  // QVIGNITION_ENDING, ... as the fields' order
};

// One entry for each kind of kEventLogKinds, in its order.
const std::vector<JournalKind>& JournalKinds();

// The entry of `kind`, or nullptr for a line of the log alone.
const JournalKind* JournalKindOf(LogKind kind);

}  // namespace qvignition::service
