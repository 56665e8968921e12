// The state file qvignition-service.state beside the service as its management
// reads it: status shows the last action, install says whether a countdown is
// kept, and uninstall ends that countdown.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tools/contract/service_state.h"

namespace qvignition::cli {

struct KeptState {
    std::wstring path;
    std::string fault;            // why it cannot be read; empty when read or missing
    std::string text;             // the file as written; empty when missing or unreadable
    service::ServiceState state;  // empty when missing or unreadable
    nlohmann::json lastAction;    // its "last_action" as written, or null
};

// The state file in the service's `folder`.
KeptState ReadKeptState(const std::wstring& folder);

// Replaces the state file with its off moment made null, so that no later start
// of the service resumes that countdown; every other key stays as written, the
// last action and the last run included. False with `error` when it cannot be
// written. Only for a state that was read.
bool EndKeptCountdown(const KeptState& kept, std::string& error);

}  // namespace qvignition::cli
