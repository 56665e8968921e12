// One ignition input of the board, as a profile describes it.
#pragma once

#include <cstdint>
#include <string>

namespace qvignition {

// The one method the library reads: an input of any other method reads as 0.
inline constexpr char kGpio[] = "gpio";

struct IgnitionPort {
    int32_t address = 0;  // its low 16 bits are the I/O-port address
    int32_t bit = 0;      // the bit tested in the byte read
    std::string method;   // only kGpio is read
};

}  // namespace qvignition
