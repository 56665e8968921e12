// What the desk simulator asks of its system: its default state file, how a
// file looks from outside, and the time. The rest of the simulator is the
// same on every system.
#pragma once

#include <cstdint>
#include <string>

namespace qvignition::sim {

// QvGeneralIo.state in the folder of the simulator's own library file; empty
// when its path cannot be had.
std::string DefaultStatePath();

// How the state file looks from outside, without opening it: whether it is
// there, its size, and its creation (or status change) and last write times,
// in 100 ns units.
struct FileLook {
    enum class Kind { Present, Absent, Unknown } kind = Kind::Unknown;
    uint64_t size = 0;
    uint64_t created = 0;
    uint64_t written = 0;
    bool operator==(const FileLook& other) const {
        return kind == other.kind && size == other.size && created == other.created &&
               written == other.written;
    }
};

// Unknown when it cannot be looked at: it is then read every time.
FileLook LookAt(const std::string& path);
// The system time in 100 ns units, on the clock of the files' write times.
uint64_t SystemTimeUnits();

}  // namespace qvignition::sim
