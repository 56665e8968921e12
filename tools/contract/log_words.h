// The words of the service's log that the CLI prints too: the last action as
// the state file keeps it, for the log at start and for `service status`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/contract/service_state.h"

namespace qvignition::service {

// "300 s".
std::string SecondsText(int64_t seconds);

// The before-action command at `index` (from 0), as its lines name it:
// "before-action command 1".
std::string BeforeActionRole(size_t index);

// A command's end: "before-action command 1 \"x.cmd\": exit code 0", or
// "... timed out after 60 s: it and every process it started were ended".
std::string CommandResultLogText(const std::string& role, const CommandResult& result);

// The last action kept in the state file, for the log at start and for status.
std::string LastActionLogText(const LastAction& action);

// How the service's start-up line begins after its time, and so each file of
// its log: "starting: qvignition-service 1.2.0 in C:\Program Files\qvignition".
constexpr char kStartingWords[] = "starting: qvignition-service ";

// Whether `head`, a file's first bytes, is the beginning of the service's own
// log: a first line that is the start-up line after the local time as the log
// writes it ("2026-12-24T01:50:38.651+01:00 starting: qvignition-service ...").
// An empty file counts as one: it holds nothing of anyone's.
bool IsServiceLogHead(const std::string& head);

}  // namespace qvignition::service
