#include "tests/common/sim_fixture.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <fstream>

#include "tests/windows/test_folder.h"

namespace qvignition::test {

Simulator::Simulator()
    : folder_(Narrow(MakeTempFolder(L"qvs"))),
      statePath_(folder_ + "\\state.txt"),
      logPath_(folder_ + "\\calls.log") {
    WriteState();
    SetEnvironmentVariableA("QVSIM_STATE", statePath_.c_str());
    SetEnvironmentVariableA("QVSIM_LOG", logPath_.c_str());
    SetEnvironmentVariableA("QVSIM_OPEN_FAIL", nullptr);
    SetEnvironmentVariableA("QVSIM_READ_FAIL", nullptr);
    SetEnvironmentVariableA("QVSIM_STRICT", nullptr);
    SetEnvironmentVariableA("QVSIM_PORTS", nullptr);
}

Simulator::~Simulator() {
    for (const char* name :
         {"QVSIM_STATE", "QVSIM_LOG", "QVSIM_OPEN_FAIL", "QVSIM_READ_FAIL", "QVSIM_STRICT"}) {
        SetEnvironmentVariableA(name, nullptr);
    }
    RemoveTree(Wide(folder_));
}

void Simulator::SetOpenFails(bool fails) {
    SetEnvironmentVariableA("QVSIM_OPEN_FAIL", fails ? "1" : nullptr);
}
void Simulator::SetReadFails(bool fails) {
    SetEnvironmentVariableA("QVSIM_READ_FAIL", fails ? "1" : nullptr);
}
void Simulator::SetStrict(bool strict) {
    SetEnvironmentVariableA("QVSIM_STRICT", strict ? "1" : nullptr);
}

void Simulator::WriteState() const {
    WriteStateText(StateText(ports_));
}

void Simulator::WriteStateText(const std::string& text) const {
    const std::string next = folder_ + "\\state.next";
    {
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
    DeleteFileA(logPath_.c_str());
}

void Simulator::StopLogging() {
    SetEnvironmentVariableA("QVSIM_LOG", nullptr);
}

}  // namespace qvignition::test
