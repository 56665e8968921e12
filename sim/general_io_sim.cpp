// A QvGeneralIo.dll (on Linux libQvGeneralIo.so) for desks and tests. It is NOT the board maker's
// library and must never be shipped to a vehicle: it touches no hardware.
//
// Environment, read with this library's own path at the first call of a process
// (and again at QvGeneralIoSimReload, sim/simulator_reload.h):
//   QVSIM_STATE      path of the state file; when it is not set,
//                    QvGeneralIo.state beside this library (a service does
//                    not inherit a console's environment)
//   QVSIM_OPEN_FAIL  "1": QvGeneralIoOpen fails
//   QVSIM_READ_FAIL  "1": QvGetGeneralIoVal fails
//   QVSIM_STRICT     "1": a read fails unless access is open (open sets, close
//                    clears, no nesting)
//   QVSIM_LOG        path of a call log; one line per call is appended, in the
//                    form of platform/general_io_log.h, and every warning
//   QVSIM_PORTS      port values kept in memory instead of a state file,
//                    "0x300=0x01,0x301=0x80"; for benchmarks and stress runs.
//                    No call touches a file then, and nothing is logged.
//
// The state file is looked at once per access: at QvGeneralIoOpen, and at a
// QvGetGeneralIoVal made while access is not open. A read between an open and
// its close answers from what the open found; a close looks at nothing. (The
// library opens, reads and closes for each GetIgnitionData: one look for each
// input it reads.) A look takes the file's presence, size and times without
// opening it; the file is read again when they changed, and also while the
// last read came less than one step of the file system's clock after the
// file's write time, since a rewrite of the same size within that step leaves
// them as they were: 2 s after a write time on a whole second (FAT steps by
// 2 s), else 100 ms (sim/state_file_check.h). A file that has settled is not
// read again until it changes.
//
// State file, one entry per line, '#' starts a comment:
//   0x300 = 0x01     the full 32-bit value that a read of port 0x300 returns
//   open = fail      same as QVSIM_OPEN_FAIL=1
//   read = fail      same as QVSIM_READ_FAIL=1
// Ports that are not listed read 0. A line that is none of these, and a state
// file that cannot be read, are told on standard error and in the log, once
// for each change of the file; such a line is ignored.
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/QvGeneralIo.h"
#include "platform/general_io_log.h"
#include "sim/sim_system.h"
#include "sim/stand_in_environment.h"
#include "sim/state_file_check.h"

namespace {

namespace sim = qvignition::sim;

struct SimState {
    std::map<unsigned, unsigned> ports;
    bool openFails = false;
    bool readFails = false;
    bool strict = false;
};

using qvignition::sim::MustRead;
using qvignition::stand_in::Environment;
using Warnings = std::vector<std::string>;

// A warning as the simulator tells it, apart from the host's own lines.
std::string Warning(const std::string& text) {
    return "QvGeneralIo simulator: " + text;
}

std::atomic<bool> accessOpen{false};

bool Switch(const char* name) {
    return Environment(name) == "1";
}

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// `text` with its control bytes as \xNN, so that a warning quoting a line
// shows the line whole and stays one line.
std::string Printable(const std::string& text) {
    std::string shown;
    for (const char byte : text) {
        if (static_cast<unsigned char>(byte) < 0x20 && byte != '\t') {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(byte));
            shown += escape;
        } else {
            shown += byte;
        }
    }
    return shown;
}

// The whole number that the whole of `text` holds, written as in C: decimal,
// 0x hexadecimal or, after a leading 0, octal. Beyond 64 bits it is
// ULLONG_MAX, which every limit below refuses.
std::optional<unsigned long long> Number(const std::string& text) {
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const unsigned long long number = std::strtoull(text.c_str(), &end, 0);
    if (end != text.c_str() + text.size()) return std::nullopt;
    return errno == ERANGE ? ULLONG_MAX : number;
}

// Takes one entry into `state`; the reason it cannot be taken, or empty.
std::string ParseEntry(const std::string& key, const std::string& value, SimState& state) {
    if (key.empty()) return "no key before \"=\"";
    if (value.empty()) return "no value after \"=\"";
    if (key == "open" || key == "read") {
        if (value != "fail") return key + " takes only \"fail\"";
        (key == "open" ? state.openFails : state.readFails) = true;
        return std::string();
    }
    if (!std::isdigit(static_cast<unsigned char>(key[0]))) {
        return "unknown key \"" + key + "\": a port number, open or read";
    }
    const std::string notANumber = "\" is not a number (decimal, 0x hex or 0 octal)";
    const auto port = Number(key);
    if (!port) return "the port \"" + key + notANumber;
    if (*port > 0xFFFF) return "the port " + key + " is beyond 0xffff";
    const auto number = Number(value);
    if (!number) return "the value \"" + value + notANumber;
    if (*number > 0xFFFFFFFF) return "the value " + value + " is beyond 32 bits";
    state.ports[static_cast<unsigned>(*port)] = static_cast<unsigned>(*number);
    return std::string();
}

