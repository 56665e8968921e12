// qvignition-cli service under Wine, against the prefix's own service control
// manager and the real qvignition-service.exe with the simulator. The test
// program itself is the ordinary process that keeps the prefix's services
// alive while it runs.
#include <gtest/gtest.h>
#include <windows.h>
// After <windows.h>, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/encoded_text.h"
#include "tests/windows/cli_fixture.h"
#include "tests/windows/event_client.h"
#include "tests/windows/host_fixture.h"
#include "tests/windows/service_fixture.h"
#include "tests/windows/test_folder.h"
#include "tools/cli/hold_request.h"
#include "tools/common/windows/checked_file.h"
#include "tools/common/windows/windows_text.h"
#include "tools/contract/log_words.h"
#include "tools/contract/service_state.h"
#include "tools/contract/utc_time.h"

namespace qvignition::test {
namespace {

// The whole of standard error for a command that finds no service, newline included. The cases
// compare it with ==, so a further line or a changed word fails them.
constexpr char kNotInstalled[] = "qvignition-cli: the service qvignition is not installed\n";
constexpr wchar_t kServiceName[] = L"qvignition";
// Vehicle off for an hour before a command that does nothing: the service
// counts down and never acts within a test.
constexpr char kQuietConfig[] =
    R"({"off_delay_seconds": 3600, "action": "command", "command": "exit 0", "dry_run": true})";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Closes a service control handle at the end of its scope, also when an ASSERT_ leaves early. It
// has no copy protection: a copy would close the same handle twice, so keep it as a local built in
// braces straight from the API call. A null value, the sign of a failed open, is left alone.
struct ServiceHandle {
    SC_HANDLE value = nullptr;
    ~ServiceHandle() {
        if (value) CloseServiceHandle(value);
    }
};

// Removes any registration of the service, stopping it first, so that every
// case starts from a prefix without it whatever an earlier run left.
void RemoveService() {
    // An ASSERT_ returns from the function it stands in, which is why this helper returns void. A
    // failure here ends the helper alone; the test that called it goes on.
    const ServiceHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)};
    ASSERT_NE(manager.value, nullptr);
    const ServiceHandle service{OpenServiceW(manager.value, kServiceName, SERVICE_ALL_ACCESS)};
    // No registration is the usual case and no failure: most callers only want to be sure.
    if (!service.value) return;
    SERVICE_STATUS status;
    // The result is ignored on purpose, since stopping a service that does not run fails and that
    // is fine here. The status is filled because the call demands it, and nothing reads it.
    ControlService(service.value, SERVICE_CONTROL_STOP, &status);
    // Windows only marks the service here. The entry goes once the service has stopped and the
    // last handle to it is closed, so the two handles above must not outlive this function.
    DeleteService(service.value);
}

// The service's registration as the service control manager reports it.
struct Registration {
    bool installed = false;
    // Only the numbers in this structure may be read. Its string pointers point into a buffer that
    // is gone once Registered() returns, so the texts are kept in the strings below.
    QUERY_SERVICE_CONFIGW config{};
    std::wstring binaryPath;
    std::wstring account;
    std::wstring displayName;
    std::wstring description;
    DWORD preshutdownTimeout = 0;
};

// Asks the service control manager itself, so that a test need not believe what the CLI printed. A
// service that cannot be opened gives a Registration with installed false and the other fields at
// their defaults. A query that fails leaves its own fields at their defaults, and the checks on
// them then fail.
Registration Registered() {
    Registration registration;
    const ServiceHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
    const ServiceHandle service{OpenServiceW(manager.value, kServiceName, SERVICE_QUERY_CONFIG)};
    if (!service.value) return registration;
    registration.installed = true;
    // One buffer of 8 KB, the most these queries need, serves three calls. Each call overwrites
    // what the one before left, so whatever is wanted must be copied out before the next query.
    std::vector<BYTE> buffer(8192);
    DWORD needed = 0;
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (QueryServiceConfigW(service.value, config, buffer.size(), &needed)) {
        // A shallow copy: the numbers stay good, the pointers do not. The lines after it take the
        // texts while the buffer still holds them.
        registration.config = *config;
        registration.binaryPath = config->lpBinaryPathName;
        // The account name may be null, and a std::wstring must not be built from a null pointer.
        registration.account = config->lpServiceStartName ? config->lpServiceStartName : L"";
        registration.displayName = config->lpDisplayName;
    }
    if (QueryServiceConfig2W(service.value, SERVICE_CONFIG_DESCRIPTION, buffer.data(),
                             buffer.size(), &needed)) {
        const auto* description = reinterpret_cast<SERVICE_DESCRIPTIONW*>(buffer.data());
        // A service without a description gives a null pointer here; the string then stays empty,
        // which the install test reports as a failure.
        if (description->lpDescription) registration.description = description->lpDescription;
    }
    if (QueryServiceConfig2W(service.value, SERVICE_CONFIG_PRESHUTDOWN_INFO, buffer.data(),
                             buffer.size(), &needed)) {
        // In milliseconds: the 15000 that the install test expects is 15 seconds.
        registration.preshutdownTimeout =
            reinterpret_cast<SERVICE_PRESHUTDOWN_INFO*>(buffer.data())->dwPreshutdownTimeout;
    }
    return registration;
}

// Tells whether the Application log has a source of the service's name. A key that cannot be
// opened for whatever reason counts as not registered. KEY_WOW64_64KEY picks the 64-bit view of
// the registry, so the answer does not depend on whether the test program is a 32-bit or a 64-bit
// one.
bool EventSourceRegistered() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                      L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\qvignition", 0,
                      KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

// A folder as on a vehicle PC: the CLI and the service program beside the
// library, the simulator in place of the board maker's library with its state
// file, and the sample profile of KESTREL700, whose serial 1 has three inputs.
class ServiceCliTest : public ::testing::Test {
  protected:
    // folder_ is a member and so is ready before this body runs. The check is an EXPECT_ because
    // an ASSERT_ returns, which a constructor cannot do with the statement it expands to.
    ServiceCliTest() {
        EXPECT_TRUE(CopyFileW((ThisFolder() + L"\\qvignition-cli.exe").c_str(),
                              folder_.Path(L"qvignition-cli.exe").c_str(), FALSE));
    }
    void SetUp() override { RemoveService(); }
    // Runs before the members are destroyed, so the service is told to stop and is deleted while
    // folder_, where its program lies, still exists. It also runs after an ASSERT_ has left a test
    // halfway with the service running.
    void TearDown() override { RemoveService(); }

    // Runs one CLI command to its end and gives its exit code, standard output and standard error.
    // It blocks until then, so a command that waits for something the test has yet to do must go
    // through StartService instead.
    ProgramResult Service(const std::vector<std::string>& arguments) const {
        return StartService(arguments)->Wait();
    }
    // Starts the CLI and returns at once, with the word service put before the arguments. The
    // caller owns the running program and can read its lines, change the inputs or stop the
    // service before it calls Wait().
    std::unique_ptr<RunningProgram> StartService(const std::vector<std::string>& arguments) const {
        std::vector<std::string> line = {"service"};
        line.insert(line.end(), arguments.begin(), arguments.end());
        return std::make_unique<RunningProgram>(folder_.Path(L"qvignition-cli.exe"), line);
    }
    std::string PathOf(const std::string& name) const {
        return folder_.NarrowFolder() + "\\" + name;
    }
    void Write(const std::string& name, const std::string& text) const {
        // Widens the name one char at a time, which is right for ASCII alone. A name with other
        // characters would have to go to folder_.Write as a wide string.
        folder_.Write(std::wstring(name.begin(), name.end()), text);
    }

    ServiceFolder folder_;
    const CachedIdentity identity_{L"KESTREL700", L"1"};
};

