// The port queries behind GetIgnitionCount, GetIgnitionData and
// qvignition_get_output_signal. They never throw.
#pragma once

#include <cstdint>

namespace qvignition {

// The number of ports, or -1 after "Library initializes fail!".
int32_t QueryIgnitionCount() noexcept;
// 1 or 0 for the input at `index`; -1 when initialisation or the read failed;
// -2 after "Relay port out of index!".
int32_t QueryIgnitionData(int32_t index) noexcept;

}  // namespace qvignition
