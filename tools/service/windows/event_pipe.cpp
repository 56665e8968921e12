#include "tools/service/windows/event_pipe.h"

#include <algorithm>
#include <vector>

#include "tools/common/windows/unique_handle.h"
#include "tools/common/windows/windows_text.h"
#include "tools/service/windows/pipe_client.h"

namespace qvignition::service {

using tools::UniqueHandle;

namespace {

using tools::WindowsErrorText;

// What may wait for a client that reads, between two of its writes, beside a
// hello: far more than the lines of any few steps, so that only a stalled
// loop of the pipe's own could reach it.
constexpr size_t kMostBetweenWrites = 64 * 1024;
// While every instance is taken, how often the clients are probed for one that has left.
constexpr DWORD kProbeMilliseconds = 1000;
// At the end, how long the clients' last lines may take to be written.
constexpr int kFlushWaits = 10;
constexpr DWORD kFlushWaitMilliseconds = 100;

}  // namespace

struct EventPipeServer::Client {
    EventPipeServer* server = nullptr;
    UniqueHandle pipe;
    EventReader reader;
    unsigned number = 0;
    PipeWrites writes;  // lines
    bool overflowed = false;
    bool ended = false;
};

EventPipeServer::EventPipeServer(std::string hello, std::function<void(const std::string&)> log,
                                 bool nobodyIsAdministrator, std::wstring name)
    : log_(std::move(log)),
      nobodyIsAdministrator_(nobodyIsAdministrator),
      listener_({std::move(name), "event pipe", kEventPipeSecurity, PIPE_ACCESS_OUTBOUND,
                 kEventPipeMostClients, kClientBuffer},
                log_) {
    texts_.hello = std::move(hello);
    if (const DWORD error = thread_.Start([this] { Run(); }); error != ERROR_SUCCESS) {
        log_("fault: the event pipe cannot be served: " + WindowsErrorText(error));
    }
}

EventPipeServer::~EventPipeServer() = default;

void EventPipeServer::Publish(const EventTexts& texts) {
    // The thread is woken only for a client with something new to write or to
    // be disconnected; without one, the texts wait for the next client's hello.
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        texts_ = texts;
        for (const auto& client : clients_) {
            const EventTexts::Text text = texts.For(client->reader);
            if (!text.event || client->ended || client->overflowed) continue;
            // The pipe's buffer is full while a write waits; then only so
            // much more may wait behind it. Without one, the next write
            // takes what waits, up to a bound all the same.
            const size_t most =
                client->writes.inFlight ? kClientBuffer : text.hello.size() + kMostBetweenWrites;
            if (client->writes.waiting.size() + text.event->size() > most) {
                client->overflowed = true;
                client->writes.waiting.clear();
            } else {
                client->writes.waiting += *text.event;
            }
            wake = true;
        }
    }
    if (wake) thread_.Wake();
}

void EventPipeServer::Run() {
    for (;;) {
        // Each client holds an instance of its own: when they are all taken,
        // clients that come are refused until one leaves. Holding none, the
        // service claims the name afresh.
        const bool full = clients_.size() >= kEventPipeMostClients;
        if (!listener_.listening() && !full) listener_.Listen(clients_.empty());
        const HANDLE waits[] = {thread_.stop(), thread_.wake(), listener_.connected()};
        const DWORD count = listener_.listening() ? 3 : 2;
        DWORD timeout = INFINITE;
        if (full) {
            timeout = kProbeMilliseconds;
        } else if (!listener_.listening()) {
            timeout = kPipeRetryMilliseconds;
        }
        // Alertable, so that the completion routines of the writes run here.
        const DWORD signalled = WaitForMultipleObjectsEx(count, waits, FALSE, timeout, TRUE);
        if (signalled == WAIT_OBJECT_0) break;
        const bool accepted = signalled == WAIT_OBJECT_0 + 2;
        if (accepted) Accept();
        // A new client, or a full pipe, is the moment to find the clients that
        // have left without a word, so that they never pile up.
        StartWrites(accepted || (full && signalled == WAIT_TIMEOUT));
        RemoveEnded();
    }
    // The last lines (the "stopping" event among them) still reach the clients
    // that read: their writes get a moment to finish, and a client closed
    // without a disconnect reads what was written before the pipe's end.
    for (int wait = 0; wait < kFlushWaits && WritesLeft() > 0; ++wait) {
        StartWrites(false);
        SleepEx(kFlushWaitMilliseconds, TRUE);
    }
    {
        std::lock_guard lock(mutex_);
        for (const auto& client : clients_) {
            if (client->writes.inFlight || !client->writes.waiting.empty()) {
                Disconnect(*client);
            } else {
                client->ended = true;
            }
        }
    }
    listener_.Close();
    AwaitCancelled([this] { return RemoveEnded(); });
}

size_t EventPipeServer::WritesLeft() {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count_if(clients_.begin(), clients_.end(), [](const auto& c) {
        return !c->ended && (c->writes.inFlight || (!c->writes.waiting.empty() && !c->overflowed));
    }));
}

void EventPipeServer::Accept() {
    UniqueHandle pipe = listener_.Take();
    if (!pipe) return;
    auto client = std::make_unique<Client>();
    client->server = this;
    client->pipe = std::move(pipe);
    // Told once, as it comes: it reads as the user it is.
    const PipeClient identified = IdentifyPipeClient(client->pipe.get(), nobodyIsAdministrator_);
    client->reader = EventReader{identified.administrator, identified.user};
    {
        std::lock_guard lock(mutex_);
        client->number = ++clientNumber_;
        client->writes.waiting = texts_.For(client->reader).hello;
        clients_.push_back(std::move(client));
    }
    if (clients_.size() >= kEventPipeMostClients) {
        listener_.ReportFull(kEventPipeMostClients, "clients");
        return;
    }
    // The next instance before any client can leave, so the name is never
    // without one (and never claimed afresh while the service holds it).
    listener_.Listen(false);
}

void EventPipeServer::StartWrites(bool probe) {
    std::vector<std::string> dropped;
    {
        std::lock_guard lock(mutex_);
        for (const auto& client : clients_) {
            if (client->ended) continue;
            if (client->overflowed) {
                Disconnect(*client);
                dropped.push_back("event client " + std::to_string(client->number) +
                                  " stopped reading: its lines are dropped and it is "
                                  "disconnected");
                continue;
            }
            if (client->writes.inFlight || (client->writes.waiting.empty() && !probe)) continue;
            // A client that has gone away fails at once.
            if (!client->writes.Start(client->pipe.get(), client.get(),
                                      &EventPipeServer::Written)) {
                client->ended = true;
            }
        }
    }
    for (const std::string& line : dropped) log_(line);
}

void CALLBACK EventPipeServer::Written(DWORD error, DWORD bytes, OVERLAPPED* overlapped) {
    auto* client = static_cast<Client*>(overlapped->hEvent);
    std::lock_guard lock(client->server->mutex_);
    if (!client->writes.Completed(error, bytes)) client->ended = true;
}

void EventPipeServer::Disconnect(Client& client) {
    if (client.writes.inFlight) CancelIoEx(client.pipe.get(), &client.writes.overlapped);
    DisconnectNamedPipe(client.pipe.get());
    client.ended = true;
}

size_t EventPipeServer::RemoveEnded() {
    std::lock_guard lock(mutex_);
    clients_.remove_if(
        [](const auto& client) { return client->ended && !client->writes.inFlight; });
    return clients_.size();
}

}  // namespace qvignition::service
