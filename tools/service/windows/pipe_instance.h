// What the service's pipe servers share: making the next instance of the
// pipe's name, claiming the name afresh whenever the server holds no instance,
// waiting on it for a client, saying once why the name cannot be served or
// that it is full; and the server's own thread.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <thread>

#include "tools/common/windows/unique_handle.h"

namespace qvignition::service {

// While the pipe cannot be made, how long until the next attempt.
constexpr DWORD kPipeRetryMilliseconds = 5000;

struct PipeShape {
    std::wstring name;
    std::string title;      // how the log calls it: "event pipe"
    std::wstring security;  // the SDDL of every instance
    DWORD direction = PIPE_ACCESS_OUTBOUND;
    DWORD mostInstances = 1;
    DWORD bufferSize = 4096;  // each way
};

// One instance at a time that waits for the next client. It is overlapped,
// byte mode and refuses remote clients.
class PipeListener {
  public:
    // `log` receives the faults, each once until it changes, and the moment the
    // name is served again after one.
    PipeListener(PipeShape shape, std::function<void(const std::string&)> log);
    ~PipeListener();
    PipeListener(const PipeListener&) = delete;
    PipeListener& operator=(const PipeListener&) = delete;

    bool listening() const { return static_cast<bool>(instance_); }
    // Set when a client has come to the listening instance.
    HANDLE connected() const { return connected_.get(); }

    // Makes the next instance and waits on it for a client; false on a fault.
    // `first`: the server holds no instance of the name, so it claims it afresh
    // and fails when another program holds it: the service never serves
    // beside another server.
    bool Listen(bool first);
    // Once connected() is set: the instance with its client, the caller's from
    // now on. Empty when the client left before it was taken: the instance
    // then waits for the next one (or, on a fault, is gone).
    tools::UniqueHandle Take();
    // Ends the wait and closes the listening instance.
    void Close();
    // Says, the first time only, that the server holds `most` of `whom`
    // ("clients") and refuses more: a full pipe is no fault.
    void ReportFull(unsigned most, const std::string& whom);

  private:
    // Starts the wait on the listening instance; the fault in words, or "".
    std::string WaitForClient();
    // Logs `fault` if it differs from the last one, or that all is well again.
    void Report(const std::string& fault, bool taken);

    const PipeShape shape_;
    const std::function<void(const std::string&)> log_;
    tools::UniqueHandle instance_;
    tools::UniqueHandle connected_;
    OVERLAPPED connect_{};
    std::string lastFault_;
    bool toldFull_ = false;
};

// The writes to one client, one in flight at a time: what waits goes out as
// one write once the last one has completed, and what a write leaves unwritten
// goes first next time. The server's lock guards it.
struct PipeWrites {
    // The completion routine finds its client through overlapped.hEvent, which
    // WriteFileEx leaves to the caller.
    OVERLAPPED overlapped{};
    std::string writing;  // the write in flight
    std::string waiting;  // what goes next
    bool inFlight = false;

    // Writes all that waits (a write of nothing probes whether the client is
    // still there), handing `client` to `done`; false when the write cannot
    // start, as when the client has gone away.
    bool Start(HANDLE pipe, void* client, LPOVERLAPPED_COMPLETION_ROUTINE done);
    // In the completion routine: false when the write failed.
    bool Completed(DWORD error, DWORD bytes);
};

// At a server's end, on its thread: lets the completion routines of the
// operations it cancelled run (they need an alertable wait) until `left` says
// none remains, for up to 5 s.
void AwaitCancelled(const std::function<size_t()>& left);

// A pipe server's own thread, and what it waits on besides the pipe: the stop,
// and a wake for work that other threads hand it. Stopped and joined when it
// goes out of scope, so it comes last among the server's members.
class PipeServerThread {
  public:
    PipeServerThread();
    ~PipeServerThread();
    PipeServerThread(const PipeServerThread&) = delete;
    PipeServerThread& operator=(const PipeServerThread&) = delete;

    // Runs `run` until stop() is set; ERROR_SUCCESS, or why it cannot start.
    DWORD Start(std::function<void()> run);
    HANDLE stop() const { return stop_.get(); }
    HANDLE wake() const { return wake_.get(); }
    void Wake() const { SetEvent(wake_.get()); }

  private:
    tools::UniqueHandle stop_;
    tools::UniqueHandle wake_;
    DWORD error_ = ERROR_SUCCESS;
    std::thread thread_;
};

}  // namespace qvignition::service
