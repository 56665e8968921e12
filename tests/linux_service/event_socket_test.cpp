// The event socket on a real socket (as root): the hello then the events, its
// most clients and the place of one that left or was killed, a client that
// stops reading, and what each reader reads by who it is.
#include "tools/service/linux/event_socket.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/linux_service/line_reading.h"
#include "tests/linux_service/root_folder_test.h"
#include "tools/service/linux/unix_socket.h"

namespace qvignition::service {
namespace {

// A client of the socket that reads whole lines.
class LineClient {
  public:
    // A constructor cannot use ASSERT, which returns from its function, so a failed connection is
    // reported with ADD_FAILURE and the object is still made.
    explicit LineClient(const std::string& path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A bound for a line that never comes, so that such a test fails: not a pace.
        const timeval bound{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ADD_FAILURE() << "cannot connect to " << path;
        }
    }
    ~LineClient() { Close(); }
    void Close() {
        if (fd_ >= 0) close(fd_);
        // Makes a second Close harmless: the destructor calls it again after a test has closed the
        // client, when the number may already belong to another descriptor.
        fd_ = -1;
    }
    // The next line without its "\n"; "<end>" once the server has closed,
    // "<none>" when none came.
    std::string ReadLine() {
        std::string line;
        switch (testing_linux::ReadLineFrom(fd_, buffered_, line)) {
            case testing_linux::LineRead::Line:
                return line;
            case testing_linux::LineRead::Closed:
                return "<end>";
            case testing_linux::LineRead::Failed:
                break;
        }
        return "<none>";
    }

  private:
    int fd_ = -1;
    // Kept between calls, because a read from a stream can bring in more than one line.
    std::string buffered_;
};

// An empty event leaves texts.event unset, so publishing the result changes the hello for later
// clients and sends nothing to those connected. The texts for others stay unset too.
EventTexts Texts(const std::string& hello, const std::string& event) {
    EventTexts texts;
    texts.hello = hello + "\n";
    if (!event.empty()) texts.event = event + "\n";
    return texts;
}

class EventSocketTest : public testing_linux::RootFolderTest {
  protected:
    void SetUp() override {
        RootFolderTest::SetUp();
        // A skip or a fatal failure in the base only returns from the base's SetUp, so it has to
        // be looked for here.
        if (IsSkipped() || HasFatalFailure()) return;
        std::string why;
        auto listener = ListenInTrustedFolder(At(), "events", why);
        ASSERT_TRUE(listener) << why;
        server_ = std::make_unique<EventSocketServer>(std::move(listener), "hello 1\n", "users",
                                                      [this](const std::string& line) {
                                                          std::lock_guard lock(mutex_);
                                                          said_.push_back(line);
                                                      });
    }
    void TearDown() override {
        // The server must end first. It calls back into mutex_ and said_, which as later members
        // are destroyed before server_ would be.
        server_.reset();
        RootFolderTest::TearDown();
    }
    std::string Path() const { return At("events"); }
    // What the server said, once it has ended.
    std::vector<std::string> SaidAtTheEnd() {
        // Ending the server first makes the list complete. server_ is null from here on, so a test
        // may not publish after this call.
        server_.reset();
        std::lock_guard lock(mutex_);
        return said_;
    }