TEST_F(ServiceCliTest, EveryCommandOnAServiceNotInstalledSaysSo) {
    for (const char* command :
         {"start", "stop", "restart", "status", "events", "check-config", "hold"}) {
        // Each command is given bare. check-config without a file means the installed
        // configuration, and hold without a command only holds, yet both must first find the
        // service and end like the others.
        const ProgramResult result = Service({command});
        EXPECT_EQ(result.exitCode, 1u) << command;
        EXPECT_EQ(result.errors, kNotInstalled) << command;
    }
    // What uninstall is for is already so.
    const ProgramResult result = Service({"uninstall"});
    // Uninstall on a missing service is a success, told on standard output with standard error
    // empty, so it can be repeated without harm to a script that checks the exit code.
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    EXPECT_EQ(result.output, "the service qvignition is not installed: nothing to remove\n");
    EXPECT_EQ(result.errors, "");
}

TEST_F(ServiceCliTest, InstallWithoutTheServiceProgramBesideItInstallsNothing) {
    // Takes away the one file that install needs beside the CLI. Were the deletion to fail,
    // install would find the program and the exit code below would tell.
    DeleteFileW(folder_.Path(L"qvignition-service.exe").c_str());
    const ProgramResult result = Service({"install"});
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_EQ(result.errors,
              "qvignition-cli: qvignition-service.exe is not beside "
              "qvignition-cli.exe in " +
                  folder_.NarrowFolder() + ": nothing installed\n");
    // The message alone would not prove it: the service control manager is asked whether a
    // registration was left behind.
    EXPECT_FALSE(Registered().installed);
}

// Writes one file for each situation, then runs check-config on each and compares with a table.
// The exit codes kept apart are 0 for a clean file, also one with warnings, 1 for a file with
// faults, and 2 for a path that cannot be opened as a file.
TEST_F(ServiceCliTest, CheckConfigNamesEachFaultsPlaceAndTellsAnUnreadableFile) {
    Write("clean.json", kQuietConfig);
    Write("faulty.json", "{\n  \"off_delay_seconds\": -5,\n  \"poll_intervall_ms\": 200\n}\n");
    Write("broken.json", "{\"action\": }");
    // Under Wine the PC can hibernate and cannot sleep.
    Write("hibernate.json", R"({"action": "hibernate"})");
    Write("sleep.json", R"({"action": "sleep"})");
    // Two things at once: a warning about sleep and a fault for dry_run. The fault must not hide
    // the warning. Column 59 is the place of the value 1: the key "dry_run" takes columns 48 to
    // 56, then come the colon and a space.
    Write("sleep or nothing.json",
          R"({"action": "sleep", "fallback_action": "none", "dry_run": 1})");
    // The two braces and 1048576 spaces make 1048578 bytes, two beyond the limit. But for its size
    // this would be a well-formed empty object, so the size alone is what turns it away.
    Write("oversized.json", "{" + std::string(1 << 20, ' ') + "}");
    // As Windows PowerShell 5's Out-File writes it: UTF-16 LE with a BOM, CR LF.
    // A column counts characters there.
    Write("powershell.json", Utf16(u"{\r\n  \"log_file\": \"\u00e9.log\", \"dry_run\": 1\r\n}\r\n",
                                   ByteOrder::Little));
    // Three faults on three lines. The log path differs from the configuration's name by "./" and
    // by case, and must still be seen as the same file. The command has 8151 characters and
    // cmd.exe's wrapping adds 41, which makes 8192, one beyond the limit; 8150 would fit. The NUL
    // comes from a std::string of length 1, because a literal would end at it.
    Write("own log.json",
          "{\"log_file\": \"./Qvignition-Service.json\",\n"
          " \"before_action\": [{\"command\": \"" +
              std::string(8151, 'x') + "\"}]}\n" + std::string(1, '\0') + "x");
    // A fault on each of 150 lines: the first 100 are printed.
    std::string unknownKeys = "{\n";
    std::vector<std::string> unknownKeyLines;
    for (int key = 0; key < 150; ++key) {
        unknownKeys += "  \"key" + std::to_string(key) + "\": 0,\n";
        if (key < 100) {
            unknownKeyLines.push_back("fault: line " + std::to_string(key + 2) +
                                      ", column 3: unknown key \"key" + std::to_string(key) + "\"");
        }
    }
    // A known key ends the object without a comma after it. The file is then valid JSON, and its
    // faults are the 150 unknown keys and nothing else.
    Write("unknown keys.json", unknownKeys + "  \"dry_run\": true\n}\n");
    // 150 faults less the 100 printed leave 50, while the result line below still gives the full
    // number. These two lines complete what the case expects.
    unknownKeyLines.push_back("... and 50 more faults");
    unknownKeyLines.push_back("result: 150 faults in " + PathOf("unknown keys.json"));
    // The part that two cases share. What follows it depends on fallback_action: without the key
    // the service shuts down instead, with "none" it does nothing.
    const std::string noSleep =
        "this PC cannot sleep (no S3 sleep state; on PCs with modern standby, use hibernate or "
        "shutdown)";
    // Some lines are given only up to where the wording of the message would begin, so a reworded
    // message does not fail them. The column for powershell.json shows that characters are
    // counted: the value 1 stands at column 35 of its line, though in UTF-8 the é before it takes
    // two bytes, which would make 36. The last case names a folder, which cannot be opened as a
    // file either.
    const struct {
        std::string file;
        DWORD exitCode;
        std::vector<std::string> lines;  // the beginnings of the lines printed, in order
        std::string errors;
    } cases[] = {
        {"clean.json", 0, {"result: " + PathOf("clean.json") + " is clean"}, ""},
        {"hibernate.json", 0, {"result: " + PathOf("hibernate.json") + " is clean"}, ""},
        {"sleep.json",
         0,
         {"warning: " + noSleep + "; the service shuts down instead",
          "result: " + PathOf("sleep.json") + " is clean"},
         ""},
        {"sleep or nothing.json",
         1,
         {"fault: line 1, column 59: dry_run ", "warning: " + noSleep + "; nothing is done instead",
          "result: 1 fault in " + PathOf("sleep or nothing.json")},
         ""},
        {"faulty.json",
         1,
         {"fault: line 2, column 24: off_delay_seconds ",
          "fault: line 3, column 3: ", "result: 2 faults in " + PathOf("faulty.json")},
         ""},
        {"broken.json",
         1,
         {"fault: line 1, column 12: ", "result: 1 fault in " + PathOf("broken.json")},
         ""},
        {"powershell.json",
         1,
         {"fault: line 2, column 35: dry_run must be true or false, but is 1",
          "result: 1 fault in " + PathOf("powershell.json")},
         ""},
        {"oversized.json",
         1,
         {"fault: the configuration is longer than 1048576 bytes (1 MB), far beyond any real "
          "one: it is not read",
          "result: 1 fault in " + PathOf("oversized.json")},
         ""},
        {"own log.json",
         1,
         {"fault: line 1, column 14: log_file must be a path inside the service's folder or an "
          "absolute local path (C:\\...), but it is the service's configuration file",
          "fault: line 2, column 32: before_action[0].command is 8151 characters long, 8192 "
          "with \"C:\\Windows\\system32\\cmd.exe\" /d /s /c \"\" around it, beyond cmd.exe's "
          "limit of 8191",
          "fault: line 3, column 1: only white space may follow the configuration's object, but "
          "a NUL character follows it here",
          "result: 3 faults in " + PathOf("own log.json")},
         ""},
        {"unknown keys.json", 1, unknownKeyLines, ""},
        {"missing.json",
         2,
         {},
         "qvignition-cli: cannot open " + PathOf("missing.json") + ": no such file\n"},
        {"QvignitionProfile",
         2,
         {},
         "qvignition-cli: cannot open " + PathOf("QvignitionProfile") + ": "},
    };
    for (const auto& [file, exitCode, lines, errors] : cases) {
        const ProgramResult result = Service({"check-config", PathOf(file)});
        EXPECT_EQ(result.exitCode, exitCode) << file;
        std::istringstream printed(result.output);
        std::vector<std::string> beginnings;
        for (std::string line; std::getline(printed, line);) {
            // The number of lines taken so far is the index of the expected line that this one is
            // held against.
            const size_t at = beginnings.size();
            beginnings.push_back(at < lines.size() ? line.substr(0, lines[at].size()) : line);
        }
        EXPECT_EQ(beginnings, lines) << result.output;
        // Only the beginning is compared, as the system's own words may follow. The beginnings of
        // the output were compared in the same manner above.
        EXPECT_EQ(result.errors.substr(0, errors.size()), errors) << file;
        // Needed beside the line above: with "" expected, the comparison of beginnings holds for
        // any text. This one demands that standard error really is empty then.
        EXPECT_EQ(result.errors.empty(), errors.empty()) << result.errors;
    }
}

