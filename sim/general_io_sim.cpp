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
#include <cerrno>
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
#include "sim/state_text.h"

namespace {

namespace sim = qvignition::sim;

using qvignition::sim::ParseLine;
using qvignition::sim::ParseStateText;
using qvignition::sim::SimState;
using qvignition::sim::Warning;
using qvignition::sim::Warnings;
using qvignition::stand_in::Environment;

std::atomic<bool> accessOpen{false};

bool Switch(const char* name) {
    return Environment(name) == "1";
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
