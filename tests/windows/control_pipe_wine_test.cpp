// The service's control pipe in-process under Wine, with real clients in the
// test and in a child process: lines handed on in order with who sent them,
// one at a time, replies to the right client, connections that end or are
// ended, nothing read before a connection is admitted nor beyond a line whose
// reply is owed, the most connections and the one beyond them, lines too long
// to read, a client that does not read its replies, a name another program
// holds, and the pipe's access list.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <thread>

#include "tests/windows/collected.h"
#include "tests/windows/event_client.h"
#include "tests/windows/pipe_flood.h"
#include "tests/windows/test_folder.h"
#include "tools/common/windows/unique_handle.h"
#include "tools/common/windows/windows_text.h"
#include "tools/contract/control_protocol.h"
#include "tools/service/windows/control_pipe.h"
#include "tools/service/windows/event_pipe.h"

namespace qvignition::test {
namespace {

using namespace std::chrono_literals;
using service::ControlMessage;
using service::ControlPipeSecurity;
using service::RefusedReply;
using tools::Utf8;
using Kind = ControlMessage::Kind;

// Clients open the pipe to read and write data only: GENERIC_WRITE asks for
// the right to make an instance of the name too, which other users lack.
constexpr DWORD kClientAccess = GENERIC_READ | FILE_WRITE_DATA;

const std::string kClosed = "(closed)";

// Whether `text` ends with `end`, in any case.
bool EndsWith(std::string text, std::string end) {
    for (std::string* lowered : {&text, &end}) {
        std::transform(lowered->begin(), lowered->end(), lowered->begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string OwnImage() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return Utf8(std::wstring(path, length));
}

std::string OwnUserName() {
    wchar_t name[257];
    DWORD length = 257;
    return GetUserNameW(name, &length) ? Utf8(name) : std::string("?");
}

// The access list of the pipe as its client sees it.
std::string AccessListOf(HANDLE pipe) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    if (GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                        nullptr, &descriptor) != ERROR_SUCCESS) {
        return "?";
    }
    const tools::UniqueLocal<> owned(descriptor);
    wchar_t* sddl = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &sddl, nullptr)) {
        return "?";
    }
    const tools::UniqueLocal<wchar_t> text(sddl);
    return Utf8(sddl);
}

// Takes what the server hands on, on a thread of its own as the service's
// loop does, and admits each connection as it comes when `admit`.
class Taker {
  public:
    Taker(service::ControlPipeServer& server, Collected<ControlMessage>& messages, bool admit)
        : thread_([this, &server, &messages, admit] {
              const HANDLE waits[] = {stop_.get(), server.ready()};
              while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
                  for (ControlMessage& message : server.Take()) {
                      if (admit && message.kind == Kind::Connected) {
                          server.Admit(message.client.connection);
                      }
                      messages.Add(std::move(message));
                  }
              }
          }) {}
    ~Taker() {
        SetEvent(stop_.get());
        thread_.join();
    }
    Taker(const Taker&) = delete;
    Taker& operator=(const Taker&) = delete;

  private:
    tools::UniqueHandle stop_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::thread thread_;
};

class ControlPipeTest : public ::testing::Test {
  protected:
    ~ControlPipeTest() override { StopServing(); }

    // `admit`: whether each connection is admitted as it comes.
    void Serve(bool usersMayConnect = true, bool admit = true) {
        server_ = std::make_unique<service::ControlPipeServer>(
            usersMayConnect, [this](const std::string& line) { log_.Add(line); }, name_);
        StartTaking(admit);
    }
    void StartTaking(bool admit) { taker_ = std::make_unique<Taker>(*server_, messages_, admit); }
    // What the server hands on from now is not taken.
    void StopTaking() { taker_.reset(); }
    void StopServing() {
        StopTaking();
        server_.reset();
    }
    std::unique_ptr<EventClient> Connect() {
        return std::make_unique<EventClient>(name_, 30s, kClientAccess);
    }
    // A client that has written `line`, and the number of its connection once
    // the line has come (0 when it did not).
    std::pair<std::unique_ptr<EventClient>, uint64_t> ConnectSaying(const std::string& line) {
        auto client = Connect();
        EXPECT_TRUE(client->Write(line + "\n")) << line;
        return {std::move(client), WaitForLine(line).client.connection};
    }

