// The CLI's client of the service's pipes under Wine, against servers in this
// process: whom it trusts, lines too long to read, and a control client's
// request and reply.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>

#include "tests/windows/event_client.h"
#include "tools/cli/windows/service_pipe_client.h"
#include "tools/common/windows/unique_handle.h"

namespace qvignition::test {
namespace {

using namespace std::chrono_literals;

// Fixture for tests in which one process plays both sides: it serves the pipes and connects to
// them. Its own process id therefore goes to `Connect` wherever a test wants the server to pass as
// the service.
class ServicePipeClientTest : public ::testing::Test {
  protected:
    // The process id keeps runs at the same time off each other's pipes, and `number` separates
    // the pipes within one test: `Name(3)` in process 1234 ends in `-1234-3`.
    std::wstring Name(int number) const {
        return L"\\\\.\\pipe\\qvignition-test-client-" + std::to_wstring(GetCurrentProcessId()) +
               L"-" + std::to_wstring(number);
    }
    const DWORD self_ = GetCurrentProcessId();
};

// The fake server runs in this process, so this process stands for the service.
TEST_F(ServicePipeClientTest, OnlyTheServicesProcessIsTrusted) {
    const PipeSquatter server(Name(0));
    ASSERT_TRUE(server.serving());
    // The cases share one server, so the outcome depends only on the process id that `Connect` is
    // told to expect.
    const struct {
        const char* what;
        // Empty when no service process exists; a pipe that is served all the same must then be
        // refused.
        std::optional<DWORD> service;
        bool trusted;
    } cases[] = {
        {"the service serves it", self_, true},
        {"another process serves it", self_ + 4, false},
        {"the service does not run", std::nullopt, false},
    };
    for (const auto& [what, service, trusted] : cases) {
        SCOPED_TRACE(what);
        cli::ConnectFailure failure;
        std::optional<cli::ServicePipeClient> client =
            cli::ServicePipeClient::Connect(Name(0), cli::PipeAccess::Read, service, failure);
        ASSERT_EQ(client.has_value(), trusted);
        if (!client) {
            EXPECT_EQ(failure.reason, cli::ConnectFailure::Reason::OtherServer);
            // The refusal names the process that really serves the pipe, even when there was no
            // service id to compare it with.
            EXPECT_EQ(failure.server, self_);
            continue;
        }
        std::string line;
        DWORD error = 0;
        ASSERT_EQ(client->ReadLine(line, 10s, error), cli::ServicePipeClient::Read::Line);
        // `ReadLine` drops the line's end, so it is put back before comparing with what the server
        // sent.
        EXPECT_EQ(line + "\n", kSquatterLines);
    }
    cli::ConnectFailure failure;
    // No server was made for this name, so the expected id, though right, plays no part, and the
    // reason differs from that of a wrong server.
    EXPECT_FALSE(cli::ServicePipeClient::Connect(Name(1), cli::PipeAccess::Read, self_, failure));
    EXPECT_EQ(failure.reason, cli::ConnectFailure::Reason::NotServed);
}

TEST_F(ServicePipeClientTest, ALineLongerThan64KBIsRefusedWithoutReadingOn) {
    using Read = cli::ServicePipeClient::Read;
    const struct {
        const char* what;
        std::string sent;
        Read expected;
        size_t length;  // of the line read
    } cases[] = {
        {"the longest line", std::string(cli::kLongestServiceLine, 'y') + "\n", Read::Line,
         cli::kLongestServiceLine},
        {"a byte more, then its end", std::string(cli::kLongestServiceLine + 1, 'x') + "\n",
         Read::TooLong, 0},
        // All of it read, the reader would wait for the rest of the line.
        {"a megabyte without an end", std::string(1 << 20, 'x'), Read::TooLong, 0},
    };
    int number = 0;
    for (const auto& [what, sent, expected, length] : cases) {
        SCOPED_TRACE(what);
        // Counting up first gives the cases pipes 1, 2 and 3, and `Connect` below uses the same
        // number, so a client cannot reach an earlier case's server.
        const PipeSquatter server(Name(++number), sent);
        cli::ConnectFailure failure;
        std::optional<cli::ServicePipeClient> client =
            cli::ServicePipeClient::Connect(Name(number), cli::PipeAccess::Read, self_, failure);
        ASSERT_TRUE(client);
        std::string line;
        DWORD error = 0;
        EXPECT_EQ(client->ReadLine(line, 10s, error), expected);
        // The length leaves out the line's end; after a refusal the line must be empty, not cut
        // short.
        EXPECT_EQ(line.size(), length);
    }
}

// A request line goes out whole, the reply comes back; a read that something
// else wakes loses nothing; once the server has gone, reads say so and
// writes fail. An event client cannot write.
TEST_F(ServicePipeClientTest, AControlClientWritesALineAndReadsTheReply) {
    const tools::UniqueHandle server(CreateNamedPipeW(Name(0).c_str(), PIPE_ACCESS_DUPLEX,
                                                      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE, 2, 4096,
                                                      4096, 0, nullptr));
    ASSERT_TRUE(server);
    cli::ConnectFailure failure;
    std::optional<cli::ServicePipeClient> client =
        cli::ServicePipeClient::Connect(Name(0), cli::PipeAccess::ReadWrite, self_, failure);
    ASSERT_TRUE(client);
    DWORD error = 0;
    ASSERT_TRUE(client->WriteLine("{\"request\":\"release\",\"id\":7}", error)) << error;
    char request[64] = {};
    DWORD got = 0;
    // The request is 28 characters and its line end, so the 64 bytes hold it; `got` bounds the
    // text, which needs no terminator.
    ASSERT_TRUE(ReadFile(server.get(), request, sizeof request, &got, nullptr));
    EXPECT_EQ(std::string(request, got), "{\"request\":\"release\",\"id\":7}\n");

    // Manual reset and already set: with nothing sent yet, the next read can only be woken, and
    // the event stays set until it is reset.
    const tools::UniqueHandle wakeUp(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    std::string line;
    EXPECT_EQ(client->ReadLine(line, 10s, error, wakeUp.get()),
              cli::ServicePipeClient::Read::Woken);
    const std::string reply = "{\"reply\":\"released\",\"id\":7}\n";
    DWORD written = 0;
    ASSERT_TRUE(
        WriteFile(server.get(), reply.data(), static_cast<DWORD>(reply.size()), &written, nullptr));
    // With the event still set, both it and the reply would be ready, and the read could report
    // the wake-up instead of the line.
    ResetEvent(wakeUp.get());
    ASSERT_EQ(client->ReadLine(line, 10s, error, wakeUp.get()), cli::ServicePipeClient::Read::Line);
    EXPECT_EQ(line + "\n", reply);

    // Disconnecting discards data not yet read, so this must come after the reply has been read.
    DisconnectNamedPipe(server.get());
    EXPECT_EQ(client->ReadLine(line, 10s, error), cli::ServicePipeClient::Read::Closed);
    EXPECT_FALSE(client->WriteLine("{}", error));

    // This pipe allows both directions, so the refused write below comes from the client's
    // read-only access and not from the server's side.
    const tools::UniqueHandle eventServer(CreateNamedPipeW(
        Name(1).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr));
    std::optional<cli::ServicePipeClient> reader =
        cli::ServicePipeClient::Connect(Name(1), cli::PipeAccess::Read, self_, failure);
    ASSERT_TRUE(reader);
    EXPECT_FALSE(reader->WriteLine("{}", error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace
}  // namespace qvignition::test
