// The service's event pipe in-process under Wine, with real clients: the hello
// then each line, a client that stops reading, the access list, the most
// clients and the one beyond them, clients that come and go at once, and a
// name another program holds.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>
#include <windows.h>

#include "tests/windows/collected.h"
#include "tests/windows/event_client.h"
#include "tools/cli/windows/service_pipe_client.h"
#include "tools/common/windows/windows_text.h"
#include "tools/service/windows/event_pipe.h"

namespace qvignition::test {
namespace {

using namespace std::chrono_literals;
using tools::Utf8;

class EventPipeTest : public ::testing::Test {
  protected:
    // A name of this test's own, so that no service of the prefix is in the way.
    // Serves the test's pipe, its log lines kept in log_.
    std::unique_ptr<service::EventPipeServer> Serve(const std::string& hello,
                                                    bool nobodyIsAdministrator = false) {
        return std::make_unique<service::EventPipeServer>(
            hello, [this](const std::string& line) { log_.Add(line); }, nobodyIsAdministrator,
            name_);
    }

    const std::wstring name_ =
        L"\\\\.\\pipe\\qvignition-test-" + std::to_wstring(GetCurrentProcessId());
    LineSink log_;
};

TEST_F(EventPipeTest, EveryClientGetsTheHelloFirstThenEachLine) {
    const auto server = Serve("{\"event\":\"hello\",\"n\":0}\n");
    EventClient first(name_);
    EventClient second(name_);
    std::string line;
    for (EventClient* client : {&first, &second}) {
        ASSERT_TRUE(client->ReadLine(line));
        EXPECT_EQ(line, "{\"event\":\"hello\",\"n\":0}");
    }

    server->Publish({"{\"event\":\"hello\",\"n\":1}\n", "{\"event\":\"input\"}\n"});
    server->Publish({"{\"event\":\"hello\",\"n\":2}\n", "{\"event\":\"countdown\"}\n"});
    for (EventClient* client : {&first, &second}) {
        EXPECT_EQ(client->WaitFor("countdown"), "{\"event\":\"countdown\"}");
        EXPECT_EQ(client->lines(),
                  (std::vector<std::string>{"{\"event\":\"hello\",\"n\":0}",
                                            "{\"event\":\"input\"}", "{\"event\":\"countdown\"}"}));
    }
    // A client that comes later starts with the hello of now, and nothing
    // before it: the line published next is the next it reads.
    EventClient late(name_);
    ASSERT_TRUE(late.ReadLine(line));
    EXPECT_EQ(line, "{\"event\":\"hello\",\"n\":2}");
    server->Publish({"{\"event\":\"hello\",\"n\":3}\n", "{\"event\":\"cancel\"}\n"});
    ASSERT_TRUE(late.ReadLine(line));
    EXPECT_EQ(line, "{\"event\":\"cancel\"}");
}

// Each client reads the texts for who it is: under Wine every process is an
// administrator, unless the console run's seam says nobody is.
TEST_F(EventPipeTest, EachClientReadsTheTextsForWhoItIs) {
    for (const bool nobodyIsAdministrator : {false, true}) {
        SCOPED_TRACE(nobodyIsAdministrator ? "nobody is an administrator" : "an administrator");
        const auto server = Serve("{\"event\":\"hello\",\"n\":0}\n", nobodyIsAdministrator);
        EventClient early(name_);
        std::string line;
        ASSERT_TRUE(early.ReadLine(line));
        service::EventTexts texts{"{\"event\":\"hello\",\"holds\":[7]}\n",
                                  "{\"event\":\"hold\",\"id\":7}\n",
                                  service::EventTexts::Text{"{\"event\":\"hello\",\"holds\":[]}\n",
                                                            "{\"event\":\"hold\"}\n"},
                                  {}};
        server->Publish(texts);
        const char* event =
            nobodyIsAdministrator ? "{\"event\":\"hold\"}" : "{\"event\":\"hold\",\"id\":7}";
        EXPECT_EQ(early.WaitFor("hold"), event);
        EventClient late(name_);
        ASSERT_TRUE(late.ReadLine(line));
        EXPECT_EQ(line, nobodyIsAdministrator ? "{\"event\":\"hello\",\"holds\":[]}"
                                              : "{\"event\":\"hello\",\"holds\":[7]}");
    }
}

TEST_F(EventPipeTest, AClientThatStopsReadingIsDisconnectedAndTheOthersGetEveryLine) {
    const auto server = Serve("{\"event\":\"hello\"}\n");
    EventClient reader(name_);
    EventClient stalled(name_);
    ASSERT_TRUE(reader.connected());
    ASSERT_TRUE(stalled.connected());
    std::string line;
    ASSERT_TRUE(reader.ReadLine(line));
    const std::string padding(100, 'x');
    int sent = 0;
    while (!log_.WaitFor("stopped reading", 0ms) && sent < 2000) {
        const std::string event =
            "{\"n\":" + std::to_string(++sent) + ",\"pad\":\"" + padding + "\"}";
        server->Publish({"{\"event\":\"hello\"}\n", event + "\n"});
        ASSERT_TRUE(reader.ReadLine(line, 10s)) << "line " << sent;
        ASSERT_EQ(line, event);
    }
    ASSERT_TRUE(
        log_.WaitFor("event client 2 stopped reading: its lines are dropped and it is "
                     "disconnected"));
    EXPECT_LT(sent, 200) << "the stalled client held far more than its buffer";
    // What it has not read is gone with the connection.
    while (stalled.ReadLine(line, 2s)) {
    }
    EXPECT_EQ(stalled.readError(), static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));
}

TEST_F(EventPipeTest, ClientsMayOnlyReadAndTheAccessListIsTheServices) {
    const auto server = Serve("{}\n");
    EventClient reader(name_);
    ASSERT_TRUE(reader.connected());
    const HANDLE writer =
        CreateFileW(name_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "a client could open the pipe for writing";
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);

    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    ASSERT_EQ(GetSecurityInfo(reader.handle(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    wchar_t* sddl = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                         DACL_SECURITY_INFORMATION, &sddl, nullptr);
    EXPECT_EQ(Utf8(sddl ? sddl : L""), "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GR;;;AU)");
    LocalFree(sddl);
    LocalFree(descriptor);
}

TEST_F(EventPipeTest, SixtyFourClientsAreServedTheNextIsRefusedUntilOneLeaves) {
    const auto server = Serve("{\"event\":\"hello\"}\n");
    std::vector<std::unique_ptr<EventClient>> clients;
    std::string line;
    for (unsigned number = 1; number <= service::kEventPipeMostClients; ++number) {
        clients.push_back(std::make_unique<EventClient>(name_));
        ASSERT_TRUE(clients.back()->ReadLine(line)) << "client " << number;
    }
    // Every instance is taken: the next client is refused at once, and the
    // CLI's client says so after a moment's wait.
    const HANDLE refused =
        CreateFileW(name_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const DWORD error = GetLastError();
    EXPECT_EQ(refused, INVALID_HANDLE_VALUE);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_PIPE_BUSY));
    if (refused != INVALID_HANDLE_VALUE) CloseHandle(refused);
    cli::ConnectFailure failure;
    EXPECT_FALSE(cli::ServicePipeClient::Connect(name_, cli::PipeAccess::Read,
                                                 GetCurrentProcessId(), failure));
    EXPECT_EQ(failure.reason, cli::ConnectFailure::Reason::Busy);

    clients.erase(clients.begin());
    EventClient next(name_);
    ASSERT_TRUE(next.ReadLine(line));
    EXPECT_EQ(line, "{\"event\":\"hello\"}");
    // Full is no fault.
    EXPECT_EQ(log_.Count("fault"), 0u);
    EXPECT_EQ(log_.Count("serves 64 clients, its most: more are refused until one leaves"), 1u);
}

// Clients that open the pipe and close it at once, some before the server
// waited for them and some after it took them, are ordinary clients: the pipe
// is there throughout, nothing is logged, and none of them keeps an instance,
// so every instance is free for real clients afterwards.
TEST_F(EventPipeTest, ClientsThatComeAndGoAtOnceLeaveNoTraceAndTheNextIsServed) {
    const auto server = Serve("{\"event\":\"hello\"}\n");
    std::string line;
    {
        EventClient first(name_);
        ASSERT_TRUE(first.ReadLine(line)) << "the pipe is not served";
    }
    // Enough rounds for a moment without any instance of the pipe to show.
    for (int round = 1; round <= 20000; ++round) {
        HANDLE churned = INVALID_HANDLE_VALUE;
        for (int attempt = 0; attempt < 1000 && churned == INVALID_HANDLE_VALUE; ++attempt) {
            churned =
                CreateFileW(name_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (churned == INVALID_HANDLE_VALUE) {
                ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY))
                    << "the pipe is gone at round " << round;
                WaitNamedPipeW(name_.c_str(), 1000);
            }
        }
        ASSERT_NE(churned, INVALID_HANDLE_VALUE) << "no instance at round " << round;
        CloseHandle(churned);
        if (round % 5000 == 0) {
            EventClient client(name_);
            ASSERT_TRUE(client.ReadLine(line)) << "round " << round;
        }
    }
    std::vector<std::unique_ptr<EventClient>> clients;
    for (unsigned number = 1; number <= service::kEventPipeMostClients; ++number) {
        clients.push_back(std::make_unique<EventClient>(name_));
        ASSERT_TRUE(clients.back()->ReadLine(line)) << "client " << number;
    }
    EXPECT_EQ(log_.Count("fault"), 0u);
}

TEST_F(EventPipeTest, ANameTakenByAnotherProgramIsAFaultSaidOnceUntilTheServerHasIt) {
    auto squatter = std::make_unique<PipeSquatter>(name_);
    ASSERT_TRUE(squatter->serving());
    const auto server = Serve("{\"event\":\"hello\"}\n");
    const std::string taken = "fault: the event pipe " + Utf8(name_) +
                              " cannot be made: another program serves that name, and the "
                              "service never serves beside it (";
    ASSERT_TRUE(log_.WaitFor(taken));
    squatter.reset();
    ASSERT_TRUE(log_.WaitFor("the event pipe " + Utf8(name_) + " is served again"));
    EventClient client(name_);
    std::string line;
    ASSERT_TRUE(client.ReadLine(line));
    EXPECT_EQ(line, "{\"event\":\"hello\"}");
    EXPECT_EQ(log_.Count("fault"), 1u);
}

}  // namespace
}  // namespace qvignition::test
