// The service's control pipe \\.\pipe\qvignition-control: request lines in,
// reply lines out, for up to kControlPipeMostClients connections at once; one
// more is answered that the pipe is full and closed. The server reads lines and
// hands them on; the replies come from its owner, except for a line too long
// to read, which the server refuses itself. A client that does not read its
// replies never slows the service: past kControlBacklog waiting for it, it is
// disconnected.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tools/common/windows/unique_handle.h"
#include "tools/contract/service_names.h"
#include "tools/service/windows/pipe_instance.h"

namespace qvignition::service {

// What may wait in the service for one client that does not read its replies.
constexpr size_t kControlBacklog = 64 * 1024;

// Who is at the other end of a control connection, as the pipe's client tells.
// Its holds are its process's: they end when that process ends.
struct ControlClient {
    uint64_t connection = 0;  // unique per connection for the service's run, from 1
    std::string user;         // "DOMAIN\\name" of the client's user; "" when it cannot be told
    DWORD processId = 0;      // GetNamedPipeClientProcessId
    std::string image;        // the client process's image (full path, UTF-8); "" when unknown
};

struct ControlMessage {
    // ProcessEnded: the client's process ended while the connection stays
    // open (another process holds its handle); told once, after its requests.
    enum class Kind { Request, Closed, ProcessEnded };
    Kind kind = Kind::Request;
    ControlClient client;
    std::string line;  // Request: one request line without its "\n" (and without a "\r" before it)
};

// SDDL of the pipe: SYSTEM and Administrators always; other local users only
// when `usersMayConnect`, and then only to read and write lines (never to make
// an instance of the name); logons from the network never.
std::wstring ControlPipeSecurity(bool usersMayConnect);

class ControlPipeServer {
  public:
    // `deliver` is called on the server's own thread, for each request line and
    // once when a connection has closed (after its last request), in order per
    // connection; it must not block. `log` receives the server's faults (lines
    // that begin with "fault: "), the clients it disconnects, and the first
    // time it is full.
    ControlPipeServer(bool usersMayConnect, std::function<void(ControlMessage)> deliver,
                      std::function<void(const std::string&)> log,
                      std::wstring name = kControlPipeName);
    // Closes every connection, delivering Closed for each still open; no
    // deliver after it returns.
    ~ControlPipeServer();
    ControlPipeServer(const ControlPipeServer&) = delete;
    ControlPipeServer& operator=(const ControlPipeServer&) = delete;

    // Sends `line` (ending in "\n") to the connection, from any thread; ignored
    // once it has closed. The replies to a connection's lines are expected in
    // the order of its lines: the server's own refusals go out in their place
    // among them.
    void Reply(uint64_t connection, const std::string& line);
    // Sends `line` (ending in "\n") unasked, behind the replies owed; ignored
    // once the connection has closed.
    void Send(uint64_t connection, const std::string& line);

  private:
    struct Connection;
    // `line` to the connection: a reply in its place, or unasked behind them.
    void Queue(uint64_t connection, const std::string& line, bool reply);
    void Run();
    void Accept();
    // The lines that `data` completes, delivered or refused.
    void Received(Connection& connection, const char* data, size_t size);
    void Deliver(Connection& connection, std::string line);
    // Answers a line longer than any request, which is not handed on.
    void RefuseLongLine(Connection& connection);
    // Delivers what was read, starts the next reads and writes, and closes
    // what has ended.
    void Serve();
    void StartRead(Connection& connection);
    // False when the client has gone.
    bool StartWrite(Connection& connection);
    // Disconnects the connection and delivers Closed, once.
    void Close(Connection& connection);
    // Forgets the connections closed with no operation left in flight;
    // returns how many instances are left.
    size_t RemoveClosed();
    static void CALLBACK Read(DWORD error, DWORD bytes, OVERLAPPED* overlapped);
    // On a thread of the pool: the client's process ended.
    static void CALLBACK ProcessGone(void* context, BOOLEAN timedOut);
    static void CALLBACK Written(DWORD error, DWORD bytes, OVERLAPPED* overlapped);

    const std::function<void(ControlMessage)> deliver_;
    const std::function<void(const std::string&)> log_;
    const std::string longLineReply_;
    std::mutex mutex_;
    // By connection number. The lock guards the map and what Reply touches;
    // the rest is the server thread's own.
    std::map<uint64_t, std::unique_ptr<Connection>> connections_;
    // The one client beyond the most, while its refusal is written.
    std::unique_ptr<Connection> refused_;
    uint64_t connectionNumber_ = 0;
    PipeListener listener_;
    PipeServerThread thread_;
};

}  // namespace qvignition::service
