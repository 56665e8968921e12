// The logind client against a mock logind on a bus of its own, where a test
// needs answers or calls that the real logind of this machine cannot give or
// must not get.
#include <gtest/gtest.h>

#include "tests/linux_service/mock_logind.h"
#include "tools/service/linux/logind_client.h"

namespace qvignition::service {
namespace {

using testing_linux::ChildProcess;
using testing_linux::MockLogind;

// The client is given the address of the mock's own bus, so what a test asks through it lands at
// that mock, and two mocks in one test don't hear each other's calls.
LogindClient ConnectedTo(const MockLogind& mock) {
    auto client = LogindClient::OnBus(mock.Address());
    if (!client.value) ADD_FAILURE() << client.error;
    return std::move(*client.value);
}

TEST(LogindAnswers, EachWordIsReadAndAnUnknownOneCannotBeTold) {
    MockLogind mock(R"({"CanPowerOff": "challenge", "CanSuspend": "no", "CanHibernate": "yes"})");
    auto logind = ConnectedTo(mock);
    const struct {
        PowerAction action;
        Ability expected;
    } cases[] = {
        {PowerAction::PowerOff, Ability::Challenge},
        {PowerAction::Suspend, Ability::No},
        {PowerAction::Hibernate, Ability::Yes},
    };
    // A word the client knows leaves the detail empty, even when the answer is no; the detail is
    // text only where the ability could not be told.
    for (const auto& c : cases) {
        const auto answer = logind.Can(c.action);
        EXPECT_EQ(answer.ability, c.expected) << static_cast<int>(c.action);
        EXPECT_EQ(answer.detail, "");
    }

    // A second mock is needed because the answers are handed over as parameters when the mock
    // starts.
    MockLogind odd(R"({"CanHibernate": "perhaps"})");
    const auto answer = ConnectedTo(odd).Can(PowerAction::Hibernate);
    EXPECT_EQ(answer.ability, Ability::CannotBeTold);
    EXPECT_EQ(answer.detail,
              "CanHibernate answered \"perhaps\", which is none of yes, no, na and challenge");
}

TEST(LogindAnswers, WithoutLogindOnTheBusNothingCanBeTold) {
    // A bus on which nobody owns logind's name. --print-address=1 makes the daemon write its
    // address to standard output, where ReadLine picks it up. Connecting still succeeds, as the
    // bus itself is there; only the call to logind fails.
    ChildProcess bus(
        {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"});
    auto client = LogindClient::OnBus(bus.ReadLine());
    ASSERT_TRUE(client.value) << client.error;
    const auto answer = client.value->Can(PowerAction::PowerOff);
    EXPECT_EQ(answer.ability, Ability::CannotBeTold);
    // rfind with position 0 can match only at the start, so this is a prefix check that leaves the
    // rest of the bus's message open.
    EXPECT_EQ(answer.detail.rfind("CanPowerOff: org.freedesktop.DBus.Error.ServiceUnknown", 0), 0u)
        << answer.detail;
}

TEST(LogindActions, EachIsAskedForWithoutInteraction) {
    MockLogind mock("{}");
    auto logind = ConnectedTo(mock);
    const struct {
        PowerAction action;
        const char* method;
    } cases[] = {
        {PowerAction::PowerOff, "PowerOff"},
        {PowerAction::Suspend, "Suspend"},
        {PowerAction::Hibernate, "Hibernate"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(logind.Act(c.action).error, "") << c.method;
        // The whole list is compared, so this also checks the count: a second call of the same
        // method would give {false, false} and fail.
        EXPECT_EQ(mock.InteractiveArguments(c.method), std::vector<bool>{false}) << c.method;
    }
}

TEST(LogindSignals, PrepareForShutdownReachesTheWatcherWithItsValue) {
    MockLogind mock("{}");
    auto logind = ConnectedTo(mock);
    std::vector<bool> announced;
    ASSERT_EQ(
        logind.WatchPrepareForShutdown([&](bool starting) { announced.push_back(starting); }).error,
        "");
    // The match is in place once a call made after it has returned.
    ASSERT_EQ(logind.Can(PowerAction::PowerOff).ability, Ability::Yes);

    mock.AnnounceShutdown(true);
    mock.AnnounceShutdown(false);
    // A bound for a signal that never comes, not a pace.
    for (int wake = 0; announced.size() < 2 && wake < 100; ++wake) {
        // Dispatching comes before waiting, and the count is looked at again in between, so that
        // the loop doesn't wait for a further message once both values have arrived.
        ASSERT_EQ(logind.Dispatch().error, "");
        if (announced.size() < 2) {
            ASSERT_EQ(logind.WaitForMessage(1000000).error, "");
        }
    }
    EXPECT_EQ(announced, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace qvignition::service