// Takes one line of the state file (or one entry of QVSIM_PORTS) into `state`;
// a line it refuses adds a warning that names it by `where` and shows it.
void ParseLine(const std::string& line, const std::string& where, SimState& state,
               Warnings& warnings) {
    const std::string entry = Trim(line.substr(0, line.find('#')));
    if (entry.empty()) return;
    const size_t equals = entry.find('=');
    const std::string reason =
        equals == std::string::npos
            ? "no \"=\" between key and value"
            : ParseEntry(Trim(entry.substr(0, equals)), Trim(entry.substr(equals + 1)), state);
    if (!reason.empty()) {
        warnings.push_back(Printable(Warning(where + ": \"" + line + "\" ignored: " + reason)));
    }
}

void ParseStateText(const std::string& path, std::string text, SimState& state,
                    Warnings& warnings) {
    if (text.rfind("\xFF\xFE", 0) == 0 || text.rfind("\xFE\xFF", 0) == 0) {
        warnings.push_back(
            Warning(path + " is UTF-16 text: write it as ASCII or UTF-8; every port reads 0"));
        return;
    }
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);  // a UTF-8 byte order mark
    size_t lineNumber = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ParseLine(line, path + " line " + std::to_string(++lineNumber), state, warnings);
        start = end + 1;
    }
}

// The simulator's configuration, read at the first call of a process and again
// at QvGeneralIoSimReload: the environment and this DLL's own path.
struct Settings {
    std::optional<SimState> inMemory;  // QVSIM_PORTS, with the switches
    SimState switches;                 // the switches alone, no ports
    std::string logPath;               // empty: no log
    std::string statePath;             // empty when this DLL's path cannot be had
    bool stateOptional = false;        // the default file: its absence is no fault
};

// Tells a warning on standard error and in the log at `logPath` (none when empty).
void Warn(const std::string& warning, const std::string& logPath) {
    std::fprintf(stderr, "%s\n", warning.c_str());
    std::fflush(stderr);
    qvignition::stand_in::AppendToLogFile(logPath, warning);
}

void AddSwitches(const SimState& switches, SimState& state) {
    state.openFails = state.openFails || switches.openFails;
    state.readFails = state.readFails || switches.readFails;
    state.strict = switches.strict;
}

