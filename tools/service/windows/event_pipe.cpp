#include "tools/service/windows/event_pipe.h"

#include <sddl.h>

#include <vector>

#include "tools/common/windows/unique_handle.h"
#include "tools/common/windows/windows_text.h"

namespace qvignition::service {

using tools::UniqueHandle;

namespace {

using tools::WindowsErrorText;

// While the pipe cannot be made, how long until the next attempt.
constexpr DWORD kRetryMilliseconds = 5000;
// While every instance is taken, how often the clients are probed for one that has left.
constexpr DWORD kProbeMilliseconds = 1000;
// At the end, how long clients' writes may take to finish after they were cancelled.
constexpr int kEndWaits = 50;
constexpr DWORD kEndWaitMilliseconds = 100;

}  // namespace

struct EventPipeServer::Client {
    // The completion routine finds the client through overlapped.hEvent, which
    // WriteFileEx leaves to the caller.
    OVERLAPPED overlapped{};
    EventPipeServer* server = nullptr;
    UniqueHandle pipe;
    unsigned number = 0;
    std::string writing;  // the lines of the write in flight
    std::string waiting;  // the lines behind them
    bool inFlight = false;
    bool overflowed = false;
    bool ended = false;
};

EventPipeServer::EventPipeServer(std::string hello, std::function<void(const std::string&)> log,
                                 std::wstring name)
    : name_(std::move(name)),
      log_(std::move(log)),
      hello_(std::move(hello)),
      stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      connected_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (!stop_ || !wake_ || !connected_) {
        log_("fault: the event pipe cannot be served: " + WindowsErrorText(GetLastError()));
        return;
    }
    thread_ = std::thread([this] { Run(); });
}

EventPipeServer::~EventPipeServer() {
    if (thread_.joinable()) {
        SetEvent(stop_.get());
        thread_.join();
    }
}

void EventPipeServer::Publish(const std::string& hello, const std::optional<std::string>& line) {
    {
        std::lock_guard lock(mutex_);
        hello_ = hello;
        if (line) {
            for (const auto& client : clients_) {
                if (client->ended || client->overflowed) continue;
                // The pipe's buffer is full while a write waits; then only so
                // much more may wait behind it.
                if (client->inFlight && client->waiting.size() + line->size() > kClientBuffer) {
                    client->overflowed = true;
                    client->waiting.clear();
                } else {
                    client->waiting += *line;
                }
            }
        }
    }
    SetEvent(wake_.get());
}

