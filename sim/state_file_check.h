// When the desk simulator reads its state file again. A look at the file (its
// presence, size and times, had without opening it) is cheap; reading it is
// not. The file is read when it looks otherwise than when it was last read,
// and also while that read may have missed a rewrite that left the look as it
// was: a rewrite of the same size within one step of the clock that stamps the
// write time keeps that time. Times are in 100 ns units.
#pragma once

#include <cstdint>

#include "sim/sim_system.h"

namespace qvignition::sim {

inline constexpr uint64_t kFileTimeSecond = 10000000;

// One step of the clock that stamped `written`. A time on a whole second may
// come from FAT, which steps by 2 s (some others by 1 s). Any other comes from
// a clock that steps in milliseconds (Windows' tick of up to 15.6 ms, Linux's
// of up to 10 ms, exFAT's 10 ms): 100 ms leave room to spare.
inline uint64_t WriteTimeStep(uint64_t written) {
    return written % kFileTimeSecond == 0 ? 2 * kFileTimeSecond : kFileTimeSecond / 10;
}

// The state file as last read: how it looked just before, and when that look
// was had (system time).
struct LastRead {
    FileLook look;
    uint64_t lookedAt = 0;
};

// True when the file that looks as `look` now must be read again. A file that
// cannot be looked at is read every time; an absent one that is still absent
// is not. A present one that looks as before is read again until a read comes
// one step or more after its write time: any later write then gets a later
// time. A write time ahead of the clock counts as just now.
inline bool MustRead(const LastRead& last, const FileLook& look) {
    if (look.kind == FileLook::Kind::Unknown || !(last.look == look)) return true;
    if (look.kind == FileLook::Kind::Absent) return false;
    return last.lookedAt < look.written ||
           last.lookedAt - look.written < WriteTimeStep(look.written);
}

}  // namespace qvignition::sim
