// The service's control pipe \\.\pipe\qvignition-control: request lines in,
// reply lines out, for up to kControlPipeMostClients connections at once; one
// more is answered that the pipe is full and closed. The server reads lines and
// hands them on; its owner takes them on its own thread and replies, except to
// a line too long to read, which the server refuses itself.
//
// Bounded by construction: nothing is read from a connection before its owner
// has admitted it, and once a line is handed on nothing more is read from that
// connection until its reply has been given, so a client that writes faster
// than it is answered waits in its own write. What waits for the owner is, per
// connection, its coming, one line and its end, and a connection counts
// against the most until its owner has taken its end. A client that does not
// read its replies never slows the service: past kControlBacklog waiting for
// it, it is disconnected.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
    // SYSTEM, or a user whose token holds the Administrators group enabled
    // (an administrator not elevated is not one).
    bool administrator = false;
};

struct ControlMessage {
    // ProcessEnded: the client's process ended while the connection stays
    // open (another process holds its handle); told once, after its requests.
    enum class Kind { Connected, Request, Closed, ProcessEnded };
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
    // `log` receives the server's faults (lines that begin with "fault: "), the
    // clients it disconnects, and the first time it is full.
    ControlPipeServer(bool usersMayConnect, std::function<void(const std::string&)> log,
                      std::wstring name = kControlPipeName);
    // Closes every connection; what was not taken is dropped.
    ~ControlPipeServer();
    ControlPipeServer(const ControlPipeServer&) = delete;
    ControlPipeServer& operator=(const ControlPipeServer&) = delete;

    // Set when there is something to take; null when it cannot be made (the
    // pipe is not served then).
    HANDLE ready() const { return ready_.get(); }
    // What has come, from any one thread: per connection in order its coming
    // (Connected), the line it sent (Request), the end of its process while it
    // stays open (ProcessEnded) and its end (Closed).
    std::vector<ControlMessage> Take();

    // From any thread, each ignored once the connection has closed:
    // Lets the connection's lines be read (none are before).
    void Admit(uint64_t connection);
    // Sends `line` (ending in "\n") as the reply to the line handed on, and
    // reads the next; a reply with none owed is sent as it is.
    void Reply(uint64_t connection, const std::string& line);
    // Sends `line` (ending in "\n") unasked, behind what was sent before.
    void Send(uint64_t connection, const std::string& line);
    // Sends `line` (if not empty, ending in "\n") in place of a reply owed,
    // reads nothing more, and closes the connection once the client can read
    // all that was sent; its end is handed on as any other.
    void End(uint64_t connection, const std::string& line);

  private:
    struct Connection;
    // Makes `change` to the connection under the lock, then wakes the server.
    void Change(uint64_t connection, const std::function<void(Connection&)>& change);
    void Run();
    void Accept();
    // Reads the lines of what came, up to the first line handed on; true then.
    bool Parse(Connection& connection);
    void HandOn(Connection& connection, std::string line);
    // Answers a line longer than any request, which is not handed on.
    void RefuseLongLine(Connection& connection);
    // Parses what was read, starts the next reads and writes, and closes what
    // has ended.
    void Serve();
    void StartRead(Connection& connection);
    // False when the client has gone.
    bool StartWrite(Connection& connection);
    // Whether everything sent to the connection has gone into the pipe.
    bool AllWritten(Connection& connection);
    // Ends the connection and hands on its end, once: disconnected (what the
    // client has not read is lost), or its handle closed so that the client
    // still reads what was written.
    void Close(Connection& connection, bool disconnect);
    // Forgets the connections closed with no operation left in flight whose end
    // was taken (at the server's end, also those not taken); returns how many
    // instances are left.
    size_t RemoveClosed(bool ending);
    static void CALLBACK Read(DWORD error, DWORD bytes, OVERLAPPED* overlapped);
    // On a thread of the pool: the client's process ended.
    static void CALLBACK ProcessGone(void* context, BOOLEAN timedOut);
    static void CALLBACK Written(DWORD error, DWORD bytes, OVERLAPPED* overlapped);

    const std::function<void(const std::string&)> log_;
    const std::string longLineReply_;
    const tools::UniqueHandle ready_;
    std::mutex mutex_;
    // By connection number. The lock guards the map and what the owner's calls
    // touch; the rest is the server thread's own.
    std::map<uint64_t, std::unique_ptr<Connection>> connections_;
    // The one client beyond the most, while its refusal is written.
    std::unique_ptr<Connection> refused_;
    uint64_t connectionNumber_ = 0;
    PipeListener listener_;
    PipeServerThread thread_;
};

}  // namespace qvignition::service
