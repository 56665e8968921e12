#include "tools/service/windows/control_pipe.h"

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "tools/common/windows/windows_text.h"
#include "tools/contract/control_protocol.h"
#include "tools/service/windows/pipe_client.h"

namespace qvignition::service {

using tools::UniqueHandle;
using tools::Utf8;
using tools::WindowsErrorText;

namespace {

// Each way, what the pipe itself holds for a connection.
constexpr DWORD kPipeBuffer = 4096;

// What other users may do: read and write lines. Not FILE_APPEND_DATA, which
// on a pipe is the right to make another instance of its name.
constexpr DWORD kUserRights = FILE_GENERIC_READ | FILE_WRITE_DATA;

// Read once, when the client has come; its process is kept to learn when it ends.
ControlClient Identify(HANDLE pipe, uint64_t connection, tools::UniqueHandle& process) {
    PipeClient identified = IdentifyPipeClient(pipe, false);
    process = std::move(identified.process);
    return ControlClient{connection, std::move(identified.user), identified.processId,
                         std::move(identified.image)};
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
    bool processEndDelivered = false;

    // The server thread's own.
    char received[kPipeBuffer];
    bool reading = false;
    bool readDone = false;
    DWORD readError = ERROR_SUCCESS;
    DWORD readBytes = 0;
    std::string line;         // the line read so far
    bool discarding = false;  // the rest of a line too long to read

    // Under the lock.
    // What the connection is owed, in the order of its lines: the reply to a
    // line handed on, not there yet, or text ready to go.
    std::deque<std::optional<std::string>> answers;
    PipeWrites writes;
    size_t backlog = 0;  // what it has not been sent yet
    bool writeFailed = false;
    bool overflowed = false;
    bool closed = false;

    // Under the lock: `text` in its place, the reply to the first line that
    // waits for one when `reply`, else behind everything owed; then what is
    // ready from the front goes to the writes.
    void Queue(std::string text, bool reply) {
        if (closed || overflowed) return;
        if (backlog + text.size() > kControlBacklog) {
            overflowed = true;
            answers.clear();
            writes.waiting.clear();
            backlog = writes.writing.size();
            return;
        }
        backlog += text.size();
        const auto owed =
            reply ? std::find(answers.begin(), answers.end(), std::nullopt) : answers.end();
        if (owed != answers.end()) {
            *owed = std::move(text);
        } else {
            answers.push_back(std::move(text));
        }
        while (!answers.empty() && answers.front()) {
            writes.waiting += *answers.front();
            answers.pop_front();
        }
    }
};

ControlPipeServer::ControlPipeServer(bool usersMayConnect,
                                     std::function<void(ControlMessage)> deliver,
                                     std::function<void(const std::string&)> log, std::wstring name)
    : deliver_(std::move(deliver)),
      log_(std::move(log)),
      longLineReply_(RefusedReply(
          std::get<RequestRefused>(ParseControlRequest(std::string(kControlLineLimit + 1, ' ')))
              .why)),
      // One instance more than the most connections, so that the client
      // beyond them hears why it is refused.
      listener_({std::move(name), "control pipe", ControlPipeSecurity(usersMayConnect),
                 PIPE_ACCESS_DUPLEX, kControlPipeMostClients + 1, kPipeBuffer},
                log_) {
    if (const DWORD error = thread_.Start([this] { Run(); }); error != ERROR_SUCCESS) {
        log_("fault: the control pipe cannot be served: " + WindowsErrorText(error));
    }
}

ControlPipeServer::~ControlPipeServer() = default;

void ControlPipeServer::Reply(uint64_t connection, const std::string& line) {
    Queue(connection, line, true);
}

void ControlPipeServer::Send(uint64_t connection, const std::string& line) {
    Queue(connection, line, false);
}

void ControlPipeServer::Queue(uint64_t connection, const std::string& line, bool reply) {
    {
        std::lock_guard lock(mutex_);
        const auto found = connections_.find(connection);
        if (found == connections_.end()) return;
        found->second->Queue(line, reply);
    }
    thread_.Wake();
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
    for (const auto& entry : connections_) Close(*entry.second);
    if (refused_) {
        std::lock_guard lock(mutex_);
        refused_->closed = true;
        if (refused_->writes.inFlight)
            CancelIoEx(refused_->pipe.get(), &refused_->writes.overlapped);
    }
    listener_.Close();
    AwaitCancelled([this] { return RemoveClosed(); });
}

void ControlPipeServer::Accept() {
    UniqueHandle pipe = listener_.Take();
    if (!pipe) return;
    auto connection = std::make_unique<Connection>();
    connection->server = this;
    connection->pipe = std::move(pipe);
    // A connection closed but not yet forgotten no longer counts.
    const size_t open = std::count_if(connections_.begin(), connections_.end(),
                                      [](const auto& entry) { return !entry.second->closed; });
    if (open >= kControlPipeMostClients) {
        connection->Queue(RefusedReply("at most " + std::to_string(kControlPipeMostClients) +
                                       " control connections at once; try again later"),
                          false);
        refused_ = std::move(connection);
        listener_.ReportFull(kControlPipeMostClients, "connections");
        return;
    }
    connection->client = Identify(connection->pipe.get(), ++connectionNumber_, connection->process);
    Connection& accepted = *connection;
    // A hold belongs to the process that made it: when it ends, whoever still
    // holds the pipe's handle, its holds end.
    HANDLE wait = nullptr;
    if (accepted.process &&
        RegisterWaitForSingleObject(&wait, accepted.process.get(), &ControlPipeServer::ProcessGone,
                                    &accepted, INFINITE, WT_EXECUTEONLYONCE)) {
        accepted.processWait.reset(wait);
    }
    {
        std::lock_guard lock(mutex_);
        connections_.emplace(accepted.client.connection, std::move(connection));
    }
    StartRead(accepted);
    // The next instance before any client can leave, so the name is never
    // without one (and never claimed afresh while the service holds it).
    listener_.Listen(false);
}

void ControlPipeServer::Serve() {
    for (const auto& entry : connections_) {
        Connection& connection = *entry.second;
        if (connection.closed) continue;
        if (connection.readDone) {
            connection.readDone = false;
            if (connection.readError != ERROR_SUCCESS) {
                Close(connection);
                continue;
            }
            Received(connection, connection.received, connection.readBytes);
        }
        // After the lines it sent before it ended.
        if (connection.processEnded && !connection.processEndDelivered) {
            connection.processEndDelivered = true;
            // Its handle went with it: the connection has ended, not outlived it.
            if (!PeekNamedPipe(connection.pipe.get(), nullptr, 0, nullptr, nullptr, nullptr)) {
                Close(connection);
                continue;
            }
            deliver_(ControlMessage{ControlMessage::Kind::ProcessEnded, connection.client, ""});
        }
        bool overflowed = false;
        {
            std::lock_guard lock(mutex_);
            overflowed = connection.overflowed;
        }
        if (overflowed) {
            log_(Describe(connection.client) + " stopped reading its replies: it is disconnected");
            Close(connection);
            continue;
        }
        if (!StartWrite(connection)) {
            Close(connection);
            continue;
        }
        if (!connection.reading) StartRead(connection);
    }
    // The client beyond the most goes once it has its refusal (or has gone).
    if (refused_) {
        const bool gone = !StartWrite(*refused_);
        std::lock_guard lock(mutex_);
        refused_->closed = gone || (!refused_->writes.inFlight && refused_->writes.waiting.empty());
    }
    RemoveClosed();
}

void ControlPipeServer::Received(Connection& connection, const char* data, size_t size) {
    std::string_view rest(data, size);
    while (!rest.empty()) {
        const size_t newline = rest.find('\n');
        const bool complete = newline != std::string_view::npos;
        const std::string_view piece = rest.substr(0, complete ? newline : rest.size());
        rest.remove_prefix(complete ? newline + 1 : rest.size());
        if (connection.discarding) {
            connection.discarding = !complete;
            continue;
        }
        // No more is kept than the longest line and a "\r" after it.
        if (piece.size() > kControlLineLimit + 1 - connection.line.size()) {
            connection.line.clear();
            connection.discarding = !complete;
            RefuseLongLine(connection);
            continue;
        }
        connection.line.append(piece);
        if (!complete) continue;
        std::string line = std::move(connection.line);
        connection.line.clear();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > kControlLineLimit) {
            RefuseLongLine(connection);
        } else {
            Deliver(connection, std::move(line));
        }
    }
}

void ControlPipeServer::RefuseLongLine(Connection& connection) {
    std::lock_guard lock(mutex_);
    connection.Queue(longLineReply_, false);
}

void ControlPipeServer::Deliver(Connection& connection, std::string line) {
    {
        std::lock_guard lock(mutex_);
        connection.answers.push_back(std::nullopt);
    }
    deliver_(ControlMessage{ControlMessage::Kind::Request, connection.client, std::move(line)});
}

void ControlPipeServer::StartRead(Connection& connection) {
    connection.readOverlapped = OVERLAPPED{};
    connection.readOverlapped.hEvent = &connection;
    connection.reading =
        ReadFileEx(connection.pipe.get(), connection.received, sizeof connection.received,
                   &connection.readOverlapped, &ControlPipeServer::Read);
    // A client that has gone away fails at once.
    if (!connection.reading) Close(connection);
}

bool ControlPipeServer::StartWrite(Connection& connection) {
    std::lock_guard lock(mutex_);
    if (connection.writeFailed) return false;
    if (connection.writes.inFlight || connection.writes.waiting.empty()) return true;
    connection.writeFailed =
        !connection.writes.Start(connection.pipe.get(), &connection, &ControlPipeServer::Written);
    return !connection.writeFailed;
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

void ControlPipeServer::Close(Connection& connection) {
    {
        std::lock_guard lock(mutex_);
        if (connection.closed) return;
        connection.closed = true;
        connection.answers.clear();
        connection.writes.waiting.clear();
        if (connection.writes.inFlight) {
            CancelIoEx(connection.pipe.get(), &connection.writes.overlapped);
        }
    }
    if (connection.reading) CancelIoEx(connection.pipe.get(), &connection.readOverlapped);
    DisconnectNamedPipe(connection.pipe.get());
    deliver_(ControlMessage{ControlMessage::Kind::Closed, connection.client, std::string()});
}

size_t ControlPipeServer::RemoveClosed() {
    std::lock_guard lock(mutex_);
    for (auto entry = connections_.begin(); entry != connections_.end();) {
        const Connection& connection = *entry->second;
        const bool done = connection.closed && !connection.reading && !connection.writes.inFlight;
        entry = done ? connections_.erase(entry) : std::next(entry);
    }
    // The refused client's end is closed, not disconnected, so that it can
    // still read its refusal.
    if (refused_ && refused_->closed && !refused_->writes.inFlight) refused_.reset();
    return connections_.size() + (refused_ ? 1 : 0);
}

}  // namespace qvignition::service
