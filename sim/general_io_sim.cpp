// A QvGeneralIo.dll for desks and tests. It is NOT the board maker's library and
// must never be shipped to a vehicle: it touches no hardware.
//
// Environment:
//   QVSIM_STATE      path of the state file, read again at every call; when it
//                    is not set, QvGeneralIo.state beside this DLL (a service
//                    does not inherit a console's environment)
//   QVSIM_OPEN_FAIL  "1": QvGeneralIoOpen fails
//   QVSIM_READ_FAIL  "1": QvGetGeneralIoVal fails
//   QVSIM_STRICT     "1": a read fails unless access is open (open sets, close
//                    clears, no nesting)
//   QVSIM_LOG        path of a call log; one line per call is appended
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
// Ports that are not listed read 0.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

struct SimState {
    std::map<unsigned, unsigned> ports;
    bool openFails = false;
    bool readFails = false;
    bool strict = false;
};

std::atomic<bool> accessOpen{false};
std::mutex logMutex;

std::string Environment(const char* name) {
    char value[1024];
    const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

bool Switch(const char* name) {
    return Environment(name) == "1";
}

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

void ParseEntry(const std::string& key, const std::string& value, SimState& state) {
    if (key == "open") {
        state.openFails = value == "fail";
    } else if (key == "read") {
        state.readFails = value == "fail";
    } else if (!key.empty()) {
        state.ports[std::strtoul(key.c_str(), nullptr, 0)] =
            static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 0));
    }
}

void ParseLine(std::string line, SimState& state) {
    line = line.substr(0, line.find('#'));
    const size_t equals = line.find('=');
    if (equals == std::string::npos) return;
    ParseEntry(Trim(line.substr(0, equals)), Trim(line.substr(equals + 1)), state);
}

void AddSwitches(SimState& state) {
    state.openFails = state.openFails || Switch("QVSIM_OPEN_FAIL");
    state.readFails = state.readFails || Switch("QVSIM_READ_FAIL");
    state.strict = Switch("QVSIM_STRICT");
}

// QVSIM_PORTS: the whole configuration, taken once at the first call, so that a
// call touches neither the environment nor a file. Null in file mode.
const SimState* InMemoryState() {
    static const SimState* const state = []() -> const SimState* {
        const std::string portList = Environment("QVSIM_PORTS");
        if (portList.empty()) return nullptr;
        auto* parsed = new SimState;
        for (size_t start = 0;;) {
            const size_t comma = portList.find(',', start);
            ParseLine(portList.substr(start, comma - start), *parsed);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        AddSwitches(*parsed);
        return parsed;
    }();
    return state;
}

// QvGeneralIo.state in the folder of this DLL.
std::wstring DefaultStatePath() {
    HMODULE self = nullptr;
    wchar_t path[32768];
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&DefaultStatePath), &self)) {
        return std::wstring();
    }
    const DWORD length = GetModuleFileNameW(self, path, sizeof path / sizeof path[0]);
    if (length == 0 || length >= sizeof path / sizeof path[0]) return std::wstring();
    std::wstring folder(path, length);
    return folder.substr(0, folder.rfind(L'\\') + 1) + L"QvGeneralIo.state";
}

FILE* OpenStateFile() {
    const std::string path = Environment("QVSIM_STATE");
    if (!path.empty()) return std::fopen(path.c_str(), "r");
    const std::wstring beside = DefaultStatePath();
    return beside.empty() ? nullptr : _wfopen(beside.c_str(), L"r");
}

SimState FileState() {
    SimState state;
    if (FILE* file = OpenStateFile()) {
        char line[512];
        while (std::fgets(line, sizeof line, file)) ParseLine(line, state);
        std::fclose(file);
    }
    AddSwitches(state);
    return state;
}

// Runs `answer` on the current state; in file mode the state file is read
// afresh and the call is logged.
template <typename Answer>
int Call(Answer answer) {
    if (const SimState* memory = InMemoryState()) return answer(*memory, false);
    return answer(FileState(), true);
}

void Log(const char* format, ...) {
    const std::string path = Environment("QVSIM_LOG");
    if (path.empty()) return;
    std::lock_guard lock(logMutex);
    if (FILE* file = std::fopen(path.c_str(), "a")) {
        va_list arguments;
        va_start(arguments, format);
        std::vfprintf(file, format, arguments);
        va_end(arguments);
        std::fputc('\n', file);
        std::fclose(file);
    }
}

}  // namespace

extern "C" {

__declspec(dllexport) int QvGeneralIoOpen(void) {
    return Call([](const SimState& state, bool logged) {
        const int result = state.openFails ? 0 : 1;
        if (result != 0) accessOpen = true;
        if (logged) Log("open -> %d", result);
        return result;
    });
}

__declspec(dllexport) int QvGetGeneralIoVal(int kind, unsigned short address, unsigned int* value,
                                            unsigned char width) {
    return Call([&](const SimState& state, bool logged) {
        int result = 1;
        if (state.readFails || value == nullptr || (state.strict && !accessOpen)) {
            result = 0;
        } else {
            const auto port = state.ports.find(address);
            *value = port == state.ports.end() ? 0 : port->second;
        }
        if (logged) {
            Log("read %d 0x%04x %s %u -> %d", kind, address, value ? "value" : "null", width,
                result);
        }
        return result;
    });
}

__declspec(dllexport) int QvGeneralIoClose(void) {
    return Call([](const SimState&, bool logged) {
        accessOpen = false;
        if (logged) Log("close");
        return 1;
    });
}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}

}  // extern "C"
