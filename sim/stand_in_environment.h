// What the stand-in DLLs share, the desk simulator and the tests' fake WMI
// locator: settings from the environment, and a call log in the file that an
// environment variable names, one line appended per call.
#pragma once

#include <windows.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace qvignition::stand_in {

// The variable's text; empty when it is unset or longer than 1023 characters.
inline std::string Environment(const char* name) {
    char value[1024];
    const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

// Appends `line` to the file that `logVariable` names; nothing when it is unset.
// Calls from several threads write whole lines.
inline void AppendToLog(const char* logVariable, const std::string& line) {
    static std::mutex mutex;
    const std::string path = Environment(logVariable);
    if (path.empty()) return;
    std::lock_guard lock(mutex);
    if (FILE* file = std::fopen(path.c_str(), "a")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

}  // namespace qvignition::stand_in
