#include "tests/common/sim_fixture.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "harness/linux/system_tree.h"

namespace qvignition::test {

namespace {

const char* const kSwitches[] = {"QVSIM_OPEN_FAIL", "QVSIM_READ_FAIL", "QVSIM_STRICT",
                                 "QVSIM_PORTS"};

std::string MakeTempFolder() {
    std::string folder = (std::filesystem::temp_directory_path() / "qvsim-XXXXXX").string();
    if (!mkdtemp(folder.data())) ADD_FAILURE() << "no folder for the simulator";
    return folder;
}

void SetSwitch(const char* name, bool on) {
    on ? setenv(name, "1", 1) : unsetenv(name);
}

}  // namespace

Simulator::Simulator()
    : folder_(MakeTempFolder()),
      statePath_(folder_ + "/state.txt"),
      logPath_(folder_ + "/calls.log") {
    harness::PlaceProvider(QV_SIMULATOR);
    WriteState();
    setenv("QVSIM_STATE", statePath_.c_str(), 1);
    setenv("QVSIM_LOG", logPath_.c_str(), 1);
    for (const char* name : kSwitches) unsetenv(name);
}

Simulator::~Simulator() {
    for (const char* name : {"QVSIM_STATE", "QVSIM_LOG"}) unsetenv(name);
    for (const char* name : kSwitches) unsetenv(name);
    std::filesystem::remove_all(folder_);
}

void Simulator::SetOpenFails(bool fails) {
    SetSwitch("QVSIM_OPEN_FAIL", fails);
}
void Simulator::SetReadFails(bool fails) {
    SetSwitch("QVSIM_READ_FAIL", fails);
}
void Simulator::SetStrict(bool strict) {
    SetSwitch("QVSIM_STRICT", strict);
}

void Simulator::WriteState() const {
    WriteStateText(StateText(ports_));
}

// Replaced whole, so that a reader never sees it half-written.
void Simulator::WriteStateText(const std::string& text) const {
    const std::string next = folder_ + "/state.next";
    {
        std::ofstream state(next, std::ios::binary | std::ios::trunc);
        state << text;
    }
    if (std::rename(next.c_str(), statePath_.c_str()) != 0) {
        ADD_FAILURE() << "cannot replace the simulator's state file";
    }
}

void Simulator::RemoveState() const {
    if (unlink(statePath_.c_str()) != 0) ADD_FAILURE() << "cannot remove " << statePath_;
}

void Simulator::ClearLog() {
    unlink(logPath_.c_str());
}

void Simulator::StopLogging() {
    unsetenv("QVSIM_LOG");
}

}  // namespace qvignition::test
