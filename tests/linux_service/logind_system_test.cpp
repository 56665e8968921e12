// The logind client against the real systemd-logind of the container this
// program runs in (see in_systemd_container.sh): nothing here would power this
// machine off, and what would end only ends the container.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>

#include "tests/linux_service/child_process.h"
#include "tools/service/linux/logind_client.h"

namespace qvignition::service {
namespace {

using testing_linux::ChildProcess;
using testing_linux::WrittenAsNobody;

LogindClient Connected() {
    auto client = LogindClient::OnSystemBus();
    if (!client.value) ADD_FAILURE() << client.error;
    return std::move(*client.value);
}

uint64_t RealtimeUsecFromNow(uint64_t seconds) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return (static_cast<uint64_t>(now.tv_sec) + seconds) * 1000000 + now.tv_nsec / 1000;
}

// The lock of `who` that logind lists now; none when it lists none.
std::optional<InhibitorLock> ListedLockOf(LogindClient& logind, const std::string& who) {
    auto locks = logind.ListInhibitors();
    EXPECT_TRUE(locks.value) << locks.error;
    if (!locks.value) return std::nullopt;
    const auto found = std::find_if(locks.value->begin(), locks.value->end(),
                                    [&](const InhibitorLock& lock) { return lock.who == who; });
    if (found == locks.value->end()) return std::nullopt;
    return *found;
}

// logind notices a lock's end when it next looks at the lock's descriptor,
// after answering the calls already queued: a few asks see it go.
bool GoneAfterAsking(LogindClient& logind, const std::string& who) {
    for (int ask = 0; ask < 50; ++ask) {
        if (!ListedLockOf(logind, who)) return true;
    }
    return false;
}

TEST(LogindOnThisSystem, RootIsToldWhatThisMachineCanDo) {
    // This VM's kernel has no sleep states: suspend and hibernate are "na".
    const struct {
        PowerAction action;
        Ability expected;
    } cases[] = {
        {PowerAction::PowerOff, Ability::Yes},
        {PowerAction::Suspend, Ability::NotAvailable},
        {PowerAction::Hibernate, Ability::NotAvailable},
    };
    auto logind = Connected();
    for (const auto& c : cases) {
        const auto answer = logind.Can(c.action);
        EXPECT_EQ(answer.ability, c.expected) << static_cast<int>(c.action) << answer.detail;
        EXPECT_EQ(answer.detail, "");
    }
}

TEST(LogindOnThisSystem, AnotherUserCannotBeToldAndLearnsWhy) {
    const std::string written = WrittenAsNobody([](int out) {
        auto client = LogindClient::OnSystemBus();
        if (!client.value) {
            (void)!write(out, client.error.data(), client.error.size());
            return;
        }
        const auto answer = client.value->Can(PowerAction::PowerOff);
        const std::string line =
            std::to_string(static_cast<int>(answer.ability)) + " " + answer.detail;
        (void)!write(out, line.data(), line.size());
    });
    EXPECT_EQ(written.rfind(std::to_string(static_cast<int>(Ability::CannotBeTold)) +
                                " CanPowerOff is not allowed to this user: "
                                "org.freedesktop.DBus.Error.AccessDenied",
                            0),
              0u)
        << written;
}

TEST(LogindOnThisSystem, AScheduledShutdownIsCancelledOnce) {
    auto logind = Connected();
    // A dry run: logind would only log it, even were it not cancelled.
    const uint64_t at = RealtimeUsecFromNow(3600);
    ASSERT_EQ(logind.ScheduleShutdown("dry-poweroff", at).error, "");
    const auto scheduled = logind.Scheduled();
    ASSERT_TRUE(scheduled.value) << scheduled.error;
    // logind keeps the dry run apart from the kind, which it shows alone.
    EXPECT_EQ(scheduled.value->type, "poweroff");
    EXPECT_EQ(scheduled.value->usec, at);

    const auto first = logind.CancelScheduledShutdown();
    ASSERT_TRUE(first.value) << first.error;
    EXPECT_TRUE(*first.value);
    EXPECT_EQ(logind.Scheduled().value->type, "");
    const auto second = logind.CancelScheduledShutdown();
    ASSERT_TRUE(second.value) << second.error;
    EXPECT_FALSE(*second.value);
}

TEST(LogindOnThisSystem, AScheduleOfAnUnknownKindIsRefusedWithLogindsWords) {
    auto logind = Connected();
    const auto outcome = logind.ScheduleShutdown("switch-off", RealtimeUsecFromNow(3600));
    EXPECT_EQ(outcome.error.rfind("ScheduleShutdown: org.freedesktop.DBus.Error.InvalidArgs", 0),
              0u)
        << outcome.error;
    EXPECT_EQ(logind.Scheduled().value->type, "");
}

TEST(LogindOnThisSystem, OwnDelayLockIsListedWhileHeld) {
    auto logind = Connected();
    const std::string who = "qvignition test delay";
    auto lock = logind.Inhibit("shutdown", who, "finishing what it does", "delay");
    ASSERT_TRUE(lock.value) << lock.error;

    const auto listed = ListedLockOf(logind, who);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->what, "shutdown");
    EXPECT_EQ(listed->why, "finishing what it does");
    EXPECT_EQ(listed->mode, "delay");
    EXPECT_EQ(listed->pid, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(listed->uid, 0u);

    lock.value->Reset();
    EXPECT_TRUE(GoneAfterAsking(logind, who));
}

TEST(LogindOnThisSystem, AnotherProgramsBlockLockIsListedUntilItEnds) {
    auto logind = Connected();
    const std::string who = "qvignition test holder";
    // systemd-inhibit starts the command once it holds the lock.
    ChildProcess holder({"/usr/bin/systemd-inhibit", "--what=shutdown:sleep", "--who=" + who,
                         "--why=copying the trip's recordings", "--mode=block", "/bin/sh", "-c",
                         "echo held; exec cat"});
    ASSERT_EQ(holder.ReadLine(), "held");

    const auto listed = ListedLockOf(logind, who);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->what, "shutdown:sleep");
    EXPECT_EQ(listed->why, "copying the trip's recordings");
    EXPECT_EQ(listed->mode, "block");
    EXPECT_EQ(listed->pid, static_cast<uint32_t>(holder.Pid()));

    EXPECT_EQ(holder.CloseInputAndWait(), 0);
    EXPECT_TRUE(GoneAfterAsking(logind, who));
}

TEST(LogindOnThisSystem, ALockOfAnUnknownKindIsRefused) {
    auto logind = Connected();
    const auto lock = logind.Inhibit("ignition", "qvignition test", "none", "delay");
    EXPECT_FALSE(lock.value);
    EXPECT_EQ(lock.error.rfind("Inhibit: org.freedesktop.DBus.Error.InvalidArgs", 0), 0u)
        << lock.error;
}

}  // namespace
}  // namespace qvignition::service
