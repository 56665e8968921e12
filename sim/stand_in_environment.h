// What the stand-in DLLs share, the desk simulator and the tests' fake WMI
// locator: settings from the environment, and a call log in the file that an
// environment variable names, one line appended per call.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace qvignition::stand_in {

// The variable's value, of any length; empty when it is not set.
inline std::string Environment(const char* name) {
#ifndef _WIN32
    const char* value = std::getenv(name);
    return value ? value : "";
#else
    std::string value(256, '\0');
    for (;;) {
        const DWORD length =
            GetEnvironmentVariableA(name, value.data(), static_cast<DWORD>(value.size()));
        if (length < value.size()) return value.substr(0, length);
        value.resize(length);  // the size it needs, its terminator included
    }
#endif
}

// Appends `line` to the log at `path`; nothing when the path is empty. Calls
// from several threads write whole lines.
inline void AppendToLogFile(const std::string& path, const std::string& line) {
    static std::mutex mutex;
    if (path.empty()) return;
    std::lock_guard lock(mutex);
    if (FILE* file = std::fopen(path.c_str(), "a")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

// Appends `line` to the file that `logVariable` names; nothing when it is unset.
inline void AppendToLog(const char* logVariable, const std::string& line) {
    AppendToLogFile(Environment(logVariable), line);
}

}  // namespace qvignition::stand_in