// The service installed by the CLI.
class InstalledServiceTest : public ServiceCliTest {
  protected:
    // `config`: the configuration installed with the service.
    void InstallQuietly(const std::string& config = kQuietConfig) {
        // The configuration goes into a file of another name, so that what later stands in
        // qvignition-service.json was put there by install and not by the test.
        Write("quiet.json", config);
        const ProgramResult result = Service({"install", "--config", PathOf("quiet.json")});
        // Ends this helper, not the test that called it. In InstallAndStart the start that follows
        // then fails too and is reported as well.
        ASSERT_EQ(result.exitCode, 0u) << result.errors;
    }

    // Installs, starts and waits, in this order. On return the service has read its inputs, so a
    // test that changes one afterwards gets an event for it. The configuration must keep the
    // service from acting while the test runs, as the default one does with its hour of delay.
    void InstallAndStart(const std::string& config = kQuietConfig) {
        InstallQuietly(config);
        const ProgramResult result = Service({"start"});
        ASSERT_EQ(result.exitCode, 0u) << result.output << result.errors;
        WaitForFirstRead();
    }

    // Waits until the running service has read the inputs once: from then on
    // its hello holds them, and each change is an event.
    void WaitForFirstRead() {
        // Connects anew each time, so the service greets this client with its present state. The
        // client goes at the end of the function and takes no place on the pipe during the rest of
        // the test.
        EventClient client;
        ASSERT_TRUE(client.connected());
        std::string line;
        // Two lines end the wait. A hello with "inputs":[" has at least one input in its list,
        // where an empty list would have ] after the bracket. Otherwise the event for index 2
        // does, the last of the board's three inputs. The line starts empty, so at least one is
        // read.
        while (!Contains(line, R"("inputs":[")") && !Contains(line, R"("input","index":2)")) {
            ASSERT_TRUE(client.ReadLine(line)) << "the service has not read its inputs";
        }
    }
};

