#include "tools/service/windows/control_pipe.h"

#include <algorithm>
#include <cwchar>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/common/windows/windows_text.h"
#include "tools/contract/control_protocol.h"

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

// Acting as the pipe's client until it goes out of scope.
class ClientImpersonation {
  public:
    explicit ClientImpersonation(HANDLE pipe) : acting_(ImpersonateNamedPipeClient(pipe)) {}
    // A thread that cannot return to the service's own account must not go on.
    ~ClientImpersonation() {
        if (acting_ && !RevertToSelf()) std::terminate();
    }
    ClientImpersonation(const ClientImpersonation&) = delete;
    ClientImpersonation& operator=(const ClientImpersonation&) = delete;
    bool acting() const { return acting_; }

  private:
    const bool acting_;
};

// What GetTokenInformation gives of `kind`; empty when it cannot be had.
std::vector<unsigned char> TokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
    DWORD size = 0;
    GetTokenInformation(token, kind, nullptr, 0, &size);
    std::vector<unsigned char> information(size);
    if (size == 0 || !GetTokenInformation(token, kind, information.data(), size, &size)) {
        return {};
    }
    return information;
}

// "DOMAIN\name" of a token's user; "" when it cannot be had.
std::string AccountOf(HANDLE token) {
    const std::vector<unsigned char> user = TokenInformation(token, TokenUser);
    if (user.empty()) return std::string();
    const PSID sid = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
    DWORD nameLength = 0;
    DWORD domainLength = 0;
    SID_NAME_USE use;
    LookupAccountSidW(nullptr, sid, nullptr, &nameLength, nullptr, &domainLength, &use);
    std::wstring name(nameLength, L'\0');
    std::wstring domain(domainLength, L'\0');
    if (nameLength == 0 || !LookupAccountSidW(nullptr, sid, name.data(), &nameLength, domain.data(),
                                              &domainLength, &use)) {
        return std::string();
    }
    name.resize(nameLength);
    domain.resize(domainLength);
    return Utf8(domain) + "\\" + Utf8(name);
}

// SYSTEM, or a token in which the Administrators group is enabled: an
// administrator's token that is not elevated holds it for denying only.
bool IsAdministrator(HANDLE token) {
    const std::vector<unsigned char> user = TokenInformation(token, TokenUser);
    if (!user.empty() && IsWellKnownSid(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid,
                                        WinLocalSystemSid)) {
        return true;
    }
    const std::vector<unsigned char> information = TokenInformation(token, TokenGroups);
    if (information.empty()) return false;
    const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(information.data());
    for (DWORD index = 0; index < groups->GroupCount; ++index) {
        const SID_AND_ATTRIBUTES& group = groups->Groups[index];
        if (IsWellKnownSid(group.Sid, WinBuiltinAdministratorsSid) &&
            (group.Attributes & SE_GROUP_ENABLED) &&
            !(group.Attributes & SE_GROUP_USE_FOR_DENY_ONLY)) {
            return true;
        }
    }
    return false;
}

// The token the client connected as: its thread's identity as the pipe passed
// it, else its process's.
UniqueHandle ClientToken(HANDLE pipe, HANDLE process) {
    UniqueHandle token;
    {
        const ClientImpersonation impersonation(pipe);
        HANDLE opened = nullptr;
        // Checked as the service: a client may allow no more than identification.
        if (impersonation.acting() &&
            OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &opened)) {
            token.reset(opened);
        }
    }
    HANDLE opened = nullptr;
    if (!token && process && OpenProcessToken(process, TOKEN_QUERY, &opened)) token.reset(opened);
    return token;
}

std::string ImageOf(HANDLE process) {
    if (!process) return std::string();
    std::wstring path(32768, L'\0');
    DWORD length = static_cast<DWORD>(path.size());
    if (!QueryFullProcessImageNameW(process, 0, path.data(), &length)) return std::string();
    path.resize(length);
    return Utf8(path);
}

// Read once, when the client has come.
ControlClient Identify(HANDLE pipe, uint64_t connection) {
    ControlClient client;
    client.connection = connection;
    ULONG processId = 0;
    if (GetNamedPipeClientProcessId(pipe, &processId)) client.processId = processId;
    const UniqueHandle process(
        processId ? OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId) : nullptr);
    if (const UniqueHandle token = ClientToken(pipe, process.get())) {
        client.user = AccountOf(token.get());
        client.administrator = IsAdministrator(token.get());
    }
    client.image = ImageOf(process.get());
    return client;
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

    // The server thread's own.
    char received[kPipeBuffer];
    DWORD readBytes = 0;  // what the last read gave
    DWORD parsed = 0;     // how much of it has been parsed
    bool reading = false;
    bool readDone = false;
    DWORD readError = ERROR_SUCCESS;
    std::string line;         // the line read so far
    bool discarding = false;  // the rest of a line too long to read

    // Under the lock.
    bool admitted = false;
    bool owed = false;    // a line was handed on and its reply has not been given
    bool ending = false;  // End: nothing more is read, and it closes once written
    // What waits for the owner to take.
    bool comingUntaken = true;
    std::optional<std::string> lineUntaken;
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

void ControlPipeServer::Admit(uint64_t connection) {
    {
        std::lock_guard lock(mutex_);
        const auto found = connections_.find(connection);
        if (found == connections_.end()) return;
        found->second->admitted = true;
    }
    thread_.Wake();
}

void ControlPipeServer::Reply(uint64_t connection, const std::string& line) {
    {
        std::lock_guard lock(mutex_);
        const auto found = connections_.find(connection);
        if (found == connections_.end()) return;
        found->second->owed = false;
        found->second->Queue(line);
    }
    thread_.Wake();
}

void ControlPipeServer::End(uint64_t connection, const std::string& line) {
    {
        std::lock_guard lock(mutex_);
        const auto found = connections_.find(connection);
        if (found == connections_.end() || found->second->closed) return;
        Connection& ended = *found->second;
        ended.lineUntaken.reset();
        ended.owed = false;
        if (!line.empty()) ended.Queue(line);
        ended.ending = true;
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
    connection->client = Identify(connection->pipe.get(), ++connectionNumber_);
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
        const size_t newline = rest.find('\n');
        const bool complete = newline != std::string_view::npos;
        const std::string_view piece = rest.substr(0, complete ? newline : rest.size());
        connection.parsed += static_cast<DWORD>(complete ? newline + 1 : rest.size());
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
            continue;
        }
        HandOn(connection, std::move(line));
        return true;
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
