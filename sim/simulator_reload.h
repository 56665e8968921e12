// The desk simulator's one export beyond those of QvGeneralIo.h. The simulator
// reads its environment and its own path once, at the first call of a process;
// a program that changes QVSIM_* afterwards (the Windows tests do, between
// cases) calls this to have them read again and the state file looked at
// afresh. The board maker's library has no such export: look it up with
// GetProcAddress, never import it.
#pragma once

namespace qvignition::stand_in {

inline constexpr char kSimulatorReload[] = "QvGeneralIoSimReload";
using SimulatorReload = void();

}  // namespace qvignition::stand_in