TEST_F(InstalledServiceTest, InstallRegistersTheServiceAndProtectsItsConfiguration) {
    Write("quiet.json", kQuietConfig);
    // Given by hand and not through InstallQuietly, because the output is what is compared here,
    // as a whole and in its order: the check of the configuration, the registration, then the two
    // places under protection.
    const ProgramResult result = Service({"install", "--config", PathOf("quiet.json")});
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    const std::string installed = PathOf("qvignition-service.json");
    EXPECT_EQ(result.output, "result: " + PathOf("quiet.json") +
                                 " is clean\n"
                                 "installed the service qvignition: " +
                                 PathOf("qvignition-service.exe") +
                                 ", automatic start as LocalSystem\n"
                                 "configuration: " +
                                 installed +
                                 " (only SYSTEM and Administrators may change it)\n"
                                 "identity cache: HKEY_LOCAL_MACHINE\\SOFTWARE\\VELK (only "
                                 "SYSTEM and Administrators may change it)\n");

    const Registration registration = Registered();
    ASSERT_TRUE(registration.installed);
    // The path is stored in quotes. Without them Windows would try shorter programs first when the
    // folder's name has a space in it.
    EXPECT_EQ(registration.binaryPath, L"\"" + folder_.Path(L"qvignition-service.exe") + L"\"");
    EXPECT_EQ(registration.config.dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(registration.config.dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(registration.account, L"LocalSystem");
    EXPECT_EQ(registration.displayName, L"qvignition ignition service");
    EXPECT_FALSE(registration.description.empty());
    // As long as the service asks for when it stops.
    EXPECT_EQ(registration.preshutdownTimeout, 15000u);
    EXPECT_TRUE(EventSourceRegistered());

    // The checked bytes, which only SYSTEM and Administrators may change.
    std::string text;
    std::string why;
    // Reads the installed file through the same checked reading as the tools use, with a limit of
    // 1 MB. Held is the answer for a file that passed; on another one the reason in why is
    // printed.
    EXPECT_EQ(tools::ReadChecked(folder_.Path(L"qvignition-service.json"), 1 << 20, text, why),
              tools::CheckedOpen::Held)
        << why;
    EXPECT_EQ(text, kQuietConfig);
    // The identity cache, owned by Administrators, which with SYSTEM alone may change it.
    const std::string cache = IdentityCacheAccess();
    // The text is an SDDL string. O:BA makes Administrators the owner, and D: begins the access
    // list right after it. rfind with position 0 tests the beginning only.
    EXPECT_EQ(cache.rfind("O:BAD:", 0), 0u) << cache;
    // Full access for SYSTEM (SY) and Administrators (BA), reading for Users (BU). CI passes each
    // entry on to the subkeys, so what is later made below the key is covered too.
    EXPECT_NE(cache.find("(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)"), std::string::npos) << cache;
    EXPECT_EQ(Service({"check-config"}).exitCode, 0u);
}

TEST_F(InstalledServiceTest, CheckConfigWithoutAFileChecksTheInstalledOne) {
    // Install without --config writes no configuration. The missing file is then no fault, and
    // check-config ends with 0.
    ASSERT_EQ(Service({"install"}).exitCode, 0u);
    const std::string installed = PathOf("qvignition-service.json");
    ProgramResult result = Service({"check-config"});
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(result.output,
              "result: no file " + installed + ": the service uses every key's default\n");

    // Written straight into the folder, past install, which would have turned it away. The command
    // must read the file anew to see it. The value 1 stands at column 13, after the brace, the
    // nine characters of "dry_run", the colon and a space.
    folder_.Write(L"qvignition-service.json", "{\"dry_run\": 1}");
    result = Service({"check-config"});
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_TRUE(Contains(result.output, "fault: line 1, column 13: dry_run ")) << result.output;
    EXPECT_TRUE(Contains(result.output, "result: 1 fault in " + installed + "\n")) << result.output;
}

TEST_F(InstalledServiceTest, AFolderThatOthersMayWriteInstallsNothing) {
    // Must come before install, which looks at the folder's access rights before it registers
    // anything. The access list of the folder is the only thing that differs from an install that
    // succeeds.
    LetEveryoneWrite(folder_.folder());
    const ProgramResult result = Service({"install"});
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_EQ(result.output, "refused: the service folder " + folder_.NarrowFolder() +
                                 ": Everyone (S-1-1-0) may change it (add a file, add a subfolder, "
                                 "write extended attributes, delete what is in it, write "
                                 "attributes, delete)\n");
    // The finding goes to standard output, as a fault in a configuration does; what follows from
    // it, and the way out, goes to standard error.
    EXPECT_EQ(result.errors, "qvignition-cli: the service would refuse to start from " +
                                 folder_.NarrowFolder() +
                                 ": install it into a folder that only administrators may "
                                 "change, such as C:\\Program Files\\qvignition; nothing "
                                 "installed\n");
    EXPECT_FALSE(Registered().installed);
}

TEST_F(InstalledServiceTest, AFaultyConfigurationInstallsNothingAndKeepsTheInstalledOne) {
    InstallQuietly();
    // Takes away the registration and leaves the files, so the quiet configuration stays in place.
    // Each install that fails below can then be checked twice: nothing registered, and the file
    // still the old one.
    RemoveService();
    Write("faulty.json", "{\"action\": \"command\"}");
    ProgramResult result = Service({"install", "--config", PathOf("faulty.json")});
    EXPECT_EQ(result.exitCode, 1u);
    // Column 12 is the value "command" of the action: the JSON is well formed, but the action
    // lacks the command it is to run. The position is that of the value which asks for more.
    EXPECT_TRUE(Contains(result.output, "fault: line 1, column 12: ")) << result.output;
    EXPECT_EQ(result.errors, "qvignition-cli: the configuration has faults: nothing installed\n");
    EXPECT_FALSE(Registered().installed);
    EXPECT_EQ(folder_.Read(L"qvignition-service.json"), kQuietConfig);

    Write("oversized.json", "{" + std::string(1 << 20, ' ') + "}");
    result = Service({"install", "--config", PathOf("oversized.json")});
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_EQ(result.output,
              "fault: the configuration is longer than 1048576 bytes (1 MB), far "
              "beyond any real one: it is not read\nresult: 1 fault in " +
                  PathOf("oversized.json") + "\n");
    EXPECT_FALSE(Registered().installed);
    EXPECT_EQ(folder_.Read(L"qvignition-service.json"), kQuietConfig);

    result = Service({"install", "--config", PathOf("missing.json")});
    // 2 and not 1: the file could not be opened at all, whereas the two before were opened and
    // found faulty.
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_EQ(result.errors, "qvignition-cli: cannot open " + PathOf("missing.json") +
                                 ": no such file; nothing installed\n");
    EXPECT_FALSE(Registered().installed);
}

TEST_F(InstalledServiceTest, StartStatusStopAndUninstall) {
    InstallQuietly();
    ProgramResult result = Service({"start"});
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    // The process number differs from run to run, so the text is compared up to it.
    EXPECT_TRUE(Contains(result.output, "the service qvignition is running (process "))
        << result.output;
    // Needed before status: until the first read the service has no inputs to show, and the lines
    // expected below would not be there yet.
    WaitForFirstRead();
    EXPECT_EQ(Service({"start"}).output, "the service qvignition is already running\n");

    // Every port reads 0: the vehicle is off, and the countdown runs.
    result = Service({"status"});
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    EXPECT_TRUE(Contains(result.output, "service: running (process ")) << result.output;
    // One text across several lines checks that they follow each other directly, not merely that
    // each is somewhere. It ends before the time, which differs from run to run.
    EXPECT_TRUE(Contains(result.output,
                         "\nvehicle: off\ninputs: 0 off, 1 off, 2 off\ncountdown: the action is "
                         "due at "))
        << result.output;
    EXPECT_TRUE(Contains(result.output, "\nlast action: none recorded\n")) << result.output;

    result = Service({"stop"});
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    EXPECT_EQ(result.output, "the service qvignition has stopped\n");
    EXPECT_EQ(Service({"stop"}).output, "the service qvignition is not running\n");
    EXPECT_EQ(Service({"events"}).errors,
              "qvignition-cli: the service qvignition is not running (stopped)\n");
    result = Service({"status"});
    // A stopped service gives exit code 1, yet the output still tells its state and the last
    // action, for which no running service is needed.
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_EQ(result.output, "service: stopped\nlast action: none recorded\n");

    result = Service({"uninstall"});
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    // Uninstall takes the registration and the event source and leaves the folder's files, so a
    // later install finds the earlier configuration.
    EXPECT_EQ(result.output,
              "removed the service qvignition; its configuration, state and log "
              "stay in " +
                  folder_.NarrowFolder() + "\n");
    EXPECT_FALSE(Registered().installed);
    EXPECT_FALSE(EventSourceRegistered());
    EXPECT_EQ(Service({"status"}).errors, kNotInstalled);
    result = Service({"uninstall"});
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    EXPECT_EQ(result.output, "the service qvignition is not installed: nothing to remove\n");
}

TEST_F(InstalledServiceTest, RestartStartsAStoppedServiceAndStopsARunningOneFirst) {
    InstallQuietly();
    // Stopped at first, then running from the restart before.
    for (const char* firstLine :
         {"the service qvignition was not running\n", "the service qvignition has stopped\n"}) {
        const ProgramResult result = Service({"restart"});
        EXPECT_EQ(result.exitCode, 0u) << result.errors;
        // Compares with position 0, so the output must begin with these two lines in this order:
        // first what became of the old process, then the new one.
        EXPECT_EQ(result.output.find(std::string(firstLine) +
                                     "the service qvignition is running (process "),
                  0u)
            << result.output;
        // Lets the service settle before the next round, so that the second restart stops one that
        // has really been at work.
        WaitForFirstRead();
    }
    EXPECT_EQ(Service({"start"}).output, "the service qvignition is already running\n");
}

// status and status --json for each situation: the lines that say it (each
// line printed begins with the one given, in order), and the document's fields.
TEST_F(InstalledServiceTest, StatusExplainsItselfInTextAndJson) {
    // One service is installed over and over in the same folder, once for each case. A case that
    // takes a file away must therefore put it back, and what the service leaves must be cleared
    // before the next one starts.
    const std::wstring profile =
        folder_.Path(L"QvignitionProfile\\QvignitionProfile[KESTREL700].json");
    const std::wstring library = folder_.Path(L"qvignition.dll");
    // The library is renamed and not deleted, so the end of the case can bring it back.
    const std::wstring keptLibrary = folder_.Path(L"kept.dll");
    // Five seconds ago, which lies in the present boot. That is what leaves the service disarmed:
    // it has already acted since the PC started. A fixed date would belong to an earlier boot.
    const std::string thisBoot =
        service::FormatUtc(std::chrono::system_clock::now() - std::chrono::seconds(5));
    // A case gives what the service finds at its start, what to wait for, and what status must
    // then say. Exit code 0 stands for a running service that knows whether the vehicle is on, 3
    // for a running one that does not.
    const struct {
        const char* name;
        std::string config;
        std::string simulator;  // "" : every input off
        std::string state;      // the state file before the start; "" for none
        bool removeProfile = false;
        bool removeLibrary = false;
        std::string waitFor;  // in the log, before status; "" : the first read
        DWORD exitCode;
        std::vector<std::string> lines;
        const char* vehicle;
        nlohmann::json armed;
        std::string unknownBecause;  // the beginning; "" : null
        bool countdown;
    } cases[] = {
        {"ready, counting down",
         kQuietConfig,
         "",
         "",
         false,
         false,
         "",
         0,
         {"service: running (process ", "vehicle: off", "inputs: 0 off, 1 off, 2 off",
          "countdown: the action is due at ", "armed: yes", "holds: none",
          "last run: ", "last action: none recorded"},
         "off",
         true,
         "",
         true},
        {"a read that fails",
         kQuietConfig,
         "read = fail",
         "",
         false,
         false,
         "",
         3,
         {"service: running",
          "vehicle: unknown (inputs 0, 1, 2 cannot be read: a read that fails "
          "counts as unknown, and nothing acts)",
          "inputs: 0 unknown, 1 unknown, 2 unknown", "countdown: none", "armed: yes"},
         "unknown",
         true,
         "inputs 0, 1, 2 cannot be read",
         false},
        {"an index beyond the count",
         R"({"off_delay_seconds": 3600, "inputs": [7], "action": "command", "command": "exit 0", "dry_run": true})",
         "",
         "",
         false,
         false,
         "cannot watch input 7",
         3,
         {"service: running",
          "vehicle: unknown (cannot watch input 7: the board has 3 inputs (0 "
          "to 2); no action is taken)"},
         "unknown",
         true,
         "cannot watch input 7: the board has 3 inputs",
         false},
        {"no profile",
         kQuietConfig,
         "",
         "",
         true,
         false,
         "fault: the library cannot be initialised",
         3,
         {"service: running", "vehicle: unknown (the library cannot be initialised: step ",
          "inputs: none", "countdown: none"},
         "unknown",
         true,
         "the library cannot be initialised: step ",
         false},
        {"the DLL missing",
         kQuietConfig,
         "",
         "",
         false,
         true,
         "fault: ",
         3,
         {"service: running", "vehicle: unknown (", "inputs: none"},
         "unknown",
         true,
         "",
         false},
        {"disarmed after an action in this boot",
         kQuietConfig,
         "",
         R"({"off_since": null, "last_action": {"time": ")" + thisBoot +
             R"(", "off_for_seconds": 3600, "action": "command", "dry_run": true, "before_action": []}})",
         false,
         false,
         "not armed",
         0,
         {"service: running", "vehicle: off", "inputs: 0 off, 1 off, 2 off", "countdown: none",
          "armed: no (until the ignition is seen on)", "holds: none",
          "last run: ", "last action: command (dry run) at "},
         "off",
         false,
         "",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        folder_.SetSimulator(c.simulator.empty() ? "0x2e0 = 0x00\n0x2e1 = 0x00" : c.simulator);
        // The service keeps its state across runs. Without this, the last action of one case would
        // show up in the next, and could leave it disarmed.
        DeleteFileW(folder_.Path(L"qvignition-service.state").c_str());
        if (!c.state.empty()) Write("qvignition-service.state", c.state);
        if (c.removeProfile) DeleteFileW(profile.c_str());
        if (c.removeLibrary) MoveFileW(library.c_str(), keptLibrary.c_str());
        // The wait below searches the log, and a line left by an earlier case would end it too
        // soon. The service is stopped at this point, so it does not have the log in use.
        DeleteFileW(folder_.Path(L"qvignition-service.log").c_str());
        // From the second case on this updates a service that is already installed; only the start
        // after it makes the new settings count.
        InstallQuietly(c.config);
        ASSERT_EQ(Service({"start"}).exitCode, 0u);
        if (c.waitFor.empty()) {
            WaitForFirstRead();
        } else {
            // Without its library the service has no inputs to tell of, and WaitForFirstRead would
            // wait for a hello that never comes. Such a case waits for the line in the log that
            // names its situation.
            ASSERT_TRUE(folder_.WaitForLog(c.waitFor)) << folder_.Log();
        }
        const ProgramResult text = Service({"status"});
        EXPECT_EQ(text.exitCode, c.exitCode) << text.output << text.errors;
        std::istringstream printed(text.output);
        std::string line;
        // Takes one printed line for each expected one, so the lines must follow each other
        // without a gap. Lines after the last expected one are not looked at, which lets a case
        // stop where its own point is made.
        for (const std::string& expected : c.lines) {
            ASSERT_TRUE(std::getline(printed, line)) << "no line for " << expected << "\n"
                                                     << text.output;
            EXPECT_EQ(line.rfind(expected, 0), 0u) << line << "\nexpected " << expected;
        }
        const ProgramResult json = Service({"status", "--json"});
        EXPECT_EQ(json.exitCode, c.exitCode) << json.errors;
        // With false as the third argument the parser throws nothing; a text that is no JSON gives
        // a discarded value. The check for an object then fails with the output shown, where an
        // exception would end the test without it.
        const nlohmann::json document = nlohmann::json::parse(json.output, nullptr, false);
        ASSERT_TRUE(document.is_object()) << json.output;
        EXPECT_EQ(document["installed"], true);
        EXPECT_EQ(document["state"], "running");
        EXPECT_TRUE(document["pid"].is_number()) << document;
        EXPECT_EQ(document["vehicle"], c.vehicle) << document;
        EXPECT_EQ(document["armed"], c.armed) << document;
        // An empty unknownBecause has two meanings. With a known vehicle the field must be null.
        // With an unknown one, as when the DLL is missing, there must be a reason, but its words
        // are left open: every string begins with "".
        if (c.unknownBecause.empty() && std::string(c.vehicle) != "unknown") {
            EXPECT_TRUE(document["unknown_because"].is_null()) << document;
        } else {
            ASSERT_TRUE(document["unknown_because"].is_string()) << document;
            EXPECT_EQ(document["unknown_because"].get<std::string>().rfind(c.unknownBecause, 0), 0u)
                << document;
        }
        EXPECT_EQ(document["countdown"].is_object(), c.countdown) << document;
        if (c.countdown) {
            // The delay is 3600 seconds, so this leaves some 100 seconds between the vehicle being
            // seen off and the answer, enough for a slow run.
            EXPECT_GT(document["countdown"]["seconds_left"], 3500) << document;
        }
        EXPECT_EQ(document["holds"], nlohmann::json::array());
        // Only a case that wrote a state file before the start has a last action to show, so the
        // same field decides what is expected here.
        EXPECT_EQ(document["last_action"].is_object(), !c.state.empty()) << document;
        EXPECT_TRUE(document["last_run"].is_object() || document["last_run"].is_null());
        EXPECT_EQ(document["version"], "1.0.0");

        // The stop comes before the files are put back, and before the next case deletes the log
        // and the state, which the running service writes.
        ASSERT_EQ(Service({"stop"}).exitCode, 0u);
        if (c.removeProfile) folder_.AddProfile();
        if (c.removeLibrary) MoveFileW(keptLibrary.c_str(), library.c_str());
    }

    // Stopped, then not installed: exit 1, and the document says so.
    const ProgramResult stopped = Service({"status", "--json"});
    EXPECT_EQ(stopped.exitCode, 1u);
    const nlohmann::json document = nlohmann::json::parse(stopped.output, nullptr, false);
    EXPECT_EQ(document["installed"], true) << stopped.output;
    EXPECT_EQ(document["state"], "stopped");
    EXPECT_TRUE(document["pid"].is_null());
    EXPECT_TRUE(document["vehicle"].is_null());
    EXPECT_TRUE(document["countdown"].is_null());
    ASSERT_EQ(Service({"uninstall"}).exitCode, 0u);
    // Standard error carries the same message as for the other commands, and standard output still
    // carries a whole document. A program that reads the JSON need not treat this situation apart.
    const ProgramResult missing = Service({"status", "--json"});
    EXPECT_EQ(missing.exitCode, 1u);
    EXPECT_EQ(missing.errors, kNotInstalled);
    // Both sides are parsed, so the order of the keys and the spacing do not matter, while a key
    // too many or too few does.
    EXPECT_EQ(nlohmann::json::parse(missing.output, nullptr, false),
              nlohmann::json::parse(R"({"installed": false, "state": null, "pid": null,)"
                                    R"( "vehicle": null, "inputs": [], "armed": null,)"
                                    R"( "unknown_because": null, "countdown": null, "holds": [],)"
                                    R"( "last_action": null, "last_run": null, "version": null})"))
        << missing.output;
}

