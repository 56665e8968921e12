/*
 * Runs the CLI's `service` commands from a test's own folder and checks their effect on Windows.
 * Service() goes through StartService(), and InstallAndStart() builds on both: it writes a
 * configuration, installs, starts, then listens on the event pipe until the inputs are known.
 * Registered() and EventSourceRegistered() ask Windows itself, so what they report does not rest
 * on the CLI's word. The cases share one service name in one service control manager, so they must
 * not run side by side, and RemoveService() clears that name around each case.
 */
#include "tests/windows/service_cli_fixture.h"

#include <sstream>

#include "tests/windows/event_client.h"
#include "tests/windows/test_folder.h"

namespace qvignition::test {

namespace {

constexpr wchar_t kServiceName[] = L"qvignition";

// Closes its handle at the end of the scope. Null is allowed, so a failed open can be stored first
// and tested afterwards.
struct ServiceHandle {
    SC_HANDLE value = nullptr;
    ~ServiceHandle() {
        if (value) CloseServiceHandle(value);
    }
};

}  // namespace

std::string QuietConfigWith(const std::string& key) {
    const std::string quiet = kQuietConfig;
    // Drops the closing brace and puts it back after the new member, so kQuietConfig must end in
    // "}" with nothing after it. With `"max_hold_seconds": 0` the end becomes `"dry_run": true,
    // "max_hold_seconds": 0}`.
    return quiet.substr(0, quiet.size() - 1) + ", " + key + "}";
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool BeginsWith(const std::string& text, const std::string& beginning) {
    // rfind from position 0 tries that position alone, so a match further on does not count.
    return !beginning.empty() && text.rfind(beginning, 0) == 0;
}

::testing::AssertionResult LinesBeginWith(const std::string& output,
                                          const std::vector<std::string>& beginnings) {
    std::istringstream printed(output);
    size_t at = 0;
    for (std::string line; std::getline(printed, line); ++at) {
        if (at >= beginnings.size()) {
            return ::testing::AssertionFailure()
                   << "line " << at + 1 << " is one too many: " << line << "\nin:\n"
                   << output;
        }
        if (!BeginsWith(line, beginnings[at])) {
            return ::testing::AssertionFailure()
                   << "line " << at + 1 << ": " << line
                   << "\ndoes not begin with: " << beginnings[at] << "\nin:\n"
                   << output;
        }
    }
    if (at < beginnings.size()) {
        return ::testing::AssertionFailure()
               << "no line " << at + 1 << " for: " << beginnings[at] << "\nin:\n"
               << output;
    }
    return ::testing::AssertionSuccess();
}

void RemoveService() {
    const ServiceHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)};
    ASSERT_NE(manager.value, nullptr);
    const ServiceHandle service{OpenServiceW(manager.value, kServiceName, SERVICE_ALL_ACCESS)};
    if (!service.value) return;
    SERVICE_STATUS status;
    // The result is ignored on purpose: a service that is already stopped refuses the control, and
    // must still be deleted.
    ControlService(service.value, SERVICE_CONTROL_STOP, &status);
    DeleteService(service.value);
}

Registration Registered() {
    Registration registration;
    const ServiceHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
    const ServiceHandle service{OpenServiceW(manager.value, kServiceName, SERVICE_QUERY_CONFIG)};
    if (!service.value) return registration;
    registration.installed = true;
    std::vector<BYTE> buffer(8192);
    DWORD needed = 0;
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (QueryServiceConfigW(service.value, config, buffer.size(), &needed)) {
        // The strings that config points to lie in the buffer, which the next query overwrites and
        // which ends with this function, so they are copied out here.
        registration.config = *config;
        registration.binaryPath = config->lpBinaryPathName;
        registration.account = config->lpServiceStartName ? config->lpServiceStartName : L"";
        registration.displayName = config->lpDisplayName;
    }
    if (QueryServiceConfig2W(service.value, SERVICE_CONFIG_DESCRIPTION, buffer.data(),
                             buffer.size(), &needed)) {
        const auto* description = reinterpret_cast<SERVICE_DESCRIPTIONW*>(buffer.data());
        if (description->lpDescription) registration.description = description->lpDescription;
    }
    if (QueryServiceConfig2W(service.value, SERVICE_CONFIG_PRESHUTDOWN_INFO, buffer.data(),
                             buffer.size(), &needed)) {
        registration.preshutdownTimeout =
            reinterpret_cast<SERVICE_PRESHUTDOWN_INFO*>(buffer.data())->dwPreshutdownTimeout;
    }
    return registration;
}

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

ServiceCliTest::ServiceCliTest() {
    // EXPECT, since ASSERT's return does not compile in a constructor.
    EXPECT_TRUE(CopyFileW((ThisFolder() + L"\\qvignition-cli.exe").c_str(),
                          folder_.Path(L"qvignition-cli.exe").c_str(), FALSE));
}

ProgramResult ServiceCliTest::Service(const std::vector<std::string>& arguments) const {
    return StartService(arguments)->Wait();
}

std::unique_ptr<RunningProgram> ServiceCliTest::StartService(
    const std::vector<std::string>& arguments) const {
    std::vector<std::string> line = {"service"};
    line.insert(line.end(), arguments.begin(), arguments.end());
    return std::make_unique<RunningProgram>(folder_.Path(L"qvignition-cli.exe"), line);
}

std::string ServiceCliTest::PathOf(const std::string& name) const {
    return folder_.NarrowFolder() + "\\" + name;
}

void ServiceCliTest::Write(const std::string& name, const std::string& text) const {
    // Widens char by char, which is right for ASCII names only.
    folder_.Write(std::wstring(name.begin(), name.end()), text);
}

void InstalledServiceTest::InstallQuietly(const std::string& config) const {
    Write("quiet.json", config);
    const ProgramResult result = Service({"install", "--config", PathOf("quiet.json")});
    ASSERT_EQ(result.exitCode, 0u) << result.errors;
}

void InstalledServiceTest::InstallAndStart(const std::string& config) const {
    InstallQuietly(config);
    const ProgramResult result = Service({"start"});
    ASSERT_EQ(result.exitCode, 0u) << result.output << result.errors;
    WaitForFirstRead();
}

void InstalledServiceTest::WaitForFirstRead() const {
    EventClient client;
    ASSERT_TRUE(client.connected());
    std::string line;
    // The empty line makes the first read happen. A hello sent after the first read lists the
    // inputs; `"inputs":[]` does not match, because a quote must follow the bracket. A client that
    // came earlier waits for the event of input 2, the last of the three.
    while (!Contains(line, R"("inputs":[")") && !Contains(line, R"("input","index":2)")) {
        ASSERT_TRUE(client.ReadLine(line)) << "the service has not read its inputs";
    }
}

std::vector<std::string> InstalledServiceTest::HoldAppending(
    const std::vector<std::string>& options) const {
    std::vector<std::string> line = {"hold"};
    line.insert(line.end(), options.begin(), options.end());
    // Options must come before "--", as what follows is the command to run. The file must be the
    // one Ran() looks for.
    line.insert(line.end(), {"--", PathOf("service_helper.exe"), "append", PathOf("ran"), "ran"});
    return line;
}

}  // namespace qvignition::test
