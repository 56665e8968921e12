// Drives the desk simulator of a Windows or Linux test through its
// environment: a state file with port values and a call log, both in a fresh
// temp folder. Each platform's tests define it (tests/<platform>/sim_fixture.cpp);
// on Linux it also places the simulator where the backend finds its provider.
// A program started from the test inherits the environment; the simulator that
// the test itself loaded is told to read it again at each change.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/capture_stdout.h"

namespace qvignition::test {

// A state file's text setting the ports to these values, one line each.
inline std::string StateText(const std::vector<std::pair<uint16_t, uint32_t>>& ports) {
    std::string text;
    for (const auto& [address, value] : ports) {
        text += std::to_string(address) + " = " + std::to_string(value) + "\n";
    }
    return text;
}

// The state file is replaced as a whole, so that a program polling meanwhile
// never reads it half-written.
class Simulator {
  public:
    Simulator();   // a fresh state and log; no switches set
    ~Simulator();  // clears the simulator's environment and removes its folder
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    void SetPortValue(uint16_t address, uint32_t value) {
        ports_.emplace_back(address, value);
        WriteState();
    }
    // Exactly these port values; every other port reads 0.
    void SetPorts(const std::vector<std::pair<uint16_t, uint32_t>>& ports) {
        ports_ = ports;
        WriteState();
    }
    void SetOpenFails(bool fails);
    void SetReadFails(bool fails);
    void SetStrict(bool strict);
    // QVSIM_STATE unset: the simulator reads QvGeneralIo.state beside itself.
    void UseDefaultStateFile();
    // The state file holds exactly `text`, written as bytes.
    void WriteStateText(const std::string& text) const;
    // No state file any more: QVSIM_STATE names a missing file.
    void RemoveState() const;
    // The calls logged since the last ClearLog, one line each, in the form of
    // platform/general_io_log.h.
    std::vector<std::string> Calls() const {
        std::ifstream log(logPath_);
        std::vector<std::string> calls;
        for (std::string line; std::getline(log, line);) calls.push_back(line);
        return calls;
    }
    void ClearLog();
    // No call log from now on, for long runs.
    void StopLogging();
    const std::string& folder() const { return folder_; }
    const std::string& statePath() const { return statePath_; }

  private:
    void WriteState() const;

    std::string folder_;
    std::string statePath_;
    std::string logPath_;
    std::vector<std::pair<uint16_t, uint32_t>> ports_;
};

}  // namespace qvignition::test
