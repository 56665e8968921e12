#include "tools/service/windows/control_pipe.h"

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/common/windows/windows_text.h"
#include "tools/contract/control_protocol.h"
#include "tools/service/request_lines.h"
#include "tools/service/windows/pipe_client.h"

namespace qvignition::service {

using tools::UniqueHandle;
using tools::WindowsErrorText;

namespace {

// Each way, what the pipe itself holds for a connection.
constexpr DWORD kPipeBuffer = 4096;

// What other users may do: read and write lines. Not FILE_APPEND_DATA, which
// on a pipe is the right to make another instance of its name.
constexpr DWORD kUserRights = FILE_GENERIC_READ | FILE_WRITE_DATA;

// Read once, when the client has come; its process is kept to learn when it ends.
ControlClient Identify(HANDLE pipe, uint64_t connection, UniqueHandle& process) {
    PipeClient identified = IdentifyPipeClient(pipe, false);
    process = std::move(identified.process);
    return ControlClient{connection, std::move(identified.user), identified.processId,
                         std::move(identified.image), identified.administrator};
}

std::string Describe(const ControlClient& client) {
    return "control connection " + std::to_string(client.connection) + " (" +
           (client.user.empty() ? "user unknown" : client.user) + ", process " +
           std::to_string(client.processId) + ")";
}

}  // namespace

std::wstring ControlPipeSecurity(bool usersMayConnect) {
    std::wstring security = L"D:P(D;;GA;;;NU)(A;;GA;;;SY)(A;;GA;;;BA)";
    if (usersMayConnect) {
        wchar_t rights[16];
        std::swprintf(rights, 16, L"0x%lx", kUserRights);
        security += L"(A;;" + std::wstring(rights) + L";;;AU)";
    }
    return security;
}

struct ControlPipeServer::Connection {
    // The read's completion routine finds the connection through hEvent, which
    // ReadFileEx leaves to the caller.
    OVERLAPPED readOverlapped{};
    ControlPipeServer* server = nullptr;
    UniqueHandle pipe;
    ControlClient client;
    // The client's process, and the wait of the thread pool for its end,
    // which sets processEnded; unregistered (waiting for its callback) before
    // the connection goes.
    UniqueHandle process;
    struct WaitUnregisterer {
        using pointer = HANDLE;
        void operator()(HANDLE wait) const { UnregisterWaitEx(wait, INVALID_HANDLE_VALUE); }
    };
    std::unique_ptr<void, WaitUnregisterer> processWait;
    std::atomic<bool> processEnded{false};
    bool processEndSeen = false;  // the server thread's own

    // The server thread's own.
    char received[kPipeBuffer];
    DWORD readBytes = 0;  // what the last read gave
    DWORD parsed = 0;     // how much of it has been parsed
    bool reading = false;
    bool readDone = false;
    DWORD readError = ERROR_SUCCESS;
    RequestLines lines;  // what was read, cut into lines

    // Under the lock.
    bool admitted = false;
    bool owed = false;    // a line was handed on and its reply has not been given
    bool ending = false;  // End: nothing more is read, and it closes once written
    // What waits for the owner to take.
    bool comingUntaken = true;
    std::optional<std::string> lineUntaken;
    bool processEndUntaken = false;
    bool endUntaken = false;
    bool endTaken = false;
    PipeWrites writes;
    size_t backlog = 0;  // what it has not been sent yet
    bool writeFailed = false;
    bool overflowed = false;
    bool closed = false;

