// The service's moments under Wine, each measured side by side with its bare
// baseline in one run, printed as "name,nanoseconds" lines of medians. Run in
// the service's folder, which holds qvignition-service.exe with the library,
// the simulator and its state file, a profile, stamp.exe and a configuration
// whose one before-action command is "stamp.exe due.stamp":
//   service_timing start ROUNDS  from CreateProcessW of the service (console,
//                                dry run) to its first poll, its first line of
//                                an input; against CreateProcessW of stamp.exe
//                                to its line
//   service_timing due ROUNDS    from the moment the action is due to the start
//                                of the before-action command, as stamp.exe
//                                writes it; against CreateProcessW of the same
//                                command line (through cmd.exe) to its stamp
// Each line is taken as it arrives on the program's standard output. Beside
// the medians, NAME_overhead is the median of the rounds' differences.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tools/common/windows/shell_command.h"
#include "tools/common/windows/unique_handle.h"
#include "tools/contract/service_state.h"

namespace qvignition::bench {
namespace {

using service::LastAction;
using service::ParseServiceState;
using service::StateReading;
using std::chrono::nanoseconds;
using std::chrono::system_clock;
using tools::UniqueHandle;

constexpr char kSimulatorOn[] = "0x2e0 = 0x01\n0x2e1 = 0x00\n";
constexpr char kSimulatorOff[] = "0x2e0 = 0x00\n0x2e1 = 0x00\n";

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "service_timing: %s\n", why.c_str());
    std::exit(1);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void Print(const char* name, const std::vector<double>& samples) {
    std::printf("%s,%.1f\n", name, Median(samples));
}

// The medians of both, and of the rounds' differences as "NAME_overhead".
void PrintPair(const char* name, const std::vector<double>& measured, const char* bareName,
               const std::vector<double>& bare) {
    std::vector<double> differences;
    for (size_t round = 0; round < measured.size(); ++round) {
        differences.push_back(measured[round] - bare[round]);
    }
    Print(name, measured);
    Print(bareName, bare);
    Print((std::string(name) + "_overhead").c_str(), differences);
}

double Between(system_clock::time_point from, system_clock::time_point to) {
    return static_cast<double>(std::chrono::duration_cast<nanoseconds>(to - from).count());
}

std::string ReadWhole(const char* path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteWhole(const char* path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file.flush()) Fail(std::string("cannot write ") + path);
}

// The moment a stamp holds ("1735900000123456789\n").
system_clock::time_point Stamped(const std::string& text) {
    return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
        nanoseconds(std::strtoll(text.c_str(), nullptr, 10))));
}

// A program started with its standard output (and error) on a pipe, ended
// when the object goes; its lines are read as they arrive.
class Program {
  public:
    explicit Program(std::wstring commandLine) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE read = nullptr;
        HANDLE write = nullptr;
        if (!CreatePipe(&read, &write, &inherit, 1 << 16)) Fail("cannot make a pipe");
        output_.reset(read);
        const UniqueHandle childEnd(write);
        SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = write;
        startup.hStdError = write;
        started_ = system_clock::now();
        if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                            nullptr, &startup, &process_)) {
            Fail("cannot start a program: error " + std::to_string(GetLastError()));
        }
        CloseHandle(process_.hThread);
    }
    ~Program() {
        TerminateProcess(process_.hProcess, 1);
        WaitForSingleObject(process_.hProcess, INFINITE);
        CloseHandle(process_.hProcess);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Just before CreateProcessW.
    system_clock::time_point started() const { return started_; }

    // The moment the next line that holds `part` arrived.
    system_clock::time_point WaitForLine(const std::string& part) {
        for (;;) {
            for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
                const std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                if (line.find(part) != std::string::npos) return arrived_;
            }
            char buffer[4096];
            DWORD got = 0;
            if (!ReadFile(output_.get(), buffer, sizeof buffer, &got, nullptr) || got == 0) {
                Fail("the program ended before it wrote \"" + part + "\"; it wrote:\n" + pending_);
            }
            arrived_ = system_clock::now();
            pending_.append(buffer, got);
        }
    }

  private:
    UniqueHandle output_;
    PROCESS_INFORMATION process_{};
    system_clock::time_point started_;
    system_clock::time_point arrived_;
    std::string pending_;
};