TEST_F(InstalledServiceTest, InstallAgainUpdatesAndUninstallStopsARunningService) {
    InstallAndStart();
    const std::string slower =
        R"({"off_delay_seconds": 7200, "action": "command", "command": "exit 1"})";
    Write("slower.json", slower);
    // Install finds a running service and updates it without a stop. The file changes at once, as
    // the check below shows, but the process keeps the settings it read at its start.
    ProgramResult result = Service({"install", "--config", PathOf("slower.json")});
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    EXPECT_TRUE(Contains(result.output, "updated the service qvignition: ")) << result.output;
    EXPECT_TRUE(Contains(result.output,
                         "\nthe service runs on with its old settings until it is started again "
                         "(qvignition-cli service stop, then start)\n"))
        << result.output;
    EXPECT_EQ(folder_.Read(L"qvignition-service.json"), slower);

    result = Service({"uninstall"});
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    // The two lines stand in one text because their order matters: the running service is stopped
    // first and then removed.
    EXPECT_TRUE(Contains(result.output, "the service qvignition has stopped\nremoved the service"))
        << result.output;
    EXPECT_FALSE(Registered().installed);
}

TEST_F(InstalledServiceTest, EventsPrintsEachLineAsItComesAndEndsAfterTheCount) {
    // The vehicle on: no countdown whose lines could come first.
    folder_.SetInputs(true, false, false);
    InstallAndStart();
    // Started beside the test and not waited for, since the second line it is to print comes only
    // after the input has been changed below.
    const std::unique_ptr<RunningProgram> events = StartService({"events", "--count", "2"});
    std::string hello;
    // Reading the hello first proves that the client is connected. Were the input changed before
    // that, the change could be part of the hello, and no event would follow.
    ASSERT_TRUE(events->ReadLine(hello));
    EXPECT_TRUE(Contains(hello, R"("event":"hello")")) << hello;
    EXPECT_TRUE(Contains(hello, R"("vehicle":"on")")) << hello;
    // Input 0 off: its change is the next line.
    folder_.SetInputs(false, false, false);
    const std::string rest = events->Finish();
    EXPECT_TRUE(Contains(rest, R"("event":"input","index":0,"state":"off")")) << rest;
    // One line after the hello makes the two that --count asked for. The vehicle also turns off
    // with input 0, but the program has ended before it prints a line about that.
    EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 1) << rest;
    EXPECT_EQ(events->Wait().exitCode, 0u);
}

