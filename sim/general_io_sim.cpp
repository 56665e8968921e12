// A QvGeneralIo.dll for desks and tests. It is NOT the board maker's library and
// must never be shipped to a vehicle: it touches no hardware.
//
// Environment:
//   QVSIM_STATE      path of the state file, looked up at every call; when it
//                    is not set, QvGeneralIo.state beside this DLL (a service
//                    does not inherit a console's environment). The file is
//                    read again when it has changed: its size, its times, or
//                    whether it is there.
//   QVSIM_OPEN_FAIL  "1": QvGeneralIoOpen fails
//   QVSIM_READ_FAIL  "1": QvGetGeneralIoVal fails
//   QVSIM_STRICT     "1": a read fails unless access is open (open sets, close
//                    clears, no nesting)
//   QVSIM_LOG        path of a call log; one line per call is appended, in the
//                    form of platform/general_io_log.h, and every warning
//   QVSIM_PORTS      port values kept in memory instead of a state file,
//                    "0x300=0x01,0x301=0x80"; for benchmarks and stress runs.
//                    When it is set at the first call, it and the switches
//                    above are read once and nothing is logged: no call
//                    touches a file or the environment after that.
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
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/QvGeneralIo.h"
#include "platform/general_io_log.h"
#include "sim/sim_system.h"
#include "sim/stand_in_environment.h"

namespace {

namespace sim = qvignition::sim;

struct SimState {
    std::map<unsigned, unsigned> ports;
    bool openFails = false;
    bool readFails = false;
    bool strict = false;
};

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

void AddSwitches(SimState& state) {
    state.openFails = state.openFails || Switch("QVSIM_OPEN_FAIL");
    state.readFails = state.readFails || Switch("QVSIM_READ_FAIL");
    state.strict = Switch("QVSIM_STRICT");
}

void Log(const std::string& line) {
    qvignition::stand_in::AppendToLog("QVSIM_LOG", line);
}

void Warn(const std::string& warning, bool logged) {
    std::fprintf(stderr, "%s\n", warning.c_str());
    std::fflush(stderr);
    if (logged) Log(warning);
}

// QVSIM_PORTS: the whole configuration, taken once at the first call, so that a
// call touches neither the environment nor a file. Null in file mode.
const SimState* InMemoryState() {
    static const SimState* const state = []() -> const SimState* {
        const std::string portList = Environment("QVSIM_PORTS");
        if (portList.empty()) return nullptr;
        auto* parsed = new SimState;
        Warnings warnings;
        size_t entryNumber = 0;
        for (size_t start = 0;;) {
            const size_t comma = portList.find(',', start);
            ParseLine(portList.substr(start, comma - start),
                      "QVSIM_PORTS entry " + std::to_string(++entryNumber), *parsed, warnings);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        for (const auto& warning : warnings) Warn(warning, false);
        AddSwitches(*parsed);
        return parsed;
    }();
    return state;
}

// The state file: the one QVSIM_STATE names, else QvGeneralIo.state beside this
// DLL, which a service (that inherits no console's environment) finds there.
struct StateFile {
    std::string path;
    bool optional;  // the default file: its absence is no fault
};

StateFile StatePath() {
    const std::string named = Environment("QVSIM_STATE");
    if (!named.empty()) return {named, false};
    return {sim::DefaultStatePath(), true};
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

// The state file as last read: where, how it looked just before, when, what it
// held (none when it could not be read) and the state taken from it.
struct TakenFile {
    std::string path;
    sim::FileLook look;
    uint64_t lookedAt = 0;  // system time, 100 ns units
    std::optional<std::string> contents;
    SimState state;
};

// A file rewritten with the same size within the resolution of its write time
// looks as before. So the file is taken from memory only when it looks as it
// did and that look was had at least 2 s after its last write time: any later
// write then gets a later write time, even on FAT with its 2 s steps. A file
// written in the last 2 s (or stamped in the future) is read at every call,
// which costs nothing once it has settled.
constexpr uint64_t kWriteTimeMargin = 2 * 10000000ULL;

bool StillTheSame(const TakenFile& taken, const std::string& path, const sim::FileLook& look) {
    if (taken.path != path || look.kind == sim::FileLook::Kind::Unknown || !(taken.look == look)) {
        return false;
    }
    return look.kind == sim::FileLook::Kind::Absent ||
           (taken.lookedAt >= look.written && taken.lookedAt - look.written >= kWriteTimeMargin);
}

// Takes the state file into `state`, reading it again only when it has
// changed, and tells its warnings once for each version of it: a version is
// its path and its contents (none when it could not be read), so a file that
// is rewritten alike stays quiet, and one that vanishes and comes back is told
// again.
void TakeStateFile(const StateFile& file, SimState& state) {
    const std::string& path = file.path;
    static std::mutex mutex;
    static std::optional<TakenFile> taken;
    // Looking and reading under the lock too: versions are compared in the order they were read.
    std::lock_guard lock(mutex);
    const uint64_t now = sim::SystemTimeUnits();
    const sim::FileLook look = sim::LookAt(path);
    if (taken && StillTheSame(*taken, path, look)) {
        state = taken->state;
        return;
    }
    const StateFileRead read = ReadWholeFile(path);
    Warnings warnings;
    if (read.contents) {
        ParseStateText(path, *read.contents, state, warnings);
    } else if (!(file.optional && read.error == ENOENT)) {
        warnings.push_back(Warning("cannot read the state file " + path + " (" + read.failure +
                                   "): every port reads 0"));
    }
    const bool sameVersion = taken && taken->path == path && taken->contents == read.contents;
    taken = TakenFile{path, look, now, read.contents, state};
    if (sameVersion) return;
    for (const auto& warning : warnings) Warn(warning, true);
}

SimState FileState() {
    SimState state;
    const StateFile file = StatePath();
    if (!file.path.empty()) TakeStateFile(file, state);
    AddSwitches(state);
    return state;
}

// Runs `answer` on the current state; in file mode the state file is looked at
// (and read when it has changed) and the call is logged.
template <typename Answer>
int Call(Answer answer) {
    if (const SimState* memory = InMemoryState()) return answer(*memory, false);
    return answer(FileState(), true);
}

}  // namespace

// The functions of QvGeneralIo.h, in C linkage: a definition that differs from
// its declaration there is a conflict the compiler reports.
extern "C" {

int QvGeneralIoOpen(void) {
    return Call([](const SimState& state, bool logged) {
        const int result = state.openFails ? 0 : 1;
        if (result != 0) accessOpen = true;
        if (logged) Log(qvignition::general_io_log::OpenCall(result));
        return result;
    });
}

int QvGetGeneralIoVal(int kind, unsigned short address, unsigned int* value, unsigned char width) {
    return Call([&](const SimState& state, bool logged) {
        int result = 1;
        if (state.readFails || value == nullptr || (state.strict && !accessOpen)) {
            result = 0;
        } else {
            const auto port = state.ports.find(address);
            *value = port == state.ports.end() ? 0 : port->second;
        }
        if (logged) Log(qvignition::general_io_log::ReadCall(kind, address, value, width, result));
        return result;
    });
}

int QvGeneralIoClose(void) {
    return Call([](const SimState&, bool logged) {
        accessOpen = false;
        if (logged) Log(qvignition::general_io_log::CloseCall());
        return 1;
    });
}

}  // extern "C"
