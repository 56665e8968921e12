// The service's configuration qvignition-service.json: every key with its
// default, and the reader that checks every rule and reports every fault with
// its line and column.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/contract/service_names.h"

namespace qvignition::service {

enum class ServiceAction { Shutdown, Hibernate, Command, Sleep };

// "shutdown", "hibernate", "command", "sleep": the names the configuration uses.
const char* ActionName(ServiceAction action);

// What follows when "hibernate" or "sleep" cannot be done on this PC.
enum class FallbackAction { Shutdown, None };
const char* FallbackName(FallbackAction fallback);

// Who may hold the action back through the control pipe.
enum class HoldBy { Users, Administrators };
const char* HoldByName(HoldBy holdBy);

// One entry of "before_action".
struct BeforeActionCommand {
    std::string command;
    int32_t timeoutSeconds = 60;  // 1..600
};

// The defaults here are the configuration's; each key's range or words are in
// its row of the table of keys (ConfigKeys()).
struct ServiceConfig {
    int32_t offDelaySeconds = 300;
    std::optional<std::vector<int32_t>> inputs;  // the watched indexes; empty optional = "any"
    int32_t pollIntervalMs = 200;
    ServiceAction action = ServiceAction::Shutdown;
    std::string command;        // the command line of the action "command"
    int32_t graceSeconds = 30;  // for "shutdown"
    std::vector<BeforeActionCommand> beforeAction;
    std::string logFile = kServiceDefaultLog;  // relative to the service's folder
    bool dryRun = false;
    FallbackAction fallbackAction = FallbackAction::Shutdown;
    int32_t warnSeconds = 60;       // 0: no warning
    int32_t postponeMinutes = 0;    // above 0 the warning offers to postpone
    int32_t maxHoldSeconds = 1800;  // all holds together; 0: holds are refused
    HoldBy holdBy = HoldBy::Users;
    int32_t startGraceSeconds = 60;  // no action sooner after the start
    int32_t onConfirmMs = 0;         // how long "on" must read to count
};

// How long a yes to the warning holds the action back: postpone_minutes, but
// never longer than max_hold_seconds, the most that holds keep it waiting.
int32_t PostponeSeconds(const ServiceConfig& config);
// Whether postpone_minutes asks for more than max_hold_seconds allows.
bool PostponeCapped(const ServiceConfig& config);
// A postponement in words: "10 minutes", "1 minute", "90 seconds".
std::string PostponeText(int32_t seconds);
// What a clean configuration does otherwise than it says, one line each
// ("warning: ..."): postpone_minutes above max_hold_seconds.
std::vector<std::string> ConfigWarnings(const ServiceConfig& config);
// Whether a user may hold the action under `holdBy`: anyone, or only SYSTEM
// and administrators.
bool MayHold(HoldBy holdBy, bool administrator);

enum class ConfigKind { Integer, Boolean, Word, Inputs, CommandLine, BeforeAction, LogPath };

// A row of the table of keys, as the manual lists it: the key, the kind of its
// value, an integer's range (min..max), an array's most entries, or a word
// key's words, and its default (ServiceConfig's) as the manual writes it.
struct ConfigKey {
    std::string name;
    ConfigKind kind = ConfigKind::Integer;
    uint32_t min = 0;
    uint32_t max = 0;
    uint32_t mostEntries = 0;  // 0: the key takes no array
    std::vector<std::string> words;
    std::string defaultValue;
};

// Every key, in the order of the manual and of the fault for an unknown key.
std::vector<ConfigKey> ConfigKeys();

// The most entries of "inputs" and of "before_action": far beyond any board and
// any plan, and few enough that every line the service writes of them stays short.
constexpr uint32_t kMostInputs = 64;
constexpr uint32_t kMostBeforeActionCommands = 16;

// The largest configuration read: far beyond any real one. A longer text is
// refused as a whole, without being parsed.
constexpr size_t kConfigSizeLimit = 1024 * 1024;

// How many faults are shown at most, in check-config and in the service's log.
constexpr size_t kFaultsShown = 100;

// A fault of the configuration: line and column (from 1; a column counts bytes
// in a UTF-8 file, characters in a UTF-16 one) of the offending key or value,
// and the rule broken, in words, naming the key. Line 0: a fault of the whole
// text, which has no place.
struct ConfigFault {
    int line = 0;
    int column = 0;
    std::string rule;
};

struct ConfigReading {
    ServiceConfig config;             // defaults where a key is missing or faulty
    std::vector<ConfigFault> faults;  // every fault, in the order of the text
    bool Clean() const { return faults.empty(); }
};

// Reads the bytes of a whole configuration file: UTF-8 (a leading byte-order
// mark is skipped) or UTF-16 with its byte-order mark, converted to UTF-8 first.
// Never throws for any bytes: more than kConfigSizeLimit of them are one fault;
// another encoding (UTF-16 without a byte-order mark, UTF-32), a UTF-16 text
// that is no text, and a syntax error are one fault each at its place; every
// other rule is checked everywhere, so all faults come out at once. Takes time
// in proportion to the text. The program acts on the configuration only when
// the reading is clean.
ConfigReading ParseServiceConfig(const std::string& bytes);

// "line L, column C: rule"; the rule alone for a fault of the whole text.
std::string DescribeFault(const ConfigFault& fault);

// The lines of `faults` to show: the first kFaultsShown of them, then
// "... and N more faults" when there are more.
std::vector<std::string> ShownFaults(std::vector<std::string> faults);

}  // namespace qvignition::service