// The vehicle on and no change: after the hello the service sends nothing, and
// --timeout ends the wait, with a count or without, unless the count is reached.
TEST_F(InstalledServiceTest, EventsWithATimeoutEndsWhenTheServiceSendsNothingMore) {
    folder_.SetInputs(true, false, false);
    InstallAndStart();
    const std::string quiet = "qvignition-cli: nothing more from the service within 1 s\n";
    // The three cases are no count, a count that is not reached, and a count that the hello alone
    // reaches. In the last one the program ends at once with 0 and the timeout never matters.
    const struct {
        std::vector<std::string> arguments;
        DWORD exitCode;
        std::string errors;
    } cases[] = {
        {{"events", "--timeout", "1"}, 1, quiet},
        {{"events", "--count", "3", "--timeout", "1"}, 1, quiet},
        {{"events", "--count", "1", "--timeout", "1"}, 0, ""},
    };
    for (const auto& [arguments, exitCode, errors] : cases) {
        const ProgramResult result = Service(arguments);
        EXPECT_EQ(result.exitCode, exitCode) << arguments[1];
        EXPECT_EQ(result.errors, errors) << arguments[1];
        EXPECT_TRUE(Contains(result.output, R"("event":"hello")")) << result.output;
        // Exactly one line: the hello. Had the service sent anything else, the wait would have
        // been tested against a service that was not quiet.
        EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
    }
}

TEST_F(InstalledServiceTest, EventsEndsWhenTheServiceStops) {
    InstallAndStart();
    const std::unique_ptr<RunningProgram> events = StartService({"events"});
    std::string hello;
    // The hello shows that the connection stands before the service is stopped. Otherwise the
    // program could come too late and report a service that is not running.
    ASSERT_TRUE(events->ReadLine(hello));
    EXPECT_EQ(Service({"stop"}).exitCode, 0u);
    // Without --count the program has no end of its own, so a closed pipe gives 1 and a message,
    // not a success.
    const ProgramResult result = events->Wait();
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_EQ(result.errors, "qvignition-cli: the service closed the event pipe\n");
}

TEST_F(InstalledServiceTest, StatusShowsTheLastActionKeptBesideTheService) {
    // The service is installed and never started. What status shows must therefore come from the
    // state file, which the test writes itself.
    InstallQuietly();
    service::LastAction action;
    action.time = *service::ParseUtc("2024-05-01T12:05:00.000Z");
    action.offForSeconds = 300;
    action.action = service::ServiceAction::Command;
    action.beforeAction.push_back({"save.cmd", service::CommandResult::Outcome::Exited, 0, 0, ""});
    action.commandResult =
        service::CommandResult{"exit 0", service::CommandResult::Outcome::Exited, 0, 0, ""};
    service::ServiceState state;
    state.lastAction = action;
    // Written by the service's own serializer, and compared below with the service's own log text,
    // so status must tell an action in the same words as the log.
    Write("qvignition-service.state", service::SerializeServiceState(state));
    EXPECT_EQ(Service({"status"}).output,
              "service: stopped\n" + service::LastActionLogText(action) + "\n");

    // A document cut off after a key. Status must call the last action unknown and name the file;
    // "none recorded" would claim that nothing had been done.
    Write("qvignition-service.state", "{\"off_since\": ");
    const ProgramResult result = Service({"status"});
    EXPECT_TRUE(Contains(
        result.output,
        "\nlast action: unknown: " + PathOf("qvignition-service.state") + " cannot be read ("))
        << result.output;
}

TEST_F(InstalledServiceTest, AServiceThatRefusesItsConfigurationFailsToStartAndSaysHow) {
    InstallQuietly();
    // Done after the install, which protects the file it writes. The service finds the loosened
    // rights only when it starts, and check-config must tell of them before that.
    LetEveryoneWrite(folder_.Path(L"qvignition-service.json"));
    ProgramResult result = Service({"check-config"});
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_TRUE(Contains(result.output, "fault: refused by the service: the file " +
                                            PathOf("qvignition-service.json") +
                                            ": Everyone (S-1-1-0) may change it (write data, "
                                            "append data, write extended attributes, write "
                                            "attributes, delete)\n"))
        << result.output;

    // The CLI's exit code is 1, as for other failures; the service's own code 4 is part of the
    // message, together with its meaning.
    result = Service({"start"});
    EXPECT_EQ(result.exitCode, 1u);
    // Under load Wine may fail the start itself when the service ends at once;
    // either way the service's own code and its meaning are told.
    EXPECT_TRUE(Contains(result.errors,
                         "the service's own exit code 4: others than SYSTEM and "
                         "Administrators may change what it loads, reads, runs or "
                         "writes; its log and the Application event log say why"))
        << result.errors;
}

// A program that took the pipe's name before the service started: the CLI
// trusts the pipe only from the process that the service control manager names
// for the service, and the service serves it only once the name is free.
TEST_F(InstalledServiceTest, APipeThatAnotherProgramServesIsRefusedUntilTheServiceHasIt) {
    folder_.WriteConfiguration(kQuietConfig);
    // Must take the pipe's name before the service starts, because the first to serve it gets it.
    // It is held by a pointer so that the name can be given up in the middle of the test.
    auto squatter = std::make_unique<PipeSquatter>();
    ASSERT_TRUE(squatter->serving());
    // The other server runs inside this test program, so the process the CLI must name is the
    // test's own.
    const std::string served =
        "qvignition-cli: refused: \\\\.\\pipe\\qvignition is served by process " +
        std::to_string(GetCurrentProcessId());
    // Registers the service through the fixture and not the CLI. It is not started yet, so the
    // first refusal speaks of a stopped service.
    const InstalledService service(folder_);
    ProgramResult result = Service({"events"});
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, served + ", but the service qvignition is not running (stopped)\n");

    ASSERT_TRUE(service.Start());
    ASSERT_TRUE(service.WaitForState(SERVICE_RUNNING));
    const std::string process = std::to_string(service.Query().dwProcessId);
    const std::string taken =
        "fault: the event pipe \\\\.\\pipe\\qvignition cannot be made: another program serves that "
        "name, and the service never serves beside it (";
    // Waits until the service has tried for the name and failed. Before that, the service's own
    // answer to a taken name would not have been tested.
    ASSERT_TRUE(folder_.WaitForLog(taken));
    const std::string refusal =
        served + ", not by the service qvignition (process " + process + ")\n";
    // The count makes the command end by itself should it accept the pipe after all; the test then
    // fails on the exit code and does not hang.
    result = Service({"events", "--count", "1"});
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, refusal);
    result = Service({"status"});
    EXPECT_EQ(result.exitCode, 1u);
    // Status still prints what it learns without the pipe, the process and the last action, and
    // leaves out what only the service could tell it, such as the vehicle.
    EXPECT_EQ(result.output,
              "service: running (process " + process + ")\nlast action: none recorded\n");
    EXPECT_EQ(result.errors, refusal);

    // Frees the name while the service runs. It must take the pipe over without a restart, which
    // the line in the log shows.
    squatter.reset();
    ASSERT_TRUE(folder_.WaitForLog("the event pipe \\\\.\\pipe\\qvignition is served again"));
    WaitForFirstRead();
    result = Service({"status"});
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    EXPECT_TRUE(Contains(result.output, "\nvehicle: off\n")) << result.output;
    EXPECT_TRUE(folder_.WaitForLog(taken, 1));
    // Asks for a second occurrence with no time to wait, so it looks at the log as it stands. The
    // fault must be there once, however often the service tried for the name.
    EXPECT_FALSE(folder_.WaitForLog(taken, 2, std::chrono::milliseconds(0))) << "said again";
}

TEST_F(InstalledServiceTest, AClientBeyondTheMostThePipeServesIsToldSo) {
    InstallAndStart();
    // Holds the connections open until the test ends. A client that went out of scope would free
    // its place, and the 65th would be served.
    std::vector<std::unique_ptr<EventClient>> clients;
    std::string line;
    for (int number = 1; number <= 64; ++number) {
        clients.push_back(std::make_unique<EventClient>());
        // A line read proves that this client is being served, not merely waiting, before the next
        // one connects. After 64 of them the places are certainly taken.
        ASSERT_TRUE(clients.back()->ReadLine(line)) << "client " << number;
    }
    const ProgramResult result = Service({"events"});
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_EQ(
        result.errors,
        "qvignition-cli: the event pipe \\\\.\\pipe\\qvignition is busy: the service serves 64 "
        "clients, its most; try again when one has ended\n");
}

