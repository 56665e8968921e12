// qvignition-cli service under Wine, against the prefix's own service control
// manager and the real qvignition-service.exe with the simulator: a service
// folder with the CLI beside the service program, the service's registration as
// the manager reports it, and what the tests' tables compare. The test program
// itself is the ordinary process that keeps the prefix's services alive while
// it runs.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/windows/cli_fixture.h"
#include "tests/windows/service_fixture.h"

namespace qvignition::test {

constexpr char kNotInstalled[] = "qvignition-cli: the service qvignition is not installed\n";
// Vehicle off for an hour before a command that does nothing: the service
// counts down and never acts within a test.
constexpr char kQuietConfig[] =
    R"({"off_delay_seconds": 3600, "action": "command", "command": "exit 0", "dry_run": true})";

// The quiet configuration with `key` added.
std::string QuietConfigWith(const std::string& key);

bool Contains(const std::string& text, const std::string& part);

// Whether `text` begins with `beginning`. An empty beginning matches nothing, so
// that a row of a table cannot pass by saying nothing.
bool BeginsWith(const std::string& text, const std::string& beginning);

// Whether each line of `output` begins with the beginning given for it, in
// order, with no line more or less.
::testing::AssertionResult LinesBeginWith(const std::string& output,
                                          const std::vector<std::string>& beginnings);

// Removes any registration of the service, stopping it first, so that every
// case starts from a prefix without it whatever an earlier run left.
void RemoveService();

// The service's registration as the service control manager reports it.
struct Registration {
    bool installed = false;
    QUERY_SERVICE_CONFIGW config{};
    std::wstring binaryPath;
    std::wstring account;
    std::wstring displayName;
    std::wstring description;
    DWORD preshutdownTimeout = 0;
};
Registration Registered();

// Whether the service's event log source is registered.
bool EventSourceRegistered();

// A folder as on a vehicle PC: the CLI and the service program beside the
// library, the simulator in place of the board maker's library with its state
// file, and the sample profile of KESTREL700, whose serial 1 has three inputs.
class ServiceCliTest : public ::testing::Test {
  protected:
    ServiceCliTest();
    void SetUp() override { RemoveService(); }
    void TearDown() override { RemoveService(); }

    // qvignition-cli service `arguments`, to its end or running on.
    ProgramResult Service(const std::vector<std::string>& arguments) const;
    std::unique_ptr<RunningProgram> StartService(const std::vector<std::string>& arguments) const;
    std::string PathOf(const std::string& name) const;
    void Write(const std::string& name, const std::string& text) const;

    ServiceFolder folder_;
    const CachedIdentity identity_{L"KESTREL700", L"1"};
};

// The service installed by the CLI.
class InstalledServiceTest : public ServiceCliTest {
  protected:
    // `config`: the configuration installed with the service.
    void InstallQuietly(const std::string& config = kQuietConfig) const;
    void InstallAndStart(const std::string& config = kQuietConfig) const;
    // Waits until the running service has read the inputs once: from then on
    // its hello holds them, and each change is an event.
    void WaitForFirstRead() const;
    // `service hold <options> -- <helper> append <file> ran`: Ran() tells
    // whether the command ran.
    std::vector<std::string> HoldAppending(const std::vector<std::string>& options) const;
    bool Ran() const { return folder_.Exists(L"ran"); }
};

}  // namespace qvignition::test
