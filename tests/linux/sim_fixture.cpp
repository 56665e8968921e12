#include "tests/linux/sim_fixture.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "harness/linux/system_tree.h"

namespace qvignition::test {

namespace {
const char* const kSwitches[] = {"QVSIM_OPEN_FAIL", "QVSIM_READ_FAIL", "QVSIM_STRICT",
                                 "QVSIM_PORTS"};
}  // namespace

Simulator::Simulator() {
    harness::PlaceProvider(QV_SIMULATOR);
    std::string folder = (std::filesystem::temp_directory_path() / "qvsim-XXXXXX").string();
    if (!mkdtemp(folder.data())) ADD_FAILURE() << "no folder for the simulator";
    folder_ = folder;
    WriteState();
    setenv("QVSIM_STATE", (folder_ + "/state.txt").c_str(), 1);
    setenv("QVSIM_LOG", (folder_ + "/calls.log").c_str(), 1);
    for (const char* name : kSwitches) unsetenv(name);
}

Simulator::~Simulator() {
    for (const char* name : {"QVSIM_STATE", "QVSIM_LOG"}) unsetenv(name);
    for (const char* name : kSwitches) unsetenv(name);
    std::filesystem::remove_all(folder_);
}

void Simulator::SetPortValue(uint16_t address, uint32_t value) {
    ports_.emplace_back(address, value);
    WriteState();
}

void Simulator::SetOpenFails(bool fails) {
    fails ? setenv("QVSIM_OPEN_FAIL", "1", 1) : unsetenv("QVSIM_OPEN_FAIL");
}
void Simulator::SetReadFails(bool fails) {
    fails ? setenv("QVSIM_READ_FAIL", "1", 1) : unsetenv("QVSIM_READ_FAIL");
}
void Simulator::SetStrict(bool strict) {
    strict ? setenv("QVSIM_STRICT", "1", 1) : unsetenv("QVSIM_STRICT");
}

// Replaced whole, so that a reader never sees it half-written.
void Simulator::WriteState() const {
    std::ostringstream text;
    for (const auto& [address, value] : ports_) text << address << " = " << value << "\n";
    const std::string next = folder_ + "/state.next";
    {
        std::ofstream state(next, std::ios::binary | std::ios::trunc);
        state << text.str();
    }
    if (std::rename(next.c_str(), (folder_ + "/state.txt").c_str()) != 0) {
        ADD_FAILURE() << "cannot replace the simulator's state file";
    }
}

std::vector<std::string> Simulator::Calls() const {
    std::ifstream log(folder_ + "/calls.log");
    std::vector<std::string> calls;
    for (std::string line; std::getline(log, line);) calls.push_back(line);
    return calls;
}

}  // namespace qvignition::test
