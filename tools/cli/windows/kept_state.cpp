/*
 * Reads the service's state file into a KeptState and can write it back with its countdown ended.
 * ReadKeptState fills the text, state and last action only when reading and parsing both succeed;
 * EndKeptCountdown then works from that kept text.
 */
#include "tools/cli/windows/kept_state.h"

#include "tools/common/windows/protected_file.h"
#include "tools/common/windows/service_files.h"
#include "tools/contract/service_names.h"

namespace qvignition::cli {

KeptState ReadKeptState(const std::wstring& folder) {
    KeptState kept;
    kept.path = folder + L"\\" + service::kServiceStateFile;
    std::string text;
    const service::FileRead read =
        service::ReadFileUpTo(kept.path, service::kStateSizeLimit, text, kept.fault);
    if (read != service::FileRead::Read) return kept;
    const service::StateReading reading = service::ParseServiceState(text);
    kept.fault = reading.fault;
    if (!kept.fault.empty()) return kept;
    kept.text = text;
    kept.state = reading.state;
    // Parsed a second time because the last action is wanted as raw JSON; with exceptions off, bad
    // text gives a value that is no object.
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_object() && document.contains("last_action")) {
        kept.lastAction = document["last_action"];
    }
    return kept;
}

bool EndKeptCountdown(const KeptState& kept, std::string& error) {
    // The document itself, not ServiceState: the state's reader does not read
    // last_run back, nor the keys of a later version.
    nlohmann::ordered_json document = nlohmann::ordered_json::parse(kept.text, nullptr, false);
    // Empty or malformed text ends here too, before anything is written.
    if (!document.is_object()) {
        error = "it is not a JSON object";
        return false;
    }
    document["off_since"] = nullptr;
    return tools::ReplaceProtectedFile(
        kept.path,
        document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n",
        error);
}

}  // namespace qvignition::cli
