// The desk simulator as a Linux test's general-I/O provider: placed in the
// library folder of the system tree, where the backend finds it when nothing
// lies beside the test program, and driven through its environment, with a
// state file and a call log in a fresh folder.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qvignition::test {

class Simulator {
  public:
    Simulator();   // a fresh state and log; no switches set
    ~Simulator();  // clears the simulator's environment and removes its folder
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    void SetPortValue(uint16_t address, uint32_t value);
    void SetOpenFails(bool fails);
    void SetReadFails(bool fails);
    void SetStrict(bool strict);
    // The calls logged, one line each, in the form of platform/general_io_log.h.
    std::vector<std::string> Calls() const;

  private:
    void WriteState() const;

    std::string folder_;
    std::vector<std::pair<uint16_t, uint32_t>> ports_;
};

}  // namespace qvignition::test