// QVSIM_PORTS parsed, its refused entries told on standard error only.
SimState PortsInMemory(const std::string& portList) {
    SimState parsed;
    Warnings warnings;
    size_t entryNumber = 0;
    for (size_t start = 0;;) {
        const size_t comma = portList.find(',', start);
        ParseLine(portList.substr(start, comma - start),
                  "QVSIM_PORTS entry " + std::to_string(++entryNumber), parsed, warnings);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    for (const auto& warning : warnings) Warn(warning, std::string());
    return parsed;
}

std::unique_ptr<Settings> ReadSettings() {
    auto settings = std::make_unique<Settings>();
    SimState& switches = settings->switches;
    switches.openFails = Switch("QVSIM_OPEN_FAIL");
    switches.readFails = Switch("QVSIM_READ_FAIL");
    switches.strict = Switch("QVSIM_STRICT");
    const std::string portList = Environment("QVSIM_PORTS");
    if (!portList.empty()) {
        settings->inMemory = PortsInMemory(portList);
        AddSwitches(switches, *settings->inMemory);
        return settings;
    }
    settings->logPath = Environment("QVSIM_LOG");
    settings->statePath = Environment("QVSIM_STATE");
    if (settings->statePath.empty()) {
        settings->statePath = sim::DefaultStatePath();
        settings->stateOptional = true;
    }
    return settings;
}

// Every configuration read in this process. A call may still hold an earlier
// one while a reload installs the next, so none is freed before the DLL is.
std::mutex settingsMutex;
std::vector<std::unique_ptr<Settings>> settingsRead;
std::atomic<const Settings*> currentSettings{nullptr};

void InstallSettings() {
    settingsRead.push_back(ReadSettings());
    currentSettings.store(settingsRead.back().get(), std::memory_order_release);
}

const Settings& CurrentSettings() {
    if (const Settings* settings = currentSettings.load(std::memory_order_acquire)) {
        return *settings;
    }
    std::lock_guard lock(settingsMutex);
    if (!currentSettings.load(std::memory_order_acquire)) InstallSettings();
    return *currentSettings.load(std::memory_order_acquire);
}

// The state file's bytes, or the reason it cannot be read.
struct StateFileRead {
    std::optional<std::string> contents;
    std::string failure;
    int error = 0;  // errno of a failed open
};

StateFileRead ReadWholeFile(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        const int error = errno;
        return {std::nullopt, std::strerror(error), error};
    }
    std::string contents;
    char block[4096];
    for (size_t read; (read = std::fread(block, 1, sizeof block, file)) > 0;) {
        contents.append(block, read);
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return {std::nullopt, "a read failed"};
    return {contents, std::string()};
}

// The state file as last read, and the state taken from it with the switches.
struct TakenFile {
    sim::LastRead read;
    SimState state;
};

// One version of the state file, by which its warnings are told once: its path
// and its contents (none when it could not be read). A file rewritten alike
// stays quiet; one that vanishes and comes back is told again.
struct FileVersion {
    std::string path;
    std::optional<std::string> contents;
    bool operator==(const FileVersion& other) const {
        return path == other.path && contents == other.contents;
    }
};

// What the state file gave for the present settings, and the last version told.
// Looking and reading under the lock too: versions are compared in the order
// they were read.
std::mutex stateMutex;
std::optional<TakenFile> taken;
std::optional<FileVersion> toldVersion;

// When a call looks at the state file.
enum class Look {
    Now,          // an open, or a read while access is not open
    UnlessTaken,  // a read between an open and its close: what the open took
    Never,        // a close, which needs no state
};

// The state for a call, under `stateMutex`: the state file is looked at, and
// read again when it has changed, as `look` says.
const SimState& FileState(const Settings& settings, Look look) {
    if (look == Look::Never) return taken ? taken->state : settings.switches;
    if (taken && look == Look::UnlessTaken) return taken->state;
    if (settings.statePath.empty()) {
        taken = TakenFile{sim::LastRead{}, settings.switches};
        return taken->state;
    }
    const std::string& path = settings.statePath;
    const uint64_t now = sim::SystemTimeUnits();
    const sim::FileLook seen = sim::LookAt(path);
    if (taken && !MustRead(taken->read, seen)) return taken->state;
    const StateFileRead read = ReadWholeFile(path);
    SimState state;
    Warnings warnings;
    if (read.contents) {
        ParseStateText(path, *read.contents, state, warnings);
    } else if (!(settings.stateOptional && read.error == ENOENT)) {
        warnings.push_back(Warning("cannot read the state file " + path + " (" + read.failure +
                                   "): every port reads 0"));
    }
    AddSwitches(settings.switches, state);
    taken = TakenFile{sim::LastRead{seen, now}, std::move(state)};
    FileVersion version{path, read.contents};
    if (!(toldVersion == version)) {
        for (const auto& warning : warnings) Warn(warning, settings.logPath);
        toldVersion = std::move(version);
    }
    return taken->state;
}

// Appends to the call log; `logPath` is null when nothing is logged.
void Log(const std::string* logPath, const std::string& line) {
    if (logPath) qvignition::stand_in::AppendToLogFile(*logPath, line);
}

// Runs `answer` on the current state: from memory with QVSIM_PORTS, else from
// the state file, looked at as `look` says, and the call is logged.
template <typename Answer>
int Call(Look look, Answer answer) {
    const Settings& settings = CurrentSettings();
    if (settings.inMemory) return answer(*settings.inMemory, nullptr);
    std::lock_guard lock(stateMutex);
    return answer(FileState(settings, look), &settings.logPath);
}

}  // namespace

// The functions of QvGeneralIo.h, in C linkage: a definition that differs from
// its declaration there is a conflict the compiler reports.
extern "C" {

int QvGeneralIoOpen(void) {
    return Call(Look::Now, [](const SimState& state, const std::string* logPath) {
        const int result = state.openFails ? 0 : 1;
        if (result != 0) accessOpen = true;
        Log(logPath, qvignition::general_io_log::OpenCall(result));
        return result;
    });
}

int QvGetGeneralIoVal(int kind, unsigned short address, unsigned int* value, unsigned char width) {
    const Look look = accessOpen ? Look::UnlessTaken : Look::Now;
    return Call(look, [&](const SimState& state, const std::string* logPath) {
        int result = 1;
        if (state.readFails || value == nullptr || (state.strict && !accessOpen)) {
            result = 0;
        } else {
            const auto port = state.ports.find(address);
            *value = port == state.ports.end() ? 0 : port->second;
        }
        Log(logPath, qvignition::general_io_log::ReadCall(kind, address, value, width, result));
        return result;
    });
}

int QvGeneralIoClose(void) {
    return Call(Look::Never, [](const SimState&, const std::string* logPath) {
        accessOpen = false;
        Log(logPath, qvignition::general_io_log::CloseCall());
        return 1;
    });
}

// Not in QvGeneralIo.h: the tests' export of sim/simulator_reload.h.
QVGENERALIO_API void QvGeneralIoSimReload(void) {
    std::lock_guard settingsLock(settingsMutex);
    InstallSettings();
    std::lock_guard stateLock(stateMutex);
    taken.reset();
}

}  // extern "C"
