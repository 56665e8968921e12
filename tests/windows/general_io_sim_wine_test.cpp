// The desk simulator on its own: its exports called directly, what it says about
// a state file it cannot take, when it reads that file again, its version
// resource and its call log.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/QvGeneralIo.h"
#include "platform/general_io_log.h"
#include "tests/common/capture_stdout.h"
#include "tests/common/sim_fixture.h"
#include "tests/windows/host_fixture.h"
#include "tools/common/windows/desk_simulator.h"
#include "tools/common/windows/unique_handle.h"
#include "tools/common/windows/version_resource.h"
#include "tools/common/windows/windows_text.h"

namespace qvignition::test {
namespace {

constexpr uint16_t kPort = 0x2E0;
constexpr uint32_t kUntouched = 0xA5A5A5A5;  // in the value before a read
constexpr char kWarningStart[] = "QvGeneralIo simulator: ";

struct PortRead {
    int result = 0;
    uint32_t value = kUntouched;
    bool operator==(const PortRead& other) const {
        return result == other.result && value == other.value;
    }
};

void PrintTo(const PortRead& read, std::ostream* out) {
    *out << "result " << read.result << ", value 0x" << std::hex << read.value;
}

PortRead ReadPort() {
    PortRead read;
    read.result = QvGetGeneralIoVal(1, kPort, &read.value, 1);
    return read;
}

std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

struct StateFileCase {
    const char* what;
    std::string text;  // the state file
    // Each warning after "QvGeneralIo simulator: <state file>".
    std::vector<std::string> warnings;
    PortRead read;  // of port 0x2e0
};

const std::string kNotANumber = " is not a number (decimal, 0x hex or 0 octal)";

const StateFileCase kStateFileCases[] = {
    {"a value that is not a number",
     "0x2e0 = 0x05\n0x2e0 = banana\n",
     {" line 2: \"0x2e0 = banana\" ignored: the value \"banana\"" + kNotANumber},
     {1, 0x05}},
    {"a key in capitals is unknown, and does not fail the read",
     "READ = FAIL\n0x2e0 = 7\n",
     {" line 1: \"READ = FAIL\" ignored: unknown key \"READ\": a port number, open or read"},
     {1, 7}},
    {"a line without \"=\", and a last line without its end",
     "0x2e0 0x01\n0x2e0 = 2",
     {" line 1: \"0x2e0 0x01\" ignored: no \"=\" between key and value"},
     {1, 2}},
    {"a value beyond 32 bits is refused, not saturated",
     "0x2e0 = 0x100000001\n",
     {" line 1: \"0x2e0 = 0x100000001\" ignored: the value 0x100000001 is beyond 32 bits"},
     {1, 0}},
    {"a value beyond 64 bits",
     "0x2e0 = 99999999999999999999999\n",
     {" line 1: \"0x2e0 = 99999999999999999999999\" ignored: the value "
      "99999999999999999999999 is beyond 32 bits"},
     {1, 0}},
    {"the largest 32-bit value", "0x2e0 = 0xFFFFFFFF\n", {}, {1, 0xFFFFFFFF}},
    {"a negative value, and a leading 0 that makes the digits octal",
     "0x2e0 = -1\n0x2e0 = 08\n0x2e0 = 010\n",
     {" line 1: \"0x2e0 = -1\" ignored: the value \"-1\"" + kNotANumber,
      " line 2: \"0x2e0 = 08\" ignored: the value \"08\"" + kNotANumber},
     {1, 8}},
    {"a port beyond 16 bits is not taken for its low 16",
     "0x102e0 = 1\n0x2e0 = 3\n",
     {" line 1: \"0x102e0 = 1\" ignored: the port 0x102e0 is beyond 0xffff"},
     {1, 3}},
    {"a port that is not a number",
     "0x2g0 = 1\n",
     {" line 1: \"0x2g0 = 1\" ignored: the port \"0x2g0\"" + kNotANumber},
     {1, 0}},
    {"no key, no value",
     "= 1\n0x2e0 =\n",
     {" line 1: \"= 1\" ignored: no key before \"=\"",
      " line 2: \"0x2e0 =\" ignored: no value after \"=\""},
     {1, 0}},
    {"open and read take only \"fail\"",
     "open = no\nread = yes\n0x2e0 = 1\n",
     {" line 1: \"open = no\" ignored: open takes only \"fail\"",
      " line 2: \"read = yes\" ignored: read takes only \"fail\""},
     {1, 1}},
    {"read = fail, with a comment", "0x2e0 = 1\nread = fail   # the board is gone\n", {}, {0}},
    {"a byte order mark, comments, blank lines and CR LF ends",
     "\xEF\xBB\xBF# ports\r\n\r\n   \r\n  0x2e0 = 0x11  # on\r\n",
     {},
     {1, 0x11}},
    {"a refused line is shown without its CR LF end",
     "0x2e0 = 1\r\n0x2e0 = x\r\n",
     {" line 2: \"0x2e0 = x\" ignored: the value \"x\"" + kNotANumber},
     {1, 1}},
    {"a NUL byte is shown, not taken for the end",
     std::string("0x2e0 = 1\0 2\n", 13),
     {" line 1: \"0x2e0 = 1\\x00 2\" ignored: the value \"1\\x00 2\"" + kNotANumber},
     {1, 0}},
    {"UTF-16 text",
     std::string("\xFF\xFE"
                 "0\0=\0"
                 "1\0",
                 8),
     {" is UTF-16 text: write it as ASCII or UTF-8; every port reads 0"},
     {1, 0}},
};

// Each refused line is told once on standard error and in the log, before the
// call that read it; the other lines still count.
TEST(SimulatorStateFile, RefusesWhatItCannotTakeWithAWarningAndReadsTheRest) {
    for (const auto& c : kStateFileCases) {
        SCOPED_TRACE(c.what);
        Simulator sim;
        sim.WriteStateText(c.text);
        std::vector<std::string> warnings;
        for (const auto& warning : c.warnings) {
            warnings.push_back(kWarningStart + sim.statePath() + warning);
        }
        PortRead read;
        EXPECT_EQ(CaptureStderr([&] { read = ReadPort(); }), Lines(warnings));
        EXPECT_EQ(read, c.read);
        std::vector<std::string> calls = warnings;
        calls.push_back(general_io_log::ReadCall(1, kPort, &read.value, 1, read.result));
        EXPECT_EQ(sim.Calls(), calls);
    }
}

TEST(SimulatorStateFile, WarnsOnceForEachChangeOfTheFile) {
    Simulator sim;
    const std::string bad = "0x2e0 = banana\n";
    const auto warning = [&](int line) {
        return kWarningStart + sim.statePath() + " line " + std::to_string(line) +
               ": \"0x2e0 = banana\" ignored: the value \"banana\"" + kNotANumber + "\n";
    };
    const auto threeCalls = [] {
        QvGeneralIoOpen();
        ReadPort();
        QvGeneralIoClose();
    };
    sim.WriteStateText(bad);
    EXPECT_EQ(CaptureStderr(threeCalls), warning(1));
    sim.WriteStateText(bad);  // a new file with the same text
    EXPECT_EQ(CaptureStderr(threeCalls), "");
    sim.WriteStateText("0x2e0 = 1\n" + bad);
    EXPECT_EQ(CaptureStderr(threeCalls), warning(2));
    sim.WriteStateText("0x2e0 = 1\n");
    EXPECT_EQ(CaptureStderr(threeCalls), "");
    sim.WriteStateText(bad);
    EXPECT_EQ(CaptureStderr(threeCalls), warning(1));

    size_t logged = 0;
    for (const auto& call : sim.Calls()) logged += call.rfind(kWarningStart, 0) == 0;
    EXPECT_EQ(logged, 3u);

    Simulator other;  // the same text in another file
    other.WriteStateText(bad);
    EXPECT_EQ(CaptureStderr(ReadPort), kWarningStart + other.statePath() +
                                           " line 1: \"0x2e0 = banana\" ignored: the value "
                                           "\"banana\"" +
                                           kNotANumber + "\n");
}

TEST(SimulatorStateFile, WarnsOnceAboutAMissingFileAndReadsZero) {
    Simulator sim;
    sim.WriteStateText("0x2e0 = 4\n");
    sim.RemoveState();
    const std::string missing = kWarningStart + std::string("cannot read the state file ") +
                                sim.statePath() +
                                " (No such file or directory): every port reads 0";
    std::vector<PortRead> reads;
    EXPECT_EQ(CaptureStderr([&] {
                  reads.push_back(ReadPort());
                  reads.push_back(ReadPort());
              }),
              missing + "\n");
    EXPECT_EQ(reads, (std::vector<PortRead>{{1, 0}, {1, 0}}));
    EXPECT_EQ(sim.Calls(),
              (std::vector<std::string>{missing, "read 1 0x02e0 value 1 -> 1 *value=0x00",
                                        "read 1 0x02e0 value 1 -> 1 *value=0x00"}));

    sim.WriteStateText("0x2e0 = 4\n");
    EXPECT_EQ(CaptureStderr([&] { EXPECT_EQ(ReadPort(), (PortRead{1, 4})); }), "");
    sim.RemoveState();
    EXPECT_EQ(CaptureStderr(ReadPort), missing + "\n");
}

// The state file rewritten where it lies, without a new file: its creation
// time stays.
void RewriteInPlace(const std::string& path, const std::string& text) {
    const tools::UniqueHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                               nullptr, TRUNCATE_EXISTING, 0, nullptr));
    ASSERT_TRUE(file) << "cannot open " << path << ": " << GetLastError();
    DWORD written = 0;
    ASSERT_TRUE(
        WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
}

void SetLastWriteTime(const std::string& path, ULONGLONG units) {
    const tools::UniqueHandle file(CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                               OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file) << "cannot open " << path << ": " << GetLastError();
    const FILETIME time{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
    ASSERT_TRUE(SetFileTime(file.get(), nullptr, nullptr, &time));
}

ULONGLONG HoursAgo(int hours) {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const ULONGLONG units = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return units - hours * 3600ULL * 10000000ULL;
}

// Each change is made right after the read before it, most of them leaving the
// size as it was, so that many fall within one step of the write time.
TEST(SimulatorStateFile, SeesEveryChangeAtOnce) {
    Simulator sim;
    const std::string path = sim.statePath();
    const auto value = [](int value) { return "0x2e0 = " + std::to_string(value) + "\n"; };
    struct Change {
        const char* what;
        std::function<void()> make;
        PortRead read;
    };
    std::vector<Change> changes;
    for (int round = 1; round <= 9; ++round) {
        changes.push_back({"a new file of the same size",
                           [&, round] { sim.WriteStateText(value(round)); },
                           {1, uint32_t(round)}});
        changes.push_back({"the same file rewritten, same size",
                           [&, round] { RewriteInPlace(path, value(9 - round)); },
                           {1, uint32_t(9 - round)}});
    }
    changes.push_back({"removed", [&] { sim.RemoveState(); }, {1, 0}});
    changes.push_back({"back", [&] { sim.WriteStateText(value(3)); }, {1, 3}});
    changes.push_back({"back with another value", [&] { RewriteInPlace(path, value(7)); }, {1, 7}});
    changes.push_back({"removed again", [&] { sim.RemoveState(); }, {1, 0}});
    changes.push_back({"back with read = fail", [&] { sim.WriteStateText("read = fail\n"); }, {0}});
    changes.push_back(
        {"read = fail gone, same size", [&] { RewriteInPlace(path, "0x2e0 = 0x5\n"); }, {1, 5}});
    sim.WriteStateText(value(0));
    EXPECT_EQ(ReadPort(), (PortRead{1, 0}));
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        change.make();
        PortRead read;
        CaptureStderr([&] { read = ReadPort(); });
        EXPECT_EQ(read, change.read);
    }
}

// A file whose write time lies well back is read once, and again as soon as
// its size, its write time or its presence changes.
TEST(SimulatorStateFile, ReadsASettledFileAgainOnlyWhenItChanges) {
    Simulator sim;
    const std::string path = sim.statePath();
    const ULONGLONG settled = HoursAgo(1);
    sim.WriteStateText("0x2e0 = 5\n");
    SetLastWriteTime(path, settled);
    EXPECT_EQ(ReadPort(), (PortRead{1, 5}));
    // Rewritten and stamped back to the same time: it looks as it did, so the
    // simulator keeps what it read.
    RewriteInPlace(path, "0x2e0 = 6\n");
    SetLastWriteTime(path, settled);
    EXPECT_EQ(ReadPort(), (PortRead{1, 5}));
    // One second later, still long ago: read again.
    SetLastWriteTime(path, settled + 10000000ULL);
    EXPECT_EQ(ReadPort(), (PortRead{1, 6}));
    // Another size at the same time.
    RewriteInPlace(path, "0x2e0 = 0x17\n");
    SetLastWriteTime(path, settled + 10000000ULL);
    EXPECT_EQ(ReadPort(), (PortRead{1, 0x17}));
    sim.RemoveState();
    CaptureStderr([] { EXPECT_EQ(ReadPort(), (PortRead{1, 0})); });
    sim.WriteStateText("0x2e0 = 0x17\n");
    SetLastWriteTime(path, settled + 10000000ULL);
    EXPECT_EQ(ReadPort(), (PortRead{1, 0x17}));
}

// One access as the library makes it for each input: open, read, close.
PortRead ReadPortInAccess() {
    EXPECT_EQ(QvGeneralIoOpen(), 1);
    const PortRead read = ReadPort();
    EXPECT_EQ(QvGeneralIoClose(), 1);
    return read;
}

// A rewrite within one step of a coarse write time leaves the size and the
// write time as they were. Until that time is one step behind the clock the
// file is read at every access; a time ahead of the clock stands for such a
// recent one here without depending on how fast the test runs.
TEST(SimulatorStateFile, ReadsAFileWrittenJustNowAtEveryAccess) {
    Simulator sim;
    const std::string path = sim.statePath();
    const ULONGLONG justNow = HoursAgo(-1);
    sim.WriteStateText("0x2e0 = 1\n");
    for (uint32_t value = 1; value <= 4; ++value) {
        SCOPED_TRACE(value);
        RewriteInPlace(path, "0x2e0 = " + std::to_string(value) + "\n");
        SetLastWriteTime(path, justNow);
        EXPECT_EQ(ReadPortInAccess(), (PortRead{1, value}));
        RewriteInPlace(path, "0x2e0 = " + std::to_string(value + 4) + "\n");
        SetLastWriteTime(path, justNow);
        EXPECT_EQ(ReadPort(), (PortRead{1, value + 4}));  // a read outside an access
    }
}

// The file is looked at once for each access: a read between an open and its
// close answers from what the open found, and the next access sees the change.
TEST(SimulatorStateFile, LooksOnceForEachAccess) {
    Simulator sim;
    sim.WriteStateText("0x2e0 = 1\n");
    ASSERT_EQ(QvGeneralIoOpen(), 1);
    sim.WriteStateText("0x2e0 = 2\n");
    EXPECT_EQ(ReadPort(), (PortRead{1, 1}));
    EXPECT_EQ(QvGeneralIoClose(), 1);
    EXPECT_EQ(ReadPortInAccess(), (PortRead{1, 2}));
    sim.WriteStateText("0x2e0 = 3\n");
    EXPECT_EQ(ReadPort(), (PortRead{1, 3}));
}

// Without QVSIM_STATE the simulator reads QvGeneralIo.state beside its DLL, which
// may well be absent (the tests' build folder holds none): every port then
// reads 0, and that is no fault to warn about.
TEST(SimulatorStateFile, AnAbsentDefaultFileReadsZeroInSilence) {
    Simulator sim;
    sim.WriteStateText("0x2e0 = 4\n");
    sim.UseDefaultStateFile();
    PortRead read;
    EXPECT_EQ(CaptureStderr([&] { read = ReadPort(); }), "");
    EXPECT_EQ(read, (PortRead{1, 0}));
}

// The tools tell the simulator from the board maker's library by its version
// resource; any other file, or none, is not the simulator.
TEST(SimulatorVersionResource, NamesItTheDeskSimulator) {
    const auto modulePath = [](HMODULE module) {
        wchar_t path[MAX_PATH];
        const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
        return std::wstring(path, length < MAX_PATH ? length : 0);
    };
    const std::wstring simulator = modulePath(GetModuleHandleW(L"QvGeneralIo.dll"));
    ASSERT_FALSE(simulator.empty());
    std::string failure;
    const auto resource = tools::VersionResource::Read(simulator, failure);
    ASSERT_TRUE(resource) << failure;
    EXPECT_EQ(resource->Text(L"FileDescription"),
              L"qvignition desk simulator of QvGeneralIo.dll: touches no hardware");
    EXPECT_EQ(resource->Text(L"OriginalFilename"), L"QvGeneralIo.dll");
    EXPECT_EQ(resource->Text(L"NoSuchValue"), std::nullopt);
    EXPECT_TRUE(tools::IsDeskSimulator(simulator));

    const std::wstring kernel = modulePath(GetModuleHandleW(L"kernel32.dll"));
    const std::wstring folder = simulator.substr(0, simulator.rfind(L'\\'));
    for (const std::wstring& other :
         {kernel, modulePath(nullptr), folder + L"\\missing.dll", folder}) {
        SCOPED_TRACE(tools::Utf8(other));
        EXPECT_FALSE(tools::IsDeskSimulator(other));
    }
}

// Each export logs its arguments as given, its result and the value it wrote.
TEST(SimulatorLog, ShowsEveryCallWithItsArgumentsResultAndValue) {
    Simulator sim;
    sim.SetPortValue(0x10, 0x1234);
    unsigned value = 0;
    EXPECT_EQ(QvGeneralIoOpen(), 1);
    EXPECT_EQ(QvGetGeneralIoVal(2, 0x10, &value, 4), 1);
    EXPECT_EQ(value, 0x1234u);
    EXPECT_EQ(QvGetGeneralIoVal(1, 0x10, nullptr, 1), 0);
    EXPECT_EQ(QvGeneralIoClose(), 1);
    sim.SetReadFails(true);
    EXPECT_EQ(QvGetGeneralIoVal(1, 0x10, &value, 1), 0);
    EXPECT_EQ(sim.Calls(),
              (std::vector<std::string>{"open -> 1", "read 2 0x0010 value 4 -> 1 *value=0x1234",
                                        "read 1 0x0010 null 1 -> 0", "close",
                                        "read 1 0x0010 value 1 -> 0"}));
}

// QVSIM_PORTS is taken at the first call of a process: a host of its own.
TEST(SimulatorPortsInMemory, RefusesAnEntryWithOneWarningAndReadsTheRest) {
    const Simulator sim;
    const CachedIdentity identity(L"BOARD-M1", L"0");
    HostFolder host;
    host.WriteProfile(L"BOARD-M1", R"({"BOARD-M1": {"SERIAL0": {"NUM_OF_IGNITION_PORTS": 2,
        "IGNITIONADDRESS": [768, 769], "IGNITIONBITS": [0, 0],
        "METHOD": ["gpio", "gpio"]}}})");
    SetEnvironmentVariableA("QVSIM_PORTS", "0x300=0x01, 0x301=0x100000001 ,0x302");
    const ProgramResult result = host.Start("data:0 data:1 data:0")->Wait();
    SetEnvironmentVariableA("QVSIM_PORTS", nullptr);
    EXPECT_EQ(result.output, "data:0 = 1\ndata:1 = 0\ndata:0 = 1\n");
    EXPECT_EQ(
        result.errors,
        Lines({kWarningStart + std::string("QVSIM_PORTS entry 2: \" 0x301=0x100000001 \" "
                                           "ignored: the value 0x100000001 is beyond 32 bits"),
               kWarningStart + std::string("QVSIM_PORTS entry 3: \"0x302\" ignored: no "
                                           "\"=\" between key and value")}));
    EXPECT_EQ(sim.Calls(), std::vector<std::string>{});  // nothing is logged in this mode
}

}  // namespace
}  // namespace qvignition::test