// The SDK's C example follows the service through a restart.
TEST_F(InstalledServiceTest, TheEventsExampleReconnectsWhenTheServiceRestarts) {
    InstallAndStart();
    const std::wstring example = folder_.Path(L"ignition_events.exe");
    ASSERT_TRUE(
        CopyFileW((ThisFolder() + L"\\ignition_events.exe").c_str(), example.c_str(), FALSE));
    // The program is expected to end by itself after three lines: the hello, the stopping and the
    // hello after the restart. Each is read at its step, so the service is stopped only when the
    // client is connected, and started only after its last line has arrived.
    RunningProgram client(example, {"3"});
    std::string line;
    ASSERT_TRUE(client.ReadLine(line));
    EXPECT_TRUE(Contains(line, R"("event":"hello")")) << line;
    EXPECT_EQ(Service({"stop"}).exitCode, 0u);
    // The service's last line before it closed the pipe.
    ASSERT_TRUE(client.ReadLine(line));
    EXPECT_TRUE(Contains(line, R"("event":"stopping")")) << line;
    EXPECT_EQ(Service({"start"}).exitCode, 0u);
    ASSERT_TRUE(client.ReadLine(line));
    EXPECT_TRUE(Contains(line, R"("event":"hello")")) << line;
    const ProgramResult result = client.Wait();
    EXPECT_EQ(result.exitCode, 0u);
    // What it says about the closed pipe goes to standard error, so the three event lines on
    // standard output stay undisturbed.
    EXPECT_TRUE(Contains(result.errors, "ignition_events: the service closed the pipe\n"))
        << result.errors;
}

// --- service hold ---

// The quiet configuration with `key` added.
std::string QuietConfigWith(const std::string& key) {
    const std::string quiet = kQuietConfig;
    // Takes off the closing brace, adds the key and closes the object again. The argument is a
    // whole pair, such as "max_hold_seconds": 0, and the quiet configuration must end in its brace
    // with nothing after it.
    return quiet.substr(0, quiet.size() - 1) + ", " + key + "}";
}

// The command line the hold runs is split by Windows into the very arguments given.
TEST(HoldCommandLine, WindowsSplitsItIntoTheArgumentsGiven) {
    // The hard ones are the empty argument, quotes inside an argument, and backslashes before a
    // quote. "C:\my dir\" needs quotes for its space, and its last backslash must be doubled, or
    // it would turn the closing quote into a part of the text and draw in the next argument. They
    // stand after the first place, since Windows splits the program's name by simpler rules.
    const std::vector<std::vector<std::string>> cases = {
        {"backup.exe", "--all", "C:\\logs\\trip.log"},
        {"C:\\Program Files\\Tool\\tool.exe", "two words", ""},
        {"x", "tab\there", "say \"hi\"", "a\\\"b", "a\\\\\"b c", "C:\\my dir\\", "C:\\a\\\\b c"},
        {"x", "\"", "\\", "\\\\", " ", "\\\\server\\share\\"},
    };
    for (const std::vector<std::string>& arguments : cases) {
        const std::wstring line = tools::Wide(cli::WindowsCommandLine(arguments));
        int count = 0;
        wchar_t** split = CommandLineToArgvW(line.c_str(), &count);
        ASSERT_NE(split, nullptr);
        std::vector<std::string> back;
        for (int at = 0; at < count; ++at) back.push_back(tools::Utf8(split[at]));
        // The array and its strings are one block, freed by this one call. The strings were copied
        // before it for that reason.
        LocalFree(split);
        EXPECT_EQ(back, arguments) << tools::Utf8(line);
    }
}

TEST_F(ServiceCliTest, HoldTurnsBadArgumentsAwayInWords) {
    // No service is installed in these cases, yet each ends with 2 and the fault in its arguments,
    // not with 1 and the missing service: arguments are checked first. The numbers lie one outside
    // each bound: 0 and 86401 seconds for 1 to 86400, and 0 and 201 characters for 1 to 200.
    const struct {
        std::vector<std::string> arguments;
        std::string errors;  // the first line
    } cases[] = {
        {{"--seconds", "0"}, "--seconds: Value 0 not in range 1 to 86400"},
        {{"--seconds", "86401"}, "--seconds: Value 86401 not in range 1 to 86400"},
        {{"--reason", std::string(201, 'x')},
         "--reason: reason must be 1 to 200 characters, but has 201"},
        {{"--reason", ""}, "--reason: reason must be 1 to 200 characters, but has 0"},
        {{"--reason", "two\tlines"}, "--reason: reason must hold no control characters"},
        {{"--reason"}, "--reason: 1 required TEXT missing"},
    };
    for (const auto& [arguments, errors] : cases) {
        std::vector<std::string> line = {"hold"};
        line.insert(line.end(), arguments.begin(), arguments.end());
        const ProgramResult result = Service(line);
        EXPECT_EQ(result.exitCode, 2u) << errors;
        // Compares up to the first line break, or the whole text when there is none; what may
        // follow the first line is left open.
        EXPECT_EQ(result.errors.substr(0, result.errors.find('\n')), errors);
    }
}

// `service hold -- <helper> append <file> ran`: the file tells whether the
// command ran.
class HoldTest : public InstalledServiceTest {
  protected:
    // The options go before the "--", which ends the CLI's own arguments; the helper and what it
    // is to do come after it. Both paths lie in the test's folder.
    std::vector<std::string> HoldAppending(const std::vector<std::string>& options) const {
        std::vector<std::string> line = {"hold"};
        line.insert(line.end(), options.begin(), options.end());
        line.insert(line.end(),
                    {"--", PathOf("service_helper.exe"), "append", PathOf("ran"), "ran"});
        return line;
    }
    bool Ran() const { return folder_.Exists(L"ran"); }
};

TEST_F(HoldTest, WithoutItsServiceRunningNothingIsHeldOrRun) {
    // Installed and not started, so the first hold must stop at the state of the service.
    InstallQuietly();
    const std::string stopped = "the service qvignition is not running (stopped)";
    ProgramResult result = Service(HoldAppending({}));
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_EQ(result.errors, "qvignition-cli: " + stopped + "\n");
    // Another program that took the name is no service.
    const PipeSquatter squatter(
        L"\\\\.\\pipe\\qvignition-control",
        "{\"reply\":\"held\",\"id\":1,\"until\":\"2000-01-01T00:00:00Z\"}\n");
    ASSERT_TRUE(squatter.serving());
    // The other program would answer "held" with id 1. The CLI must not take that for an answer:
    // the empty output and the file that is not there show that the hold was not believed and the
    // command not run.
    result = Service(HoldAppending({"--seconds", "60"}));
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_EQ(result.errors,
              "qvignition-cli: refused: \\\\.\\pipe\\qvignition-control is served "
              "by process " +
                  std::to_string(GetCurrentProcessId()) + ", but " + stopped + "\n");
    EXPECT_EQ(result.output, "");
    EXPECT_FALSE(Ran());
}

// Without --seconds the hold asks for what the installed configuration allows.
TEST_F(HoldTest, AConfigurationThatAllowsNoHoldOrCannotBeReadRunsNothing) {
    InstallQuietly(QuietConfigWith("\"max_hold_seconds\": 0"));
    const std::string installed = PathOf("qvignition-service.json");
    // The service is not running either, yet the message is about the configuration: without
    // --seconds the installed file is read first, and a limit of 0 ends the command there. The
    // message names the file, unlike the service's own refusal.
    ProgramResult result = Service(HoldAppending({}));
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_EQ(result.errors,
              "qvignition-cli: holds are refused: max_hold_seconds is 0 in " + installed + "\n");

    ASSERT_TRUE(DeleteFileW(folder_.Path(L"qvignition-service.json").c_str()));
    // A folder in the file's place exists but cannot be read as a file. A file that is merely
    // missing would not do, as it stands for the defaults.
    ASSERT_TRUE(CreateDirectoryW(folder_.Path(L"qvignition-service.json").c_str(), nullptr));
    result = Service(HoldAppending({}));
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_TRUE(Contains(result.errors, "qvignition-cli: cannot read " + installed +
                                            " for the hold's default seconds ("))
        << result.errors;
    // The beginning and the end are checked apart, because the system's own words stand between
    // them.
    EXPECT_TRUE(Contains(result.errors, "): give --seconds\n")) << result.errors;
    RemoveDirectoryW(folder_.Path(L"qvignition-service.json").c_str());
    EXPECT_FALSE(Ran());
}

