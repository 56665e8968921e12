// qvignition-cli service under Wine, against the prefix's own service control
// manager. The test program itself is the ordinary process that keeps the
// prefix's services alive while it runs.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/windows/cli_fixture.h"

namespace qvignition::test {
namespace {

constexpr char kNotInstalled[] = "the service qvignition is not installed";

// Removes any registration of the service, stopping it first, so that every
// case starts from a prefix without it whatever an earlier run left.
void RemoveService() {
    const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    if (const SC_HANDLE service = OpenServiceW(manager, L"qvignition", SERVICE_ALL_ACCESS)) {
        SERVICE_STATUS status;
        ControlService(service, SERVICE_CONTROL_STOP, &status);
        DeleteService(service);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
}

class ServiceCliTest : public ::testing::Test {
  protected:
    void SetUp() override { RemoveService(); }
    void TearDown() override { RemoveService(); }

    AppFolder cli_{L"qvignition-cli.exe"};
};

TEST_F(ServiceCliTest, EveryCommandOnAServiceNotInstalledSaysSo) {
    const std::vector<std::vector<std::string>> cases = {
        {"uninstall"}, {"start"}, {"stop"}, {"status"}, {"events"}, {"check-config"},
    };
    for (const std::vector<std::string>& command : cases) {
        std::vector<std::string> arguments = {"service"};
        arguments.insert(arguments.end(), command.begin(), command.end());
        const ProgramResult result = cli_.Run(arguments);
        EXPECT_EQ(result.exitCode, 1u) << command[0];
        EXPECT_EQ(result.errors, "qvignition-cli: " + std::string(kNotInstalled) + "\n")
            << command[0];
    }
}

TEST_F(ServiceCliTest, BadArgumentsExitWithTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {"service"},
        {"service", "frobnicate"},
        {"service", "install", "--config"},
        {"service", "events", "--count", "0"},
        {"service", "events", "--count", "many"},
        {"service", "check-config", "a.json", "b.json"},
    };
    for (const std::vector<std::string>& arguments : cases) {
        EXPECT_EQ(cli_.Run(arguments).exitCode, 2u) << arguments.back();
    }
}

TEST_F(ServiceCliTest, InstallWithoutTheServiceProgramBesideItInstallsNothing) {
    const ProgramResult result = cli_.Run({"service", "install"});
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_EQ(result.errors,
              "qvignition-cli: qvignition-service.exe is not beside "
              "qvignition-cli.exe in " +
                  cli_.folder() + ": nothing installed\n");
    EXPECT_EQ(cli_.Run({"service", "status"}).errors,
              "qvignition-cli: " + std::string(kNotInstalled) + "\n");
}

}  // namespace
}  // namespace qvignition::test