std::wstring ServiceCommandLine() {
    return L"qvignition-service.exe --console --dry-run";
}

// Each round starts the service afresh, with no state kept, and a bare
// program beside it.
void Start(int rounds) {
    std::vector<double> service;
    std::vector<double> bare;
    WriteWhole("QvGeneralIo.state", kSimulatorOn);
    for (int round = 0; round < rounds; ++round) {
        DeleteFileW(L"qvignition-service.state");
        {
            Program program(ServiceCommandLine());
            service.push_back(Between(program.started(), program.WaitForLine("input 0: ")));
        }
        Program program(L"stamp.exe");
        bare.push_back(Between(program.started(), program.WaitForLine("")));
    }
    PrintPair("start_to_first_poll", service, "bare_start", bare);
}

// The action kept after `before`, once the service has kept it: it writes
// the state just after the line that announces the call.
LastAction KeptActionAfter(system_clock::time_point before) {
    for (int attempt = 0; attempt < 10000; ++attempt) {
        const StateReading kept = ParseServiceState(ReadWhole("qvignition-service.state"));
        const std::optional<LastAction>& action = kept.state.lastAction;
        if (kept.fault.empty() && action && action->offSince && action->time > before) {
            return *action;
        }
        Sleep(1);
    }
    Fail("the state names no action after the ignition went off");
}

// One service for every round: the ignition on, then off until the dry-run
// action has run its before-action command.
void Due(int rounds) {
    std::vector<double> service;
    std::vector<double> bare;
    DeleteFileW(L"qvignition-service.state");
    WriteWhole("QvGeneralIo.state", kSimulatorOn);
    Program program(ServiceCommandLine());
    program.WaitForLine("input 0: on");
    for (int round = 0; round < rounds; ++round) {
        DeleteFileW(L"due.stamp");
        const system_clock::time_point off = system_clock::now();
        WriteWhole("QvGeneralIo.state", kSimulatorOff);
        program.WaitForLine("dry run: action");
        const LastAction action = KeptActionAfter(off);
        // Off for the whole delay: due at the off moment and the delay.
        const system_clock::time_point due =
            *action.offSince + std::chrono::seconds(action.offForSeconds);
        service.push_back(Between(due, Stamped(ReadWhole("due.stamp"))));
        WriteWhole("QvGeneralIo.state", kSimulatorOn);
        program.WaitForLine("input 0: on");

        DeleteFileW(L"bare.stamp");
        std::wstring commandLine = tools::ShellCommandLine("stamp.exe bare.stamp");
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        const system_clock::time_point before = system_clock::now();
        if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                            nullptr, nullptr, &startup, &started)) {
            Fail("cannot start cmd.exe: error " + std::to_string(GetLastError()));
        }
        WaitForSingleObject(started.hProcess, INFINITE);
        CloseHandle(started.hProcess);
        CloseHandle(started.hThread);
        bare.push_back(Between(before, Stamped(ReadWhole("bare.stamp"))));
    }
    PrintPair("due_to_command", service, "bare_command_start", bare);
}

}  // namespace
}  // namespace qvignition::bench

int main(int argc, char** argv) {
    using namespace qvignition::bench;
    // Every file it names lies beside it, in the service's folder.
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length < MAX_PATH ? length : 0);
    folder.erase(folder.find_last_of(L'\\') + 1);
    if (folder.empty() || !SetCurrentDirectoryW(folder.c_str())) Fail("cannot enter its folder");
    const int rounds = argc == 3 ? std::atoi(argv[2]) : 0;
    if (rounds > 0 && std::string(argv[1]) == "start") {
        Start(rounds);
    } else if (rounds > 0 && std::string(argv[1]) == "due") {
        Due(rounds);
    } else {
        std::fprintf(stderr, "usage: service_timing start|due ROUNDS\n");
        return 2;
    }
    return 0;
}