// "held: id 1 until <until> (reason ...)": the moment.
std::string UntilOf(const std::string& lines) {
    const std::string held = "held: id ";
    // Looks for " until " only from the "held" line on. Without such a line the inner search gives
    // npos, the outer one finds nothing from there, and the result is empty.
    const size_t at = lines.find(" until ", lines.find(held));
    // " until " has 7 characters, so the time begins at at + 7 and runs to the next space: "held:
    // id 1 until 2024-05-01T12:05:00.000Z (reason" gives 2024-05-01T12:05:00.000Z.
    return at == std::string::npos ? "" : lines.substr(at + 7, lines.find(' ', at + 7) - at - 7);
}

TEST_F(HoldTest, ACommandRunsHeldAndItsExitCodeIsTheHolds) {
    InstallAndStart(QuietConfigWith("\"max_hold_seconds\": 900"));
    // Taken just before and just after the command, as the hold was asked for at some moment
    // between them. Its end must lie 900 seconds after that moment.
    const auto before = std::chrono::system_clock::now();
    ProgramResult result = Service({"hold", "--", "cmd.exe", "/c", "exit 3"});
    const auto after = std::chrono::system_clock::now();
    EXPECT_EQ(result.exitCode, 3u) << result.errors;
    const std::string until = UntilOf(result.errors);
    // Without --reason the command line serves as the reason, its inner quotes escaped in this
    // message. The lines about the hold go to standard error because standard output belongs to
    // the command.
    EXPECT_EQ(result.errors, "held: id 1 until " + until +
                                 " (reason \"cmd.exe /c \\\"exit 3\\\"\")\nreleased: id 1\n");
    EXPECT_EQ(result.output, "");
    // As long as the configuration allows, from the moment it was asked for.
    const std::optional<service::TimePoint> end = service::ParseUtc(until);
    ASSERT_TRUE(end) << until;
    // The end is read back from text with milliseconds, so the lower bound is cut to them too.
    // Begun at 10.0007 s, a hold may be told to end at 910.000 s, which is less than 910.0007.
    EXPECT_GE(*end,
              std::chrono::floor<std::chrono::milliseconds>(before) + std::chrono::seconds(900));
    EXPECT_LE(*end, after + std::chrono::seconds(900));
    EXPECT_TRUE(folder_.WaitForLog("hold 1 (\"cmd.exe /c \"exit 3\"\") ended: released"));

    // Its output is its own; a command that cannot be started is not held.
    result = Service({"hold", "--reason", "upload", "--seconds", "60", "--",
                      PathOf("service_helper.exe"), "describe-output"});
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    EXPECT_EQ(result.output.rfind("pipe ", 0), 0u) << result.output;
    EXPECT_TRUE(Contains(result.errors, " (reason \"upload\")\nreleased: id 2\n")) << result.errors;
    // The hold is taken before the command is started. When the start fails it must be released at
    // once, as id 3 shows, and not run on until its time is over.
    result = Service({"hold", "--", "C:\\nowhere\\missing.exe"});
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_TRUE(Contains(result.errors,
                         "released: id 3\nqvignition-cli: cannot start "
                         "C:\\nowhere\\missing.exe: "))
        << result.errors;
    EXPECT_TRUE(folder_.WaitForLog("hold 3 (\"C:\\nowhere\\missing.exe\") ended: released"));
}

TEST_F(HoldTest, ARefusedHoldSaysWhyAndRunsNothing) {
    InstallAndStart(QuietConfigWith("\"max_hold_seconds\": 0"));
    // With --seconds given the CLI has no need of the configuration's limit, so the request
    // reaches the service. The refusal comes from there and names no file.
    ProgramResult result = Service(HoldAppending({"--seconds", "60"}));
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_EQ(result.errors, "qvignition-cli: refused: holds are refused: max_hold_seconds is 0\n");
    EXPECT_FALSE(Ran());

    const std::wstring example = folder_.Path(L"hold_while_busy.exe");
    ASSERT_TRUE(
        CopyFileW((ThisFolder() + L"\\hold_while_busy.exe").c_str(), example.c_str(), FALSE));
    result = RunningProgram(example, {"1"}).Wait();
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_EQ(result.errors,
              "hold_while_busy: refused: holds are refused: max_hold_seconds is 0\n");
}

TEST_F(HoldTest, WithoutACommandTheHoldLastsItsSeconds) {
    InstallAndStart();
    const ProgramResult result = Service({"hold", "--seconds", "1"});
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    // Without a command nothing else writes to standard output, so the lines about the hold are
    // found there and not on standard error.
    const std::string until = UntilOf(result.output);
    EXPECT_EQ(result.output, "held: id 1 until " + until +
                                 " (reason \"qvignition-cli service hold\")\nended: id 1 ran out "
                                 "at " +
                                 until + "\n");
    // Expired, or disconnected when the service came to it after the program ended.
    EXPECT_TRUE(folder_.WaitForLog("hold 1 (\"qvignition-cli service hold\") ended: "));
}

// A restart drops every hold: the running command is held again.
TEST_F(HoldTest, ACommandIsHeldAgainAfterTheServiceRestarts) {
    InstallAndStart();
    RunningProgram hold(folder_.Path(L"qvignition-cli.exe"),
                        {"service", "hold", "--reason", "trip log", "--",
                         PathOf("service_helper.exe"), "wait-for", PathOf("done"), "60"});
    // The log shows that the hold stands before the service is stopped; a stop that came sooner
    // would test a first hold and not a second one.
    ASSERT_TRUE(folder_.WaitForLog("hold 1 by "));
    EXPECT_EQ(Service({"stop"}).exitCode, 0u);
    EXPECT_EQ(Service({"start"}).exitCode, 0u);
    // The new process counts its holds from 1 again, so the same text must be in the log twice.
    // Waiting for the second one makes sure the command is held anew before it is allowed to end.
    ASSERT_TRUE(folder_.WaitForLog("hold 1 by ", 2));
    // The helper runs until this file appears. Its end makes the CLI release the hold and give the
    // helper's exit code.
    Write("done", "");
    const ProgramResult result = hold.Wait();
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_TRUE(Contains(result.errors,
                         "the service closed the control pipe: holding again once "
                         "it is back\nheld: id 1 until "))
        << result.errors;
    EXPECT_TRUE(Contains(result.errors, " (reason \"trip log\")\nreleased: id 1\n"))
        << result.errors;
    EXPECT_TRUE(folder_.WaitForLog("hold 1 (\"trip log\") ended: released"));
}

// The SDK's C example holds while it works and releases.
TEST_F(HoldTest, TheHoldExampleHoldsWhileItWorks) {
    InstallAndStart();
    const std::wstring example = folder_.Path(L"hold_while_busy.exe");
    ASSERT_TRUE(
        CopyFileW((ThisFolder() + L"\\hold_while_busy.exe").c_str(), example.c_str(), FALSE));
    const ProgramResult result = RunningProgram(example, {"1"}).Wait();
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    EXPECT_EQ(result.errors, "");
    std::istringstream lines(result.output);
    std::string held, working, released;
    std::getline(lines, held);
    std::getline(lines, working);
    std::getline(lines, released);
    // Compared up to the time, which differs from run to run. The id is 1 because this is the
    // first hold of a service just started.
    EXPECT_EQ(held.rfind("{\"reply\":\"held\",\"id\":1,\"until\":\"", 0), 0u) << result.output;
    EXPECT_EQ(working, "working for 1 s");
    EXPECT_EQ(released, "{\"reply\":\"released\",\"id\":1}");
    EXPECT_TRUE(
        folder_.WaitForLog("hold 1 (\"hold_while_busy: the example's work\") ended: released"));
}

}  // namespace
}  // namespace qvignition::test
