#include "tests/windows/sim_fixture.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace qvignition::test {

namespace {
std::string MakeTempFolder() {
    char base[MAX_PATH];
    GetTempPathA(sizeof base, base);
    char folder[MAX_PATH];
    GetTempFileNameA(base, "qvs", 0, folder);
    DeleteFileA(folder);
    CreateDirectoryA(folder, nullptr);
    return folder;
}
}  // namespace

Simulator::Simulator()
    : folder_(MakeTempFolder()),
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
}

void Simulator::SetPortValue(uint16_t address, uint32_t value) {
    ports_.emplace_back(address, value);
    WriteState();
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
    std::ofstream state(statePath_, std::ios::trunc);
    for (const auto& [address, value] : ports_) state << address << " = " << value << "\n";
}

std::vector<std::string> Simulator::Calls() const {
    std::ifstream log(logPath_);
    std::vector<std::string> calls;
    for (std::string line; std::getline(log, line);) calls.push_back(line);
    return calls;
}

void Simulator::ClearLog() {
    DeleteFileA(logPath_.c_str());
}

std::string CaptureStdout(void (*body)(void*), void* context) {
    testing::internal::CaptureStdout();
    body(context);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

}  // namespace qvignition::test