void EventPipeServer::Run() {
    for (;;) {
        // Each client holds an instance of its own: when they are all taken,
        // clients that come are refused until one leaves.
        const bool full = clients_.size() >= kEventPipeMostClients;
        if (!listening_ && !full) Listen();
        const HANDLE waits[] = {stop_.get(), wake_.get(), connected_.get()};
        const DWORD count = listening_ ? 3 : 2;
        DWORD timeout = INFINITE;
        if (full) {
            timeout = kProbeMilliseconds;
        } else if (!listening_) {
            timeout = kRetryMilliseconds;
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
    {
        std::lock_guard lock(mutex_);
        for (const auto& client : clients_) Disconnect(*client);
    }
    if (listening_) {
        CancelIoEx(listening_.get(), &connect_);
        DWORD unused = 0;
        GetOverlappedResult(listening_.get(), &connect_, &unused, TRUE);
        listening_.reset();
    }
    // Cancelled writes complete through their routines, which need an alertable wait.
    for (int wait = 0; wait < kEndWaits && RemoveEnded() > 0; ++wait) {
        SleepEx(kEndWaitMilliseconds, TRUE);
    }
}

bool EventPipeServer::Listen() {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::string fault;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kEventPipeSecurity, SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        fault = "its security cannot be set: " + WindowsErrorText(GetLastError());
    } else {
        const tools::UniqueLocal<> owned(descriptor);
        SECURITY_ATTRIBUTES security{sizeof security, descriptor, FALSE};
        // Holding no instance, the service claims the name afresh: the first
        // instance fails when another program holds the name, so the service
        // never serves beside it.
        const bool first = clients_.empty();
        listening_.reset(CreateNamedPipeW(name_.c_str(),
                                          PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED |
                                              (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                                          PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                          kEventPipeMostClients, kClientBuffer, 0, 0, &security));
        if (!listening_) {
            const DWORD error = GetLastError();
            fault = first && error == ERROR_ACCESS_DENIED
                        ? "another program serves that name, and the service never serves "
                          "beside it (" +
                              WindowsErrorText(error) + ")"
                        : WindowsErrorText(error);
        } else {
            fault = WaitForClient();
        }
    }
    // A fault is logged once until it changes; success clears it.
    if (!fault.empty() && fault != lastFault_) {
        log_("fault: the event pipe " + tools::Utf8(name_) + " cannot be made: " + fault +
             "; trying again every 5 s");
    } else if (fault.empty() && !lastFault_.empty()) {
        log_("the event pipe " + tools::Utf8(name_) + " is served again");
    }
    lastFault_ = fault;
    return fault.empty();
}

std::string EventPipeServer::WaitForClient() {
    for (;;) {
        ResetEvent(connected_.get());
        connect_ = OVERLAPPED{};
        connect_.hEvent = connected_.get();
        if (ConnectNamedPipe(listening_.get(), &connect_) ||
            GetLastError() == ERROR_PIPE_CONNECTED) {
            SetEvent(connected_.get());
        } else if (GetLastError() == ERROR_NO_DATA) {
            // A client came and went before it was waited for: an ordinary
            // client, and the instance serves the next one.
            DisconnectNamedPipe(listening_.get());
            continue;
        } else if (GetLastError() != ERROR_IO_PENDING) {
            const std::string fault =
                "it cannot wait for clients: " + WindowsErrorText(GetLastError());
            listening_.reset();
            return fault;
        }
        return std::string();
    }
}

void EventPipeServer::Accept() {
    DWORD unused = 0;
    // The event is set: the wait returns at once. (Wine sets the event a moment
    // before the result is filled in, so a look without waiting may see none.)
    const bool connected = GetOverlappedResult(listening_.get(), &connect_, &unused, TRUE) ||
                           GetLastError() == ERROR_PIPE_CONNECTED;
    if (!connected) {
        // The client left before it was taken: the same instance waits for the
        // next, so the pipe never lacks one.
        DisconnectNamedPipe(listening_.get());
        if (const std::string fault = WaitForClient(); !fault.empty()) Listen();
        return;
    }
    UniqueHandle pipe(listening_.release());
    auto client = std::make_unique<Client>();
    client->server = this;
    client->pipe = std::move(pipe);
    {
        std::lock_guard lock(mutex_);
        client->number = ++clientNumber_;
        client->waiting = hello_;
        clients_.push_back(std::move(client));
    }
    // Said once: a full pipe is no fault, and a client that leaves makes room.
    if (clients_.size() >= kEventPipeMostClients) {
        if (!toldFull_) {
            log_("the event pipe " + tools::Utf8(name_) + " serves " +
                 std::to_string(kEventPipeMostClients) +
                 " clients, its most: more are refused until one leaves");
        }
        toldFull_ = true;
        return;
    }
    // The next instance before any client can leave, so the name is never
    // without one (and never claimed afresh while the service holds it).
    Listen();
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
            if (client->inFlight || (client->waiting.empty() && !probe)) continue;
            client->writing = std::move(client->waiting);
            client->waiting.clear();
            client->overlapped = OVERLAPPED{};
            client->overlapped.hEvent = client.get();
            client->inFlight = WriteFileEx(client->pipe.get(), client->writing.data(),
                                           static_cast<DWORD>(client->writing.size()),
                                           &client->overlapped, &EventPipeServer::Written);
            // A client that has gone away fails at once.
            if (!client->inFlight) client->ended = true;
        }
    }
    for (const std::string& line : dropped) log_(line);
}

void CALLBACK EventPipeServer::Written(DWORD error, DWORD bytes, OVERLAPPED* overlapped) {
    auto* client = static_cast<Client*>(overlapped->hEvent);
    std::lock_guard lock(client->server->mutex_);
    client->inFlight = false;
    if (error != ERROR_SUCCESS) {
        client->ended = true;
    } else if (bytes < client->writing.size()) {
        // What was not written goes first next time.
        client->waiting.insert(0, client->writing, bytes, std::string::npos);
    }
    client->writing.clear();
}

void EventPipeServer::Disconnect(Client& client) {
    if (client.inFlight) CancelIoEx(client.pipe.get(), &client.overlapped);
    DisconnectNamedPipe(client.pipe.get());
    client.ended = true;
}

size_t EventPipeServer::RemoveEnded() {
    std::lock_guard lock(mutex_);
    clients_.remove_if([](const auto& client) { return client->ended && !client->inFlight; });
    return clients_.size();
}

}  // namespace qvignition::service
