// The control pipe of qvignition-service.exe under Wine, in a console run: a
// flood of requests while a before-action command runs waits in the clients'
// own writes, and the limits per user as a user that is no administrator
// meets them (every Wine process is one: the console run is told to count
// nobody as one). Every wait is for a line, a file or a write, each bounded.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/windows/event_client.h"
#include "tests/windows/host_fixture.h"
#include "tests/windows/pipe_flood.h"
#include "tests/windows/service_fixture.h"

namespace qvignition::test {
namespace {

using nlohmann::json;

constexpr wchar_t kControlPipe[] = L"\\\\.\\pipe\\qvignition-control";
constexpr char kRelease[] = "{\"request\":\"release\",\"id\":99}";
constexpr char kHold[] = "{\"request\":\"hold\",\"reason\":\"work\",\"seconds\":600}";
const json kNoSuchHold = {{"reply", "refused"}, {"why", "no hold 99 is active"}};

std::unique_ptr<EventClient> ControlClient() {
    return std::make_unique<EventClient>(kControlPipe, std::chrono::seconds(30),
                                         GENERIC_READ | FILE_WRITE_DATA);
}

json Reply(EventClient& client) {
    std::string line;
    EXPECT_TRUE(client.ReadLine(line));
    return json::parse(line, nullptr, false);
}

// Writes the line `request` and reads its reply.
json Ask(EventClient& client, const std::string& request) {
    EXPECT_TRUE(client.Write(request + "\n")) << request;
    return Reply(client);
}

// An environment variable of this process, and so of the programs it starts,
// for as long as it is in scope.
class ScopedVariable {
  public:
    ScopedVariable(const wchar_t* name, const wchar_t* value) : name_(name) {
        SetEnvironmentVariableW(name_, value);
    }
    ~ScopedVariable() { SetEnvironmentVariableW(name_, nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    const wchar_t* name_;
};

class ServiceControlTest : public ::testing::Test {
  protected:
    // A fast poll, no start grace and no warning; the action "command" appends
    // to acted.txt after a delay of 1 s, once `beforeAction` ran.
    void Configure(const std::string& beforeAction) const {
        const std::string act =
            folder_.Helper("append \"" + folder_.NarrowFolder() + "\\acted.txt\" action");
        json configuration = {{"poll_interval_ms", 50}, {"start_grace_seconds", 0},
                              {"warn_seconds", 0},      {"off_delay_seconds", 1},
                              {"action", "command"},    {"command", act}};
        if (!beforeAction.empty()) {
            configuration["before_action"] = {
                {{"command", beforeAction}, {"timeout_seconds", 600}}};
        }
        folder_.WriteConfiguration(configuration.dump());
    }

    CachedIdentity identity_{L"KESTREL700", L"1"};
    ServiceFolder folder_;
};

// Four clients write requests far faster than they are answered while the
// loop runs a before-action command: the service reads one line of each and
// no more, so each waits in its own write; another connection is served
// meanwhile by the pipe alone. Once the command ends every line is answered,
// in order, and no client was dropped.
TEST_F(ServiceControlTest, AFloodWhileABeforeActionCommandRunsWaitsInTheClientsWrites) {
    Configure(folder_.Helper("wait-for \"" + folder_.NarrowFolder() + "\\go.txt\" 600"));
    folder_.SetInputs(true, true, true);
    const auto console = folder_.Start({"--console"});
    std::vector<std::unique_ptr<EventClient>> flooders;
    for (int client = 0; client < 4; ++client) {
        flooders.push_back(ControlClient());
        // Answered: admitted, and owing nothing.
        ASSERT_EQ(Ask(*flooders.back(), kRelease), kNoSuchHold);
    }
    const auto other = ControlClient();
    ASSERT_EQ(Ask(*other, kRelease), kNoSuchHold);

    folder_.SetInputs(false, false, false);
    ASSERT_TRUE(folder_.WaitForLog("before-action command 1: running"));
    // Each one's first line is read and waits for the loop; the rest, more than
    // the pipe holds, can go in only as the service reads it.
    const size_t flood = 6000 / sizeof kRelease + 1;
    std::vector<std::unique_ptr<PendingWrite>> writes;
    for (const auto& flooder : flooders) {
        ASSERT_TRUE(flooder->Write(std::string(kRelease) + "\n"));
        writes.push_back(
            std::make_unique<PendingWrite>(flooder->handle(), Requests(kRelease, flood)));
        ASSERT_TRUE(writes.back()->started());
    }
    ASSERT_TRUE(LetTheServerGoRound(*other, 8));
    for (size_t client = 0; client < writes.size(); ++client) {
        EXPECT_FALSE(writes[client]->Completed())
            << "client " << client << ": read beyond the line whose reply is owed";
    }

    folder_.Write(L"go.txt", "go");
    ASSERT_TRUE(folder_.WaitForFile(L"acted.txt"));
    for (size_t client = 0; client < flooders.size(); ++client) {
        EXPECT_TRUE(writes[client]->Finish()) << "client " << client;
        for (size_t reply = 0; reply < 1 + flood; ++reply) {
            ASSERT_EQ(Reply(*flooders[client]), kNoSuchHold) << client << " " << reply;
        }
    }
    EXPECT_EQ(folder_.Log().find("stopped reading"), std::string::npos) << folder_.Log();
}

// A user that is no administrator has at most 8 control connections and 8
// holds: the ninth of either is refused in words, and room comes back as one
// closes or ends.
TEST_F(ServiceControlTest, AUserThatIsNoAdministratorMeetsTheLimitsPerUser) {
    Configure("");
    folder_.SetInputs(true, true, true);
    const ScopedVariable nobody(L"QVIGNITION_CONSOLE_NOBODY_IS_ADMINISTRATOR", L"1");
    const auto console = folder_.Start({"--console"});
    ASSERT_TRUE(
        folder_.WaitForLog("console run: no client of the pipes and no user session counts as "
                           "an administrator (QVIGNITION_CONSOLE_NOBODY_IS_ADMINISTRATOR is 1)"));
    EventClient events;
    std::vector<std::unique_ptr<EventClient>> clients;
    for (int client = 0; client < 8; ++client) {
        clients.push_back(ControlClient());
        ASSERT_EQ(Ask(*clients.back(), kHold)["reply"], "held") << client;
    }
    const std::string user = json::parse(events.WaitFor("\"hold\""))["by"];
    ASSERT_FALSE(user.empty());

    const auto ninth = ControlClient();
    EXPECT_EQ(Reply(*ninth),
              json({{"reply", "refused"},
                    {"why", "user " + user +
                                " already has 8 control connections, the most one user may "
                                "have; close one"}}));
    // Closed by the service: the read ends on the pipe's end, not on a timeout.
    std::string line;
    EXPECT_FALSE(ninth->ReadLine(line)) << line;
    EXPECT_EQ(ninth->readError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    EXPECT_TRUE(folder_.WaitForLog("the control pipe serves 8 connections of user " + user +
                                   ", the most one user may have"));

    EXPECT_EQ(Ask(*clients[0], kHold),
              json({{"reply", "refused"},
                    {"why", "user " + user +
                                " already has 8 holds, the most one user may have; release one"}}));
    const json released = Ask(*clients[0], "{\"request\":\"release\",\"id\":1}");
    EXPECT_EQ(released["reply"], "released") << released;
    EXPECT_EQ(Ask(*clients[0], kHold)["reply"], "held");

    clients.pop_back();
    ASSERT_TRUE(folder_.WaitForLog("hold 8 (\"work\") ended: disconnected"));
    clients.push_back(ControlClient());
    EXPECT_EQ(Ask(*clients.back(), kRelease), kNoSuchHold);
}

}  // namespace
}  // namespace qvignition::test
