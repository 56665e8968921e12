/*
 * Turns a log line into "NAME=value" strings and hands them to journald. The kind decides the
 * priority and, where it has a journal kind, the message ID and the field names.
 */
#include "tools/service/linux/journal_entry.h"

// Without it, sd_journal_sendv adds the CODE_FILE, CODE_LINE and CODE_FUNC of
// this file to every entry: the build's paths, of no use to an operator.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <sys/uio.h>
#include <systemd/sd-journal.h>

#include "tools/contract/journal_kinds.h"

namespace qvignition::service {

namespace {

constexpr char kSyslogIdentifier[] = "qvignition-service";

}  // namespace

// Kinds without a level of their own share 6 with Information, so every kind has a priority.
int JournalPriorityOf(LogKind kind) {
    switch (LevelOf(kind)) {
        case Notice::Error:
            return 3;
        case Notice::Warning:
            return 4;
        case Notice::Information:
        case Notice::None:
            break;
    }
    return 6;
}

std::vector<std::string> JournalEntry(LogKind kind, const std::string& text,
                                      const std::vector<std::string>& fields) {
    std::vector<std::string> entry{"MESSAGE=" + text,
                                   "PRIORITY=" + std::to_string(JournalPriorityOf(kind)),
                                   std::string("SYSLOG_IDENTIFIER=") + kSyslogIdentifier};
    const JournalKind* journalKind = JournalKindOf(kind);
    // A kind with no journal kind has no names for its fields: `fields` is left out and the entry
    // ends at three.
    if (journalKind == nullptr) return entry;
    entry.push_back(std::string("MESSAGE_ID=") + journalKind->messageId);
    entry.push_back("QVIGNITION_EVENT_ID=" + std::to_string(EventIdOf(kind)));
    for (size_t place = 0; place < fields.size(); ++place) {
        // With two names and three fields, the third (place 2) becomes QVIGNITION_FIELD_3.
        const std::string name = place < journalKind->fieldNames.size()
                                     ? journalKind->fieldNames[place]
                                     : "QVIGNITION_FIELD_" + std::to_string(place + 1);
        entry.push_back(name + "=" + fields[place]);
    }
    return entry;
}

int SendToSystemJournal(const std::vector<std::string>& entry) {
    std::vector<iovec> parts;
    parts.reserve(entry.size());
    for (const std::string& field : entry) {
        // The parts point into `entry`, which outlives the call. The cast is needed because
        // iov_base is not const, though sending only reads it.
        parts.push_back({const_cast<char*>(field.data()), field.size()});
    }
    return sd_journal_sendv(parts.data(), static_cast<int>(parts.size()));
}

}  // namespace qvignition::service