    // The first request with `line`, once it has come; a Closed message with
    // connection 0 when none came in time.
    ControlMessage WaitForLine(const std::string& line) {
        ControlMessage found;
        found.kind = Kind::Closed;
        messages_.WaitUntil([&](const std::vector<ControlMessage>& messages) {
            for (const ControlMessage& message : messages) {
                if (message.kind == Kind::Request && message.line == line) {
                    found = message;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // What one connection was handed on: its lines, kClosed for its end.
    std::vector<std::string> Story(uint64_t connection) {
        return StoryIn(messages_.items(), connection);
    }
    // Waits until the connection's story has `count` parts; the story then.
    std::vector<std::string> WaitForStory(uint64_t connection, size_t count) {
        messages_.WaitUntil([&](const std::vector<ControlMessage>& messages) {
            return StoryIn(messages, connection).size() >= count;
        });
        return Story(connection);
    }
    // Replies to the connection, and the client reads the reply.
    void ExpectReplyReaches(EventClient& client, uint64_t connection, const std::string& reply) {
        server_->Reply(connection, reply + "\n");
        std::string line;
        ASSERT_TRUE(client.ReadLine(line)) << "no reply " << reply;
        EXPECT_EQ(line, reply);
    }
    // A round trip on a new connection: everything the server did before is
    // handed on by the time it returns.
    void Settle() {
        const auto [client, connection] = ConnectSaying("settle " + std::to_string(++settled_));
        ASSERT_NE(connection, 0u);
    }
    // The number of the connection that came `nth` (from 1), once it has come.
    uint64_t WaitForConnection(size_t nth) {
        uint64_t connection = 0;
        messages_.WaitUntil([&](const std::vector<ControlMessage>& messages) {
            size_t seen = 0;
            for (const ControlMessage& message : messages) {
                if (message.kind == Kind::Connected && ++seen == nth) {
                    connection = message.client.connection;
                    return true;
                }
            }
            return false;
        });
        return connection;
    }

    const std::wstring name_ =
        L"\\\\.\\pipe\\qvignition-control-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
        tools::Wide(::testing::UnitTest::GetInstance()->current_test_info()->name());
    Collected<ControlMessage> messages_;
    LineSink log_;
    int settled_ = 0;
    std::unique_ptr<service::ControlPipeServer> server_;

  private:
    static std::vector<std::string> StoryIn(const std::vector<ControlMessage>& messages,
                                            uint64_t connection) {
        std::vector<std::string> story;
        for (const ControlMessage& message : messages) {
            if (message.client.connection != connection || message.kind == Kind::Connected) {
                continue;
            }
            story.push_back(message.kind == Kind::Request ? message.line : kClosed);
        }
        return story;
    }
    std::unique_ptr<Taker> taker_;
};

TEST_F(ControlPipeTest, LinesAreHandedOnInOrderWithWhoSentThemThenTheEndOnce) {
    Serve();
    auto client = Connect();
    ASSERT_TRUE(client->connected());
    // One line over two writes, two lines in one write, a "\r\n" and an empty line.
    ASSERT_TRUE(client->Write(R"({"request":"hold","rea)"));
    ASSERT_TRUE(client->Write(R"(son":"x","seconds":5})"
                              "\r\n"));
    ASSERT_TRUE(client->Write("second\nthird\n"));
    ASSERT_TRUE(client->Write("\n"));
    const ControlMessage first = WaitForLine(R"({"request":"hold","reason":"x","seconds":5})");
    EXPECT_EQ(first.client.connection, 1u);
    // Each line once the one before it has its reply.
    const std::vector<std::string> lines = {R"({"request":"hold","reason":"x","seconds":5})",
                                            "second", "third", ""};
    for (size_t count = 1; count <= lines.size(); ++count) {
        EXPECT_EQ(WaitForStory(1, count),
                  std::vector<std::string>(lines.begin(), lines.begin() + count));
        ExpectReplyReaches(*client, 1, "{\"to\":" + std::to_string(count) + "}");
    }
    for (const ControlMessage& message : messages_.items()) {
        EXPECT_EQ(message.client.processId, GetCurrentProcessId());
        EXPECT_TRUE(EndsWith(message.client.image, OwnImage())) << message.client.image;
        EXPECT_TRUE(EndsWith(message.client.user, "\\" + OwnUserName())) << message.client.user;
        // Every Wine process is an administrator.
        EXPECT_TRUE(message.client.administrator);
    }

    client.reset();
    EXPECT_EQ(WaitForStory(1, 5).back(), kClosed);
    Settle();
    EXPECT_EQ(Story(1).size(), 5u) << "more after the end";
    EXPECT_EQ(WaitForLine("settle 1").client.connection, 2u);
}

TEST_F(ControlPipeTest, EachReplyReachesItsOwnClient) {
    Serve();
    auto [first, one] = ConnectSaying("one");
    auto [second, two] = ConnectSaying("two");
    ASSERT_NE(one, two);
    ExpectReplyReaches(*second, two, "{\"to\":\"two\"}");
    ExpectReplyReaches(*first, one, "{\"to\":\"one\"}");

    // Once it has ended, a reply to it goes nowhere. The next line the first
    // client reads is its own next reply: nothing more came to it before.
    second.reset();
    EXPECT_EQ(WaitForStory(two, 2).back(), kClosed);
    server_->Reply(two, "{\"to\":\"two\"}\n");
    ExpectReplyReaches(*first, one, "{\"again\":\"one\"}");
}

// The server refuses a line too long to read itself, in its place among the
// replies, and reads on once the reply owed before it is given; a line of the
// longest length is handed on.
TEST_F(ControlPipeTest, ALineTooLongIsRefusedInItsPlaceAndTheNextIsHandedOn) {
    Serve();
    auto client = Connect();
    const std::string longest(service::kControlLineLimit, 'l');
    ASSERT_TRUE(client->Write("before\n"));
    // Written while the reply to "before" is owed, it waits in the client's
    // write; the second line too long is dropped across several reads.
    PendingWrite rest(client->handle(), std::string(service::kControlLineLimit + 1, 'x') + "\n" +
                                            std::string(12000, 'y') + "y\nafter\n" + longest +
                                            "\r\n");
    ASSERT_TRUE(rest.started());
    const uint64_t connection = WaitForLine("before").client.connection;
    const std::vector<std::string> handedOn = {"before", "after", longest};
    const char* replies[] = {"{\"to\":\"before\"}\n", "{\"to\":\"after\"}\n",
                             "{\"to\":\"longest\"}\n"};
    for (size_t count = 1; count <= handedOn.size(); ++count) {
        EXPECT_EQ(WaitForStory(connection, count),
                  std::vector<std::string>(handedOn.begin(), handedOn.begin() + count));
        server_->Reply(connection, replies[count - 1]);
    }
    EXPECT_TRUE(rest.Finish());
    const std::string refusal = RefusedReply("the line is longer than 4096 bytes");
    const std::vector<std::string> expected = {
        "{\"to\":\"before\"}", refusal.substr(0, refusal.size() - 1),
        refusal.substr(0, refusal.size() - 1), "{\"to\":\"after\"}", "{\"to\":\"longest\"}"};
    std::string line;
    for (const std::string& reply : expected) {
        ASSERT_TRUE(client->ReadLine(line));
        EXPECT_EQ(line, reply);
    }
    EXPECT_EQ(Story(connection).size(), 3u);
}

// More than the pipe holds, less than it holds and one read more: a write of it
// completes only when the server has read from it.
std::string MoreThanThePipeHolds(const std::string& first) {
    std::string lines = first + "\n";
    for (int line = 1; lines.size() <= 6000; ++line) {
        lines += "line " + std::to_string(line) + " " + std::string(1000, 'f') + "\n";
    }
    return lines;
}

// Nothing of a connection is read before its owner has admitted it.
TEST_F(ControlPipeTest, NothingIsReadFromAConnectionBeforeItIsAdmitted) {
    Serve(true, false);
    const auto early = Connect();
    PendingWrite write(early->handle(), MoreThanThePipeHolds("early"));
    ASSERT_TRUE(write.started());
    const auto other = Connect();
    const uint64_t first = WaitForConnection(1);
    const uint64_t second = WaitForConnection(2);
    ASSERT_NE(second, 0u);
    server_->Admit(second);
    ASSERT_TRUE(LetTheServerGoRound(*other, 8));
    EXPECT_FALSE(write.Completed()) << "read before it was admitted";
    EXPECT_EQ(Story(first), std::vector<std::string>{});

    server_->Admit(first);
    EXPECT_EQ(WaitForStory(first, 1), std::vector<std::string>{"early"});
}

// A client that writes far more than it is answered waits in its own write:
// nothing beyond the line handed on is read until its reply is given, while
// the server serves other connections meanwhile; then each reply lets the next
// line in.
TEST_F(ControlPipeTest, NothingBeyondALineIsReadBeforeItsReply) {
    Serve();
    const auto [flooder, connection] = ConnectSaying("first");
    ASSERT_NE(connection, 0u);
    const std::string flood = MoreThanThePipeHolds("second");
    std::vector<std::string> lines = {"first"};
    for (size_t from = 0; from < flood.size();) {
        const size_t newline = flood.find('\n', from);
        lines.push_back(flood.substr(from, newline - from));
        from = newline + 1;
    }
    PendingWrite write(flooder->handle(), flood);
    ASSERT_TRUE(write.started());
    const auto other = Connect();
    ASSERT_TRUE(LetTheServerGoRound(*other, 8));
    EXPECT_FALSE(write.Completed()) << "read beyond the line whose reply is owed";
    EXPECT_EQ(Story(connection), std::vector<std::string>{"first"});

    for (size_t handedOn = 1; handedOn <= lines.size(); ++handedOn) {
        const std::vector<std::string> story = WaitForStory(connection, handedOn);
        ASSERT_EQ(story.size(), handedOn) << "handed on more than one line before its reply";
        EXPECT_EQ(story.back(), lines[handedOn - 1]);
        server_->Reply(connection, "{\"to\":" + std::to_string(handedOn) + "}\n");
    }
    EXPECT_TRUE(write.Finish());
    std::string line;
    for (size_t reply = 1; reply <= lines.size(); ++reply) {
        ASSERT_TRUE(flooder->ReadLine(line));
        EXPECT_EQ(line, "{\"to\":" + std::to_string(reply) + "}");
    }
}

// The owner ends a connection: its last line goes in place of the reply owed,
// the client reads it and then the pipe's end, and the end is handed on.
TEST_F(ControlPipeTest, AnEndedConnectionGetsItsLastLineAndThenItsEnd) {
    Serve();
    const auto [client, connection] = ConnectSaying("asked");
    ASSERT_TRUE(client->Write("never read\n"));
    server_->End(connection, "{\"last\":1}\n");
    std::string line;
    ASSERT_TRUE(client->ReadLine(line));
    EXPECT_EQ(line, "{\"last\":1}");
    EXPECT_FALSE(client->ReadLine(line)) << line;
    EXPECT_EQ(client->readError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    EXPECT_EQ(WaitForStory(connection, 2), (std::vector<std::string>{"asked", kClosed}));
    server_->Reply(connection, "{\"late\":1}\n");
    Settle();
    EXPECT_EQ(Story(connection).size(), 2u);
}

// Clients that leave while the owner takes nothing (its loop is busy) keep
// their places until their ends are taken, so that nothing piles up for it:
// the next client is refused as beyond the most.
TEST_F(ControlPipeTest, ConnectionsThatLeaveKeepTheirPlacesUntilTheirEndsAreTaken) {
    Serve();
    std::vector<std::unique_ptr<EventClient>> clients;
    for (unsigned number = 1; number <= service::kControlPipeMostClients; ++number) {
        clients.push_back(Connect());
    }
    ASSERT_NE(WaitForConnection(service::kControlPipeMostClients), 0u);
    StopTaking();
    // All but the last leave, and the server sees them go.
    clients.erase(clients.begin(), clients.end() - 1);
    ASSERT_TRUE(LetTheServerGoRound(*clients.back(), 8));
    const auto beyond = Connect();
    std::string line;
    ASSERT_TRUE(beyond->ReadLine(line));
    EXPECT_EQ(line + "\n", RefusedReply("at most 64 control connections at once; try again later"));

    StartTaking(true);
    ASSERT_TRUE(messages_.WaitUntil([](const std::vector<ControlMessage>& messages) {
        return std::count_if(messages.begin(), messages.end(), [](const ControlMessage& message) {
                   return message.kind == Kind::Closed;
               }) == service::kControlPipeMostClients - 1;
    }));
    Settle();
}

TEST_F(ControlPipeTest, AClientProcessIsToldApartAndItsEndWhenKilledIsHandedOnOnce) {
    Serve();
    const std::wstring helper = ThisFolder() + L"\\service_helper.exe";
    std::wstring commandLine = L"\"" + helper + L"\" control " + name_ + L" from-the-child";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(CreateProcessW(helper.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                               nullptr, nullptr, &startup, &child));
    const tools::UniqueHandle process(child.hProcess);
    const tools::UniqueHandle thread(child.hThread);

    const ControlMessage message = WaitForLine("from-the-child");
    ASSERT_NE(message.client.connection, 0u) << "the child's line never came";
    // Its end is seen once no reply is owed to it.
    server_->Reply(message.client.connection, "{\"to\":\"child\"}\n");
    EXPECT_EQ(message.client.processId, child.dwProcessId);
    EXPECT_TRUE(EndsWith(message.client.image, "\\service_helper.exe")) << message.client.image;
    EXPECT_FALSE(message.client.user.empty());

    ASSERT_TRUE(TerminateProcess(process.get(), 9));
    EXPECT_EQ(WaitForStory(message.client.connection, 2),
              (std::vector<std::string>{"from-the-child", kClosed}));
    Settle();
    EXPECT_EQ(Story(message.client.connection).size(), 2u) << "more after the end";
}

TEST_F(ControlPipeTest, SixtyFourConnectionsAreServedTheNextIsRefusedAndClosedUntilOneLeaves) {
    Serve();
    std::vector<std::unique_ptr<EventClient>> clients;
    for (unsigned number = 1; number <= service::kControlPipeMostClients; ++number) {
        clients.push_back(Connect());
        ASSERT_TRUE(clients.back()->Write("client " + std::to_string(number) + "\n"))
            << "client " << number;
    }
    const uint64_t firstConnection = WaitForLine("client 1").client.connection;
    ASSERT_EQ(WaitForLine("client 64").line, "client 64");

    auto beyond = Connect();
    ASSERT_TRUE(beyond->connected());
    std::string line;
    ASSERT_TRUE(beyond->ReadLine(line));
    EXPECT_EQ(line + "\n", RefusedReply("at most 64 control connections at once; try again later"));
    EXPECT_FALSE(beyond->ReadLine(line, 10s));
    EXPECT_EQ(beyond->readError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));

    // Its end is seen once no reply is owed to it.
    server_->Reply(firstConnection, "{\"to\":1}\n");
    clients.erase(clients.begin());
    EXPECT_EQ(WaitForStory(firstConnection, 2).back(), kClosed);
    Settle();
    for (const ControlMessage& message : messages_.items()) {
        EXPECT_TRUE(message.kind != Kind::Request || message.line.rfind("client ", 0) == 0 ||
                    message.line == "settle 1")
            << "handed on: " << message.line;
    }
    EXPECT_EQ(log_.Count("fault"), 0u);
    EXPECT_EQ(log_.Count("serves 64 connections, its most: more are refused until one leaves"), 1u);
}

TEST_F(ControlPipeTest, AClientThatDoesNotReadItsRepliesIsDisconnected) {
    Serve();
    const auto [stalled, connection] = ConnectSaying("stalled");
    const auto [reader, other] = ConnectSaying("reader");
    // Far beyond what may wait for it, and every call returns at once.
    const std::string reply = RefusedReply(std::string(1000, 'w'));
    for (int sent = 0; sent < 100; ++sent) server_->Reply(connection, reply);
    ASSERT_TRUE(log_.WaitFor("stopped reading its replies: it is disconnected"));
    EXPECT_EQ(log_.Count("control connection " + std::to_string(connection) + " ("), 1u);
    EXPECT_EQ(WaitForStory(connection, 2).back(), kClosed);
    std::string line;
    while (stalled->ReadLine(line, 2s)) {
    }
    EXPECT_EQ(stalled->readError(), static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));
    ExpectReplyReaches(*reader, other, "{\"to\":\"reader\"}");
}

TEST_F(ControlPipeTest, StoppingTheServerEndsEveryConnection) {
    Serve();
    const auto [client, connection] = ConnectSaying("last");
    StopServing();
    EXPECT_EQ(Story(connection), std::vector<std::string>{"last"});
    std::string line;
    EXPECT_FALSE(client->ReadLine(line));
    EXPECT_EQ(client->readError(), static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED))
        << "still connected";
}

TEST_F(ControlPipeTest, OtherUsersMayOnlyReadAndWriteDataAndNeverFromTheNetwork) {
    EXPECT_EQ(Utf8(ControlPipeSecurity(false)), "D:P(D;;GA;;;NU)(A;;GA;;;SY)(A;;GA;;;BA)");
    EXPECT_EQ(Utf8(ControlPipeSecurity(true)),
              "D:P(D;;GA;;;NU)(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x12008b;;;AU)");
    for (const bool usersMayConnect : {false, true}) {
        Serve(usersMayConnect);
        const auto client = Connect();
        ASSERT_TRUE(client->connected());
        EXPECT_EQ(AccessListOf(client->handle()), Utf8(ControlPipeSecurity(usersMayConnect)));
        StopServing();
    }
}

// Another program's server of the name, in a direction of its own: Wine
// refuses the service's instance beside it only then.
TEST_F(ControlPipeTest, ANameTakenByAnotherProgramIsAFaultSaidOnceUntilTheServerHasIt) {
    auto other = std::make_unique<service::EventPipeServer>(
        "{}\n", [](const std::string&) {}, false, name_);
    {
        EventClient probe(name_);
        std::string line;
        ASSERT_TRUE(probe.ReadLine(line)) << "the other server does not serve";
    }
    Serve();
    const std::string taken = "fault: the control pipe " + Utf8(name_) +
                              " cannot be made: another program serves that name, and the "
                              "service never serves beside it (";
    ASSERT_TRUE(log_.WaitFor(taken));
    EXPECT_TRUE(log_.WaitFor("; that program is process " + std::to_string(GetCurrentProcessId()) +
                                 "; trying again every 5 s",
                             0ms));
    other.reset();
    ASSERT_TRUE(log_.WaitFor("the control pipe " + Utf8(name_) + " is served again"));
    Settle();
    EXPECT_EQ(log_.Count("fault"), 1u);
}

}  // namespace
}  // namespace qvignition::test
