// The byte/bit table of one ignition read, shared by the native and Windows tests.
#pragma once

#include <cstdint>

namespace qvignition::test {

struct ReadCase {
    uint32_t value;  // the full 32-bit value the general-I/O library writes
    int32_t bit;
    int32_t expected;
};

inline constexpr ReadCase kReadCases[] = {
    {0x01, 0, 1},         {0x80, 7, 1},        {0x7F, 7, 0},        {0x100, 0, 0},
    {0xFFFFFFFF, 8, 0},   {0xFFFFFFFF, 31, 0}, {0x02, 1, 1},        {0xFD, 1, 0},
    {0xFFFFFF00, 3, 0},   {0x01, 32, 0},       {0xFF, -1, 0},       {0xFF, INT32_MIN, 0},
    {0xFF, INT32_MAX, 0}, {0x01, 33, 0},       {0x80000000, 31, 0},
};

}  // namespace qvignition::test
