#include "tests/common/sim_fixture.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "harness/linux/system_tree.h"
#include "sim/simulator_reload.h"

namespace qvignition::test {

namespace {

const char* const kSwitches[] = {"QVSIM_OPEN_FAIL", "QVSIM_READ_FAIL", "QVSIM_STRICT",
                                 "QVSIM_PORTS"};

std::string MakeTempFolder() {
    std::string folder = (std::filesystem::temp_directory_path() / "qvsim-XXXXXX").string();
    if (!mkdtemp(folder.data())) ADD_FAILURE() << "no folder for the simulator";
    return folder;
}

// The simulator reads its environment once per process: each copy of it that
// this process has loaded is told to read it again.
void ReloadSimulators() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const std::string name = info->dlpi_name;
            const std::string file = "/libQvGeneralIo.so";
            if (name.size() < file.size() ||
                name.compare(name.size() - file.size(), file.size(), file) != 0) {
                return 0;
            }
            if (void* loaded = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
                if (auto* reload = reinterpret_cast<stand_in::SimulatorReload*>(
                        dlsym(loaded, stand_in::kSimulatorReload))) {
                    reload();
                }
                dlclose(loaded);
            }
            return 0;
        },
        nullptr);
}

void SetVariable(const char* name, const char* value) {
    value ? setenv(name, value, 1) : unsetenv(name);
    ReloadSimulators();
}

void SetSwitch(const char* name, bool on) {
    SetVariable(name, on ? "1" : nullptr);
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
    ReloadSimulators();
}

Simulator::~Simulator() {
    for (const char* name : {"QVSIM_STATE", "QVSIM_LOG"}) unsetenv(name);
    for (const char* name : kSwitches) unsetenv(name);
    ReloadSimulators();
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
    SetVariable("QVSIM_LOG", nullptr);
}
void Simulator::UseDefaultStateFile() {
    SetVariable("QVSIM_STATE", nullptr);
}

}  // namespace qvignition::test
