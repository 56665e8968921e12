// Drives the general-I/O simulator of a Windows test through its environment:
// a state file with port values and a call log, both in a fresh temp folder.
// A program started from the test inherits the environment; the simulator that
// the test itself loaded is told to read it again at each change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/common/capture_stdout.h"

namespace qvignition::test {

// The state file is replaced as a whole, so that a program polling meanwhile
// never reads it half-written.
class Simulator {
  public:
    Simulator();   // a fresh state and log; no switches set
    ~Simulator();  // clears the simulator's environment and removes its folder
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    void SetPortValue(uint16_t address, uint32_t value);
    // Exactly these port values; every other port reads 0.
    void SetPorts(const std::vector<std::pair<uint16_t, uint32_t>>& ports);
    void SetOpenFails(bool fails);
    void SetReadFails(bool fails);
    void SetStrict(bool strict);
    // No call log: QVSIM_LOG unset, so that many threads stay off the disk.
    void StopLog();
    // QVSIM_STATE unset: the simulator reads QvGeneralIo.state beside its DLL.
    void UseDefaultStateFile();
    // The state file holds exactly `text`, written as bytes.
    void WriteStateText(const std::string& text) const;
    // No state file any more: QVSIM_STATE names a missing file.
    void RemoveState() const;
    // The calls logged since the last ClearLog, one line each, in the form of
    // platform/general_io_log.h.
    std::vector<std::string> Calls() const;
    void ClearLog();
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
