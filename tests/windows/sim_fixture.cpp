/*
 * Steers the simulator through process-wide QVSIM_ variables, so two fixtures alive at once would
 * overwrite each other's settings. The switches go through one helper that changes a variable and
 * then has a loaded simulator reread them. Port values travel separately, as text in a state file
 * that is swapped in by a rename.
 */
#include "tests/common/sim_fixture.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <fstream>

#include "sim/simulator_reload.h"
#include "tests/windows/test_folder.h"

namespace qvignition::test {

namespace {

// The simulator reads its environment once per process: when this process has
// loaded it, it is told to read it again after each change.
void SetSimulatorVariable(const char* name, const char* value) {
    SetEnvironmentVariableA(name, value);
    // Yields null without loading the DLL; a later load then finds the variable already set.
    const HMODULE simulator = GetModuleHandleW(L"QvGeneralIo.dll");
    const auto reload = simulator ? reinterpret_cast<stand_in::SimulatorReload*>(
                                        GetProcAddress(simulator, stand_in::kSimulatorReload))
                                  : nullptr;
    if (reload) reload();
}

}  // namespace

Simulator::Simulator()
    : folder_(Narrow(MakeTempFolder(L"qvs"))),
      statePath_(folder_ + "\\state.txt"),
      logPath_(folder_ + "\\calls.log") {
    // The state file exists before QVSIM_STATE names it.
    WriteState();
    SetEnvironmentVariableA("QVSIM_STATE", statePath_.c_str());
    SetEnvironmentVariableA("QVSIM_LOG", logPath_.c_str());
    SetEnvironmentVariableA("QVSIM_OPEN_FAIL", nullptr);
    SetEnvironmentVariableA("QVSIM_READ_FAIL", nullptr);
    SetEnvironmentVariableA("QVSIM_STRICT", nullptr);
    // Goes last and through the helper, so one reload picks up all six variables.
    SetSimulatorVariable("QVSIM_PORTS", nullptr);
}

Simulator::~Simulator() {
    // Cleared before the folder goes, so a loaded simulator is no longer pointed at deleted files.
    for (const char* name :
         {"QVSIM_STATE", "QVSIM_LOG", "QVSIM_OPEN_FAIL", "QVSIM_READ_FAIL", "QVSIM_STRICT"}) {
        SetSimulatorVariable(name, nullptr);
    }
    RemoveTree(Wide(folder_));
}

void Simulator::SetOpenFails(bool fails) {
    SetSimulatorVariable("QVSIM_OPEN_FAIL", fails ? "1" : nullptr);
}
void Simulator::SetReadFails(bool fails) {
    SetSimulatorVariable("QVSIM_READ_FAIL", fails ? "1" : nullptr);
}
void Simulator::SetStrict(bool strict) {
    SetSimulatorVariable("QVSIM_STRICT", strict ? "1" : nullptr);
}
void Simulator::StopLogging() {
    SetSimulatorVariable("QVSIM_LOG", nullptr);
}
void Simulator::UseDefaultStateFile() {
    SetSimulatorVariable("QVSIM_STATE", nullptr);
}

void Simulator::WriteState() const {
    WriteStateText(StateText(ports_));
}

void Simulator::WriteStateText(const std::string& text) const {
    const std::string next = folder_ + "\\state.next";
    {
        // The inner scope closes the stream, flushing the text before the move.
        std::ofstream state(next, std::ios::binary | std::ios::trunc);
        state << text;
    }
    // A reader may hold the old file open for a moment; try again then.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (MoveFileExA(next.c_str(), statePath_.c_str(), MOVEFILE_REPLACE_EXISTING)) return;
        Sleep(10);
    }
    ADD_FAILURE() << "cannot replace the simulator's state file";
}

void Simulator::RemoveState() const {
    if (!DeleteFileA(statePath_.c_str())) ADD_FAILURE() << "cannot remove " << statePath_;
}

void Simulator::ClearLog() {
    // The result is ignored, since there may be no log yet.
    DeleteFileA(logPath_.c_str());
}

}  // namespace qvignition::test