    // Under the lock: `text` behind what waits to be written.
    void Queue(const std::string& text) {
        if (closed || overflowed || ending) return;
        if (backlog + text.size() > kControlBacklog) {
            overflowed = true;
            writes.waiting.clear();
            backlog = writes.writing.size();
            return;
        }
        backlog += text.size();
        writes.waiting += text;
    }
};

ControlPipeServer::ControlPipeServer(bool usersMayConnect,
                                     std::function<void(const std::string&)> log, std::wstring name)
    : log_(std::move(log)),
      longLineReply_(RefusedReply(
          std::get<RequestRefused>(ParseControlRequest(std::string(kControlLineLimit + 1, ' ')))
              .why)),
      ready_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      // One instance more than the most connections, so that the client
      // beyond them hears why it is refused.
      listener_({std::move(name), "control pipe", ControlPipeSecurity(usersMayConnect),
                 PIPE_ACCESS_DUPLEX, kControlPipeMostClients + 1, kPipeBuffer},
                log_) {
    if (!ready_) {
        log_("fault: the control pipe cannot be served: " + WindowsErrorText(GetLastError()));
    } else if (const DWORD error = thread_.Start([this] { Run(); }); error != ERROR_SUCCESS) {
        log_("fault: the control pipe cannot be served: " + WindowsErrorText(error));
    }
}

ControlPipeServer::~ControlPipeServer() = default;

std::vector<ControlMessage> ControlPipeServer::Take() {
    std::vector<ControlMessage> taken;
    {
        std::lock_guard lock(mutex_);
        for (const auto& entry : connections_) {
            Connection& connection = *entry.second;
            if (std::exchange(connection.comingUntaken, false)) {
                taken.push_back({ControlMessage::Kind::Connected, connection.client, {}});
            }
            if (connection.lineUntaken) {
                taken.push_back({ControlMessage::Kind::Request, connection.client,
                                 std::move(*connection.lineUntaken)});
                connection.lineUntaken.reset();
            }
            if (std::exchange(connection.processEndUntaken, false)) {
                taken.push_back({ControlMessage::Kind::ProcessEnded, connection.client, {}});
            }
            if (std::exchange(connection.endUntaken, false)) {
                taken.push_back({ControlMessage::Kind::Closed, connection.client, {}});
                connection.endTaken = true;
            }
        }
    }
    // Ends taken free their places.
    thread_.Wake();
    return taken;
}

void ControlPipeServer::Change(uint64_t connection,
                               const std::function<void(Connection&)>& change) {
    {
        std::lock_guard lock(mutex_);
        const auto found = connections_.find(connection);
        if (found == connections_.end()) return;
        change(*found->second);
    }
    thread_.Wake();
}

void ControlPipeServer::Admit(uint64_t connection) {
    Change(connection, [](Connection& admitted) { admitted.admitted = true; });
}

void ControlPipeServer::Reply(uint64_t connection, const std::string& line) {
    Change(connection, [&](Connection& owed) {
        owed.owed = false;
        owed.Queue(line);
    });
}

void ControlPipeServer::Send(uint64_t connection, const std::string& line) {
    Change(connection, [&](Connection& told) { told.Queue(line); });
}

void ControlPipeServer::End(uint64_t connection, const std::string& line) {
    Change(connection, [&](Connection& ended) {
        if (ended.closed) return;
        ended.lineUntaken.reset();
        ended.owed = false;
        if (!line.empty()) ended.Queue(line);
        ended.ending = true;
    });
}

void ControlPipeServer::Run() {
    for (;;) {
        // Holding no instance, the service claims the name afresh.
        const size_t instances = connections_.size() + (refused_ ? 1 : 0);
        const bool full = instances > kControlPipeMostClients;
        if (!listener_.listening() && !full) listener_.Listen(instances == 0);
        const HANDLE waits[] = {thread_.stop(), thread_.wake(), listener_.connected()};
        const DWORD count = listener_.listening() ? 3 : 2;
        const DWORD timeout = listener_.listening() || full ? INFINITE : kPipeRetryMilliseconds;
        // Alertable, so that the completion routines of reads and writes run here.
        const DWORD signalled = WaitForMultipleObjectsEx(count, waits, FALSE, timeout, TRUE);
        if (signalled == WAIT_OBJECT_0) break;
        if (signalled == WAIT_OBJECT_0 + 2) Accept();
        Serve();
    }
    for (const auto& entry : connections_) Close(*entry.second, true);
    if (refused_) {
        std::lock_guard lock(mutex_);
        refused_->closed = true;
        if (refused_->writes.inFlight)
            CancelIoEx(refused_->pipe.get(), &refused_->writes.overlapped);
    }
    listener_.Close();
    AwaitCancelled([this] { return RemoveClosed(true); });
}

void ControlPipeServer::Accept() {
    UniqueHandle pipe = listener_.Take();
    if (!pipe) return;
    auto connection = std::make_unique<Connection>();
    connection->server = this;
    connection->pipe = std::move(pipe);
    // A connection counts until its end has been taken.
    if (connections_.size() >= kControlPipeMostClients) {
        connection->Queue(RefusedReply("at most " + std::to_string(kControlPipeMostClients) +
                                       " control connections at once; try again later"));
        refused_ = std::move(connection);
        listener_.ReportFull(kControlPipeMostClients, "connections");
        return;
    }
    connection->client = Identify(connection->pipe.get(), ++connectionNumber_, connection->process);
    // A hold belongs to the process that made it: when it ends, whoever still
    // holds the pipe's handle, its holds end.
    HANDLE wait = nullptr;
    if (connection->process &&
        RegisterWaitForSingleObject(&wait, connection->process.get(),
                                    &ControlPipeServer::ProcessGone, connection.get(), INFINITE,
                                    WT_EXECUTEONLYONCE)) {
        connection->processWait.reset(wait);
    }
    {
        std::lock_guard lock(mutex_);
        connections_.emplace(connection->client.connection, std::move(connection));
    }
    SetEvent(ready_.get());
    // The next instance before any client can leave, so the name is never
    // without one (and never claimed afresh while the service holds it).
    listener_.Listen(false);
}

void ControlPipeServer::Serve() {
    for (const auto& entry : connections_) {
        Connection& connection = *entry.second;
        if (connection.closed) continue;
        bool admitted = false;
        bool owed = false;
        bool ending = false;
        bool overflowed = false;
        {
            std::lock_guard lock(mutex_);
            admitted = connection.admitted;
            owed = connection.owed;
            ending = connection.ending;
            overflowed = connection.overflowed;
        }
        if (connection.readDone) {
            connection.readDone = false;
            connection.parsed = 0;
            if (connection.readError != ERROR_SUCCESS) {
                connection.readBytes = 0;
                // The client has gone, unless the read was cancelled for the end.
                if (!ending) {
                    Close(connection, true);
                    continue;
                }
            }
        }
        if (overflowed) {
            log_(Describe(connection.client) + " stopped reading its replies: it is disconnected");
            Close(connection, true);
            continue;
        }
        if (connection.processEnded && !std::exchange(connection.processEndSeen, true)) {
            // Its handle went with it: the connection has ended, not outlived it.
            if (!PeekNamedPipe(connection.pipe.get(), nullptr, 0, nullptr, nullptr, nullptr)) {
                Close(connection, true);
                continue;
            }
            {
                std::lock_guard lock(mutex_);
                connection.processEndUntaken = true;
            }
            SetEvent(ready_.get());
        }
        if (ending) {
            // The read is cancelled first; the connection closes once its last
            // line is written.
            if (connection.reading) {
                CancelIoEx(connection.pipe.get(), &connection.readOverlapped);
            } else if (!StartWrite(connection)) {
                Close(connection, true);
            } else if (AllWritten(connection)) {
                Close(connection, false);
            }
            continue;
        }
        if (admitted && !owed) owed = Parse(connection);
        if (!StartWrite(connection)) {
            Close(connection, true);
            continue;
        }
        // Nothing more is read while a reply is owed or a line read waits.
        if (admitted && !owed && connection.parsed == connection.readBytes && !connection.reading) {
            StartRead(connection);
        }
    }
    // The client beyond the most goes once it has its refusal (or has gone).
    if (refused_) {
        const bool gone = !StartWrite(*refused_);
        std::lock_guard lock(mutex_);
        refused_->closed = gone || (!refused_->writes.inFlight && refused_->writes.waiting.empty());
    }
    RemoveClosed(false);
}

bool ControlPipeServer::Parse(Connection& connection) {
    while (connection.parsed < connection.readBytes) {
        std::string_view rest(connection.received + connection.parsed,
                              connection.readBytes - connection.parsed);
        const size_t before = rest.size();
        std::string line;
        const auto cut = connection.lines.Next(rest, line);
        connection.parsed += static_cast<DWORD>(before - rest.size());
        if (cut == RequestLines::Cut::TooLong) {
            RefuseLongLine(connection);
        } else if (cut == RequestLines::Cut::Line) {
            HandOn(connection, std::move(line));
            return true;
        }
    }
    return false;
}

void ControlPipeServer::RefuseLongLine(Connection& connection) {
    std::lock_guard lock(mutex_);
    connection.Queue(longLineReply_);
}

void ControlPipeServer::HandOn(Connection& connection, std::string line) {
    {
        std::lock_guard lock(mutex_);
        connection.owed = true;
        connection.lineUntaken = std::move(line);
    }
    SetEvent(ready_.get());
}

void ControlPipeServer::StartRead(Connection& connection) {
    connection.readOverlapped = OVERLAPPED{};
    connection.readOverlapped.hEvent = &connection;
    connection.reading =
        ReadFileEx(connection.pipe.get(), connection.received, sizeof connection.received,
                   &connection.readOverlapped, &ControlPipeServer::Read);
    // A client that has gone away fails at once.
    if (!connection.reading) Close(connection, true);
}

bool ControlPipeServer::StartWrite(Connection& connection) {
    std::lock_guard lock(mutex_);
    if (connection.writeFailed) return false;
    if (connection.writes.inFlight || connection.writes.waiting.empty()) return true;
    connection.writeFailed =
        !connection.writes.Start(connection.pipe.get(), &connection, &ControlPipeServer::Written);
    return !connection.writeFailed;
}

bool ControlPipeServer::AllWritten(Connection& connection) {
    std::lock_guard lock(mutex_);
    return !connection.writes.inFlight && connection.writes.waiting.empty();
}

void CALLBACK ControlPipeServer::ProcessGone(void* context, BOOLEAN) {
    auto* connection = static_cast<Connection*>(context);
    connection->processEnded = true;
    connection->server->thread_.Wake();
}

void CALLBACK ControlPipeServer::Read(DWORD error, DWORD bytes, OVERLAPPED* overlapped) {
    auto* connection = static_cast<Connection*>(overlapped->hEvent);
    connection->reading = false;
    connection->readDone = true;
    connection->readError = error;
    connection->readBytes = bytes;
}

void CALLBACK ControlPipeServer::Written(DWORD error, DWORD bytes, OVERLAPPED* overlapped) {
    auto* connection = static_cast<Connection*>(overlapped->hEvent);
    std::lock_guard lock(connection->server->mutex_);
    connection->backlog -= std::min<size_t>(bytes, connection->backlog);
    if (!connection->writes.Completed(error, bytes)) connection->writeFailed = true;
}

void ControlPipeServer::Close(Connection& connection, bool disconnect) {
    {
        std::lock_guard lock(mutex_);
        if (connection.closed) return;
        connection.closed = true;
        connection.owed = false;
        connection.endUntaken = true;
        connection.writes.waiting.clear();
        if (connection.writes.inFlight) {
            CancelIoEx(connection.pipe.get(), &connection.writes.overlapped);
        }
    }
    if (connection.reading) CancelIoEx(connection.pipe.get(), &connection.readOverlapped);
    if (disconnect) {
        DisconnectNamedPipe(connection.pipe.get());
    } else {
        // Nothing is in flight: the client reads what is in the pipe, then its end.
        connection.pipe.reset();
    }
    SetEvent(ready_.get());
}

size_t ControlPipeServer::RemoveClosed(bool ending) {
    std::lock_guard lock(mutex_);
    for (auto entry = connections_.begin(); entry != connections_.end();) {
        const Connection& connection = *entry->second;
        const bool done = connection.closed && !connection.reading && !connection.writes.inFlight &&
                          (connection.endTaken || ending);
        entry = done ? connections_.erase(entry) : std::next(entry);
    }
    // The refused client's end is closed, not disconnected, so that it can
    // still read its refusal.
    if (refused_ && refused_->closed && !refused_->writes.inFlight) refused_.reset();
    return connections_.size() + (refused_ ? 1 : 0);
}

}  // namespace qvignition::service
