// The service's log lines in the journal: each line is one entry, with its
// priority from the kind's level, and a line of note also with its kind's
// message ID, its event ID and its fields by name, so that a fleet filters
// and reads them without parsing the text.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tools/contract/log_kind.h"

namespace qvignition::service {

// The syslog priority of a kind's lines: 3 error, 4 warning, 6 information
// (a line of the log alone too).
int JournalPriorityOf(LogKind kind);

// The entry's fields, each "NAME=value": MESSAGE, PRIORITY, SYSLOG_IDENTIFIER,
// then for a kind of note MESSAGE_ID, QVIGNITION_EVENT_ID and `fields` under
// the kind's names; a field beyond the names (a later version's) as
// QVIGNITION_FIELD_<its place from 1>.
std::vector<std::string> JournalEntry(LogKind kind, const std::string& text,
                                      const std::vector<std::string>& fields);

// Sends one entry; 0, or a negative errno as sd_journal_sendv gives it.
using JournalSend = std::function<int(const std::vector<std::string>& entry)>;

// The system's journal, through sd_journal_sendv.
int SendToSystemJournal(const std::vector<std::string>& entry);

class JournalWriter {
  public:
    explicit JournalWriter(JournalSend send = SendToSystemJournal) : send_(std::move(send)) {}

    // 0, or why the journal did not take it (a negative errno); the line is
    // in the service's log file either way.
    int Write(LogKind kind, const std::string& text, const std::vector<std::string>& fields) const {
        return send_(JournalEntry(kind, text, fields));
    }

  private:
    JournalSend send_;
};

}  // namespace qvignition::service
