// Arbitrary bytes as the service's configuration file, through the encoding
// detection into the table of keys. A refused text gives faults in text order,
// each at a place inside the text (or line 0, the whole text); an accepted one
// holds only values its keys allow, and written out again (as UTF-8, with a
// BOM, as UTF-16) it reads back the same.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz/fuzz_checks.h"
#include "text/utf8.h"
#include "tools/common/text_encoding.h"
#include "tools/contract/service_config.h"

namespace {

using namespace qvignition;
using fuzz::Require;
using service::ServiceConfig;

// What a parse may take: the JSON values and their places, a few hundred
// bytes for each byte of the smallest value ("0,"), and the reader's tables.
constexpr size_t kMemoryFactor = 400;
constexpr size_t kMemorySlack = 256 * 1024;

// The tuple holds references, so the configuration has to outlive it. beforeAction is not in it
// and is compared element by element in Same. A new field has to be added here, or the round trip
// would not notice it reading back changed.
auto Fields(const ServiceConfig& c) {
    return std::tie(c.offDelaySeconds, c.inputs, c.pollIntervalMs, c.action, c.command,
                    c.graceSeconds, c.logFile, c.dryRun, c.fallbackAction, c.warnSeconds,
                    c.postponeMinutes, c.maxHoldSeconds, c.holdBy, c.startGraceSeconds,
                    c.onConfirmMs);
}

bool Same(const ServiceConfig& a, const ServiceConfig& b) {
    // The sizes are compared first because the loop below indexes b with a's count.
    if (Fields(a) != Fields(b) || a.beforeAction.size() != b.beforeAction.size()) return false;
    for (size_t i = 0; i < a.beforeAction.size(); ++i) {
        if (a.beforeAction[i].command != b.beforeAction[i].command ||
            a.beforeAction[i].timeoutSeconds != b.beforeAction[i].timeoutSeconds) {
            return false;
        }
    }
    return true;
}

// The integer keys by name, for their ranges in the table of keys.
const struct {
    const char* name;
    int32_t ServiceConfig::*member;
} kIntegers[] = {
    {"off_delay_seconds", &ServiceConfig::offDelaySeconds},
    {"poll_interval_ms", &ServiceConfig::pollIntervalMs},
    {"grace_seconds", &ServiceConfig::graceSeconds},
    {"warn_seconds", &ServiceConfig::warnSeconds},
    {"postpone_minutes", &ServiceConfig::postponeMinutes},
    {"max_hold_seconds", &ServiceConfig::maxHoldSeconds},
    {"start_grace_seconds", &ServiceConfig::startGraceSeconds},
    {"on_confirm_ms", &ServiceConfig::onConfirmMs},
};

const std::vector<service::ConfigKey>& Keys() {
    // Built once, on the first call. That call comes from RequireValuesAllowed, after the metered
    // block has ended, so the table is not part of what a parse is charged for.
    static const std::vector<service::ConfigKey> keys = service::ConfigKeys();
    return keys;
}

void RequireValuesAllowed(const ServiceConfig& config) {
    for (const auto& integer : kIntegers) {
        for (const service::ConfigKey& key : Keys()) {
            // The name is the only link between kIntegers and the table of keys, so both have to
            // spell it alike for the range to be applied.
            if (key.name != integer.name) continue;
            const int64_t value = config.*integer.member;
            Require(value >= key.min && value <= key.max, "an integer outside its range");
        }
    }
    // No inputs at all is allowed and leaves nothing to check, but a list that is present has to
    // hold at least one.
    if (config.inputs) {
        const std::vector<int32_t>& inputs = *config.inputs;
        Require(!inputs.empty() && inputs.size() <= service::kMostInputs, "inputs: how many");
        for (size_t i = 0; i < inputs.size(); ++i) {
            Require(inputs[i] >= 0, "a negative input index");
            // Each index is compared with those before it, so each pair is met once: for 2, 5, 2
            // the repeat shows at i = 2, j = 0. The limit on the count, checked above, keeps this
            // small.
            for (size_t j = 0; j < i; ++j) Require(inputs[i] != inputs[j], "an input twice");
        }
    }
    Require(config.beforeAction.size() <= service::kMostBeforeActionCommands,
            "before_action: how many");
    for (const service::BeforeActionCommand& command : config.beforeAction) {
        Require(command.timeoutSeconds >= 1 && command.timeoutSeconds <= 600,
                "a before-action timeout outside 1..600");
        Require(!command.command.empty() && fuzz::IsCleanUtf8(command.command),
                "a before-action command empty, with a NUL or no UTF-8");
    }
    // Unlike a before-action command, this one may be empty, as long as the action is not the one
    // that needs it.
    Require(fuzz::IsCleanUtf8(config.command), "the command with a NUL or no UTF-8");
    Require(config.action != service::ServiceAction::Command || !config.command.empty(),
            "the action \"command\" without its command");
    Require(!config.logFile.empty() && fuzz::IsCleanUtf8(config.logFile),
            "log_file empty, with a NUL or no UTF-8");
}

// The configuration as its owner would write it: each key that differs from
// its default.
std::string Written(const ServiceConfig& config) {
    const ServiceConfig defaults;
    // The ordered type keeps the keys as they are inserted, so the order of the statements below
    // is the order of the text.
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    for (const auto& integer : kIntegers) {
        // A key left out has to read back as its default, so the round trip also compares the
        // reader's defaults with those of a fresh ServiceConfig.
        if (config.*integer.member != defaults.*integer.member) {
            document[integer.name] = config.*integer.member;
        }
    }
    if (config.inputs) document["inputs"] = *config.inputs;
    if (config.action != defaults.action) document["action"] = ActionName(config.action);
    // Written by the action, not by a difference from the default. With another action the key is
    // absent, and Same can hold only if the reader then gives the same command as before.
    if (config.action == service::ServiceAction::Command) document["command"] = config.command;
    for (const service::BeforeActionCommand& command : config.beforeAction) {
        // The first push_back turns the null that operator[] creates into an array, so without
        // commands the key does not appear at all. The nested braces become one object of two
        // keys.
        document["before_action"].push_back(
            {{"command", command.command}, {"timeout_seconds", command.timeoutSeconds}});
    }
    if (config.logFile != defaults.logFile) document["log_file"] = config.logFile;
    if (config.dryRun) document["dry_run"] = true;
    if (config.fallbackAction != defaults.fallbackAction) {
        document["fallback_action"] = FallbackName(config.fallbackAction);
    }
    if (config.holdBy != defaults.holdBy) document["hold_by"] = HoldByName(config.holdBy);
    // dump throws on a string that is not UTF-8, so the configuration has to pass
    // RequireValuesAllowed before it gets here.
    return document.dump(2);
}

std::string Utf16LeWithBom(const std::string& utf8) {
    std::string bytes = "\xFF\xFE";
    const auto unit = [&bytes](uint32_t value) {
        bytes += static_cast<char>(value & 0xFF);
        bytes += static_cast<char>(value >> 8);
    };
    for (size_t at = 0; at < utf8.size();) {
        const text::Utf8Character character = text::Utf8CharacterAt(utf8, at);
        at += character.length;
        if (character.codePoint >= 0x10000) {
            // Above U+FFFF a character takes two units. U+1F600 less 0x10000 is 0xF600: its upper
            // bits, 0x3D, give 0xD83D and its lower ten, 0x200, give 0xDE00, written as the bytes
            // 3D D8 00 DE.
            unit(0xD800 + ((character.codePoint - 0x10000) >> 10));
            unit(0xDC00 + ((character.codePoint - 0x10000) & 0x3FF));
        } else {
            unit(character.codePoint);
        }
    }
    return bytes;
}

// The length of each line of the text as the reader counts its columns:
// bytes of UTF-8, UTF-16 units (at least one for each character) after the BOM.
std::vector<size_t> LineLengths(const std::string& bytes) {
    const tools::TextEncoding encoding = tools::DetectEncoding(bytes);
    // Even an empty text has one line, of length 0, and a text ending in a line break has an empty
    // line after it.
    std::vector<size_t> lengths{0};
    if (tools::IsUtf16WithBom(encoding)) {
        const bool little = encoding == tools::TextEncoding::Utf16LeWithBom;
        for (size_t at = 2; at < bytes.size(); at += 2) {
            const auto first = static_cast<unsigned char>(bytes[at]);
            // An odd last byte still counts as one unit. The 0xFF in place of its partner keeps it
            // from passing for a line break: a lone 0A becomes 0xFF0A or 0x0AFF.
            const auto second =
                at + 1 < bytes.size() ? static_cast<unsigned char>(bytes[at + 1]) : 0xFF;
            const unsigned unit = little ? first | second << 8 : first << 8 | second;
            if (unit == '\n') {
                lengths.push_back(0);
            } else {
                // The halves of a surrogate pair count separately, so such a character adds two to
                // its line.
                ++lengths.back();
            }
        }
        return lengths;
    }
    for (const char c : bytes) {
        if (c == '\n') {
            lengths.push_back(0);
        } else {
            ++lengths.back();
        }
    }
    return lengths;
}

void RequireFaultsPlaced(const std::string& bytes,
                         const std::vector<service::ConfigFault>& faults) {
    Require(!faults.empty(), "a refused configuration without a fault");
    const std::vector<size_t> lengths = LineLengths(bytes);
    for (size_t i = 0; i < faults.size(); ++i) {
        const service::ConfigFault& fault = faults[i];
        Require(!fault.rule.empty(), "a fault without its rule");
        if (fault.line == 0) {
            Require(fault.column == 0, "a fault of the whole text with a column");
        } else {
            // Lines count from 1. This check comes before the column's because the line indexes
            // lengths there.
            Require(fault.line >= 1 && static_cast<size_t>(fault.line) <= lengths.size(),
                    "a fault on a line the text does not have");
            // The column may be one past the end, where something missing is noticed: a line "ab"
            // allows 1 to 3, an empty line only 1.
            Require(fault.column >= 1 &&
                        static_cast<size_t>(fault.column) <= lengths[fault.line - 1] + 1,
                    "a fault at a column beyond its line");
        }
        if (i > 0) {
            const service::ConfigFault& before = faults[i - 1];
            // Two faults may share a place, so 3:5 after 3:5 passes and 3:4 after 3:5 does not.
            // Faults of the whole text, at 0:0, have to come before those with a line.
            Require(before.line < fault.line ||
                        (before.line == fault.line && before.column <= fault.column),
                    "faults out of text order");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // Declared outside the block, as the result is needed after the meter is gone.
    service::ConfigReading reading;
    {
        const fuzz::AllocationMeter meter;
        reading = service::ParseServiceConfig(bytes);
        fuzz::RequireMemoryWithin(meter, size, kMemoryFactor, kMemorySlack);
    }
    if (!reading.Clean()) {
        RequireFaultsPlaced(bytes, reading.faults);
        return 0;
    }
    // The values come before the writing: Written relies on strings that are UTF-8.
    RequireValuesAllowed(reading.config);
    const std::string written = Written(reading.config);
    for (const std::string& again : {written, "\xEF\xBB\xBF" + written, Utf16LeWithBom(written)}) {
        const service::ConfigReading reread = service::ParseServiceConfig(again);
        // Checked before the comparison, since only the configuration of an accepted text is meant
        // to match.
        Require(reread.Clean(), "an accepted configuration, written out, is refused");
        Require(Same(reread.config, reading.config), "a configuration reads back otherwise");
    }
    return 0;
}