    std::unique_ptr<EventSocketServer> server_;
    std::mutex mutex_;
    std::vector<std::string> said_;
};

TEST_F(EventSocketTest, EachClientReadsTheHelloThenTheEventsAfterIt) {
    LineClient early(Path());
    // Reading the hello proves that the server has taken the client on. Without this wait, the
    // Publish could come first and the client would get hello 2 and miss event 1.
    ASSERT_EQ(early.ReadLine(), "hello 1");
    server_->Publish(Texts("hello 2", "event 1"));
    EXPECT_EQ(early.ReadLine(), "event 1");

    LineClient late(Path());
    ASSERT_EQ(late.ReadLine(), "hello 2");
    server_->Publish(Texts("hello 3", "event 2"));
    EXPECT_EQ(early.ReadLine(), "event 2");
    EXPECT_EQ(late.ReadLine(), "event 2");
    // A new hello alone reaches no one connected.
    server_->Publish(Texts("hello 4", ""));
    // If hello 4 or hello 5 had been sent to connected clients, the next line read would be that
    // one and not event 3.
    server_->Publish(Texts("hello 5", "event 3"));
    EXPECT_EQ(late.ReadLine(), "event 3");
}

TEST_F(EventSocketTest, OneBeyondTheMostIsClosedUntilOneLeavesOrIsKilled) {
    // One of them in a process of its own, killed while connected.
    int told[2];
    ASSERT_EQ(pipe(told), 0);
    // Only the calling thread goes on in the child, which serves purely as a client and leaves by
    // _exit or by the signal, without the fixture's teardown.
    const pid_t child = fork();
    if (child == 0) {
        close(told[0]);
        LineClient client(Path());
        const std::string hello = client.ReadLine() + "\n";
        (void)!write(told[1], hello.data(), hello.size());
        pause();
        _exit(0);
    }
    close(told[1]);
    char hello[16] = {};
    // Blocks until the child has its hello, so it surely holds a place before the others are
    // counted.
    ASSERT_GT(read(told[0], hello, sizeof hello - 1), 0);
    close(told[0]);
    EXPECT_STREQ(hello, "hello 1\n");

    std::vector<std::unique_ptr<LineClient>> clients;
    // Starts at 1 because the child holds one place: with a most of 64, these are the other 63.
    for (unsigned i = 1; i < kEventPipeMostClients; ++i) {
        clients.push_back(std::make_unique<LineClient>(Path()));
        ASSERT_EQ(clients.back()->ReadLine(), "hello 1") << i;
    }
    LineClient beyond(Path());
    EXPECT_EQ(beyond.ReadLine(), "<end>");

    ASSERT_EQ(kill(child, SIGKILL), 0);
    // Once the child has been waited for, the kernel has closed its socket, so its place can come
    // free before the next client connects.
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    server_->Publish(Texts("hello 2", "event 1"));
    LineClient next(Path());
    EXPECT_EQ(next.ReadLine(), "hello 2");

    clients.front()->Close();
    server_->Publish(Texts("hello 3", "event 2"));
    LineClient another(Path());
    EXPECT_EQ(another.ReadLine(), "hello 3");
    LineClient stillBeyond(Path());
    EXPECT_EQ(stillBeyond.ReadLine(), "<end>");
    // The first client was closed above. The rest were connected before event 1, so they must find
    // both events in order, untouched by the refusals and departures.
    for (size_t i = 1; i < clients.size(); ++i) {
        EXPECT_EQ(clients[i]->ReadLine(), "event 1") << i;
        EXPECT_EQ(clients[i]->ReadLine(), "event 2") << i;
    }
    const auto said = SaidAtTheEnd();
    const std::string full =
        "the event socket serves 64 clients, its most: more are refused "
        "until one leaves";
    // The two lines go with the two refusals, of beyond and stillBeyond, with places freed in
    // between. The client called next also brings the number back to 64, but nobody is refused
    // then.
    EXPECT_EQ(std::count(said.begin(), said.end(), full), 2) << "once each time it fills";
}

TEST_F(EventSocketTest, AClientThatStopsReadingIsDisconnectedAndSlowsNoOther) {
    // Connects first and is therefore the client 1 named in the server's line at the end.
    LineClient stalled(Path());
    ASSERT_EQ(stalled.ReadLine(), "hello 1");
    LineClient reading(Path());
    ASSERT_EQ(reading.ReadLine(), "hello 1");
    const std::string padding(1000, 'p');
    constexpr int kEvents = 2000;  // far beyond a socket's buffer
    for (int i = 0; i < kEvents; ++i) {
        server_->Publish(Texts("hello", "event " + std::to_string(i) + " " + padding));
        // Reading after each event keeps this client from falling behind, and it shows event by
        // event that the stalled one holds nothing up.
        ASSERT_EQ(reading.ReadLine(), "event " + std::to_string(i) + " " + padding);
    }
    int read = 0;
    std::string line;
    while ((line = stalled.ReadLine()) != "<end>" && line != "<none>") ++read;
    EXPECT_EQ(line, "<end>");
    EXPECT_LT(read, kEvents);
    EXPECT_GT(read, 0);
    // The whole list is compared, so the line may come only once, not for each dropped event, and
    // the client that kept reading may not appear.
    EXPECT_EQ(SaidAtTheEnd(), std::vector<std::string>{"event client 1 stopped reading: its lines "
                                                       "are dropped and it is disconnected"});
}

TEST_F(EventSocketTest, EachReaderReadsTheTextsForWhoItIs) {
    EventTexts first = Texts("hello for administrators", "");
    // The texts without a qualifier are for root and the administrators' group, these for anyone
    // else. No event is set in either, so publishing first only changes the hellos.
    first.others = EventTexts::Text{"hello for others\n", std::nullopt};
    server_->Publish(first);
    EventTexts second = Texts("hello", "event for administrators");
    second.others = EventTexts::Text{"hello\n", "event for others\n"};

    // The group 100 has to be the "users" that SetUp gives the server as the administrators'
    // group; where that name has another number, the third case fails.
    const struct {
        const char* name;
        bool asNobody;
        std::vector<gid_t> groups;
        const char* hello;
        const char* event;
    } cases[] = {
        {"root", false, {}, "hello for administrators", "event for administrators"},
        {"nobody", true, {}, "hello for others", "event for others"},
        {"nobody in the administrators' group",
         true,
         {100},
         "hello for administrators",
         "event for administrators"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One pipe brings the child's lines back, the other holds the child until the event has
        // been published.
        int fromChild[2];
        int toChild[2];
        ASSERT_EQ(pipe(fromChild), 0);
        ASSERT_EQ(pipe(toChild), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(fromChild[0]);
            close(toChild[1]);
            // Groups, then gid, then uid: after setuid the process may no longer change the other
            // two. All of it comes before connecting, since the kernel records a peer's
            // credentials at that moment.
            if (c.asNobody && (setgroups(c.groups.size(), c.groups.data()) != 0 ||
                               setgid(65534) != 0 || setuid(65534) != 0)) {
                _exit(2);
            }
            LineClient client(Path());
            const std::string hello = client.ReadLine() + "\n";
            (void)!write(fromChild[1], hello.data(), hello.size());
            char go;
            (void)!read(toChild[0], &go, 1);
            const std::string event = client.ReadLine() + "\n";
            (void)!write(fromChild[1], event.data(), event.size());
            _exit(0);
        }
        // The parent's copy of the writing end must go, or the last read loop would wait for an
        // end that does not come.
        close(fromChild[1]);
        close(toChild[0]);
        std::string lines;
        char chunk[256];
        // A pipe may deliver a line in pieces, so this reads on to the newline. A child that
        // failed gives 0 bytes, which stops the test instead of looping.
        while (lines.find('\n') == std::string::npos) {
            const ssize_t got = read(fromChild[0], chunk, sizeof chunk);
            ASSERT_GT(got, 0);
            lines.append(chunk, static_cast<size_t>(got));
        }
        EXPECT_EQ(lines, std::string(c.hello) + "\n");
        // Published only after the child's hello has arrived, so the child is connected and gets
        // this event, not the second hello.
        server_->Publish(second);
        ASSERT_EQ(write(toChild[1], "g", 1), 1);
        for (ssize_t got; (got = read(fromChild[0], chunk, sizeof chunk)) > 0;) {
            lines.append(chunk, static_cast<size_t>(got));
        }
        EXPECT_EQ(lines, std::string(c.hello) + "\n" + c.event + "\n");
        close(fromChild[0]);
        close(toChild[1]);
        ASSERT_EQ(waitpid(child, nullptr, 0), child);
        // Puts the first hellos back, since the next case's client would otherwise be greeted with
        // "hello".
        server_->Publish(first);
    }
}

}  // namespace
}  // namespace qvignition::service
