// One ignition input of the board, as a profile describes it.
#pragma once

#include <cstdint>
#include <string>

namespace qvignition {

struct IgnitionPort {
    int32_t address = 0;  // its low 16 bits are the I/O-port address
    int32_t bit = 0;      // the bit tested in the byte read
    std::string method;   // only "gpio" is read
};

}  // namespace qvignition
