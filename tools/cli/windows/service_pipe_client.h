// The service's pipes as a client uses them: the event pipe, read one JSON
// line at a time, and the control pipe, one request line written and one reply
// line read. Whoever serves a pipe is checked before a line is trusted or
// written: any program may create the name while the service is away. The
// server may identify the client, never act as it.
#pragma once

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>

#include "tools/cli/windows/service_control.h"
#include "tools/common/windows/unique_handle.h"

namespace qvignition::cli {

// The longest line a client takes, without its end: the service's lines are far
// shorter, and a server that sends more is refused rather than buffered.
constexpr size_t kLongestServiceLine = 64 * 1024;

enum class PipeAccess { Read, ReadWrite };

// One of the service's pipes, as its clients name it.
struct ServicePipe {
    const wchar_t* name;
    const char* narrowName;
    const char* title;  // "event pipe"
    PipeAccess access;
    unsigned mostClients;
    const char* step;  // what opening it is for, in a failure's line
};
extern const ServicePipe kEventPipe;
extern const ServicePipe kControlPipe;

// Who serves a pipe that a client trusts.
struct PipeServer {
    DWORD process = 0;
    // While the installed service does not run: a console run of this user's
    // own (qvignition-service.exe --console), and the program it runs.
    bool consoleRun = false;
    std::wstring program;
};

// Why Connect gave no client.
struct ConnectFailure {
    enum class Reason {
        NotServed,      // nothing serves the pipe
        Busy,           // every instance is taken, also after a short wait
        OtherServer,    // the process `server` serves it, not the service
        ServerUnknown,  // who serves it cannot be told: `error`
        Failed,         // the pipe cannot be opened: `error`
    };
    Reason reason = Reason::Failed;
    DWORD error = ERROR_SUCCESS;
    DWORD server = 0;
    // An OtherServer that runs `program`, qvignition-service.exe, but is no
    // console run to trust: why not.
    std::wstring program;
    std::string notTrusted;
};

enum class ConsoleRun { Trusted, OtherProgram, Refused };
// Whether the process `process` is a console run that this program may trust:
// it runs as this program's user at its integrity level, and its program (set
// in `program`) is qvignition-service.exe in a folder that passes the
// service's own check of its folder (service_trust.h). OtherProgram when it
// runs another program or its program cannot be told; Refused with `why`.
ConsoleRun CheckConsoleRun(DWORD process, std::wstring& program, std::string& why);

class ServicePipeClient {
  public:
    // Connects to the pipe `name`, waiting a moment while every instance is
    // busy, and keeps the connection only when the process `service` serves
    // it; with no `service` (it does not run) only when a trusted console run
    // serves it (CheckConsoleRun).
    static std::optional<ServicePipeClient> Connect(const std::wstring& name, PipeAccess access,
                                                    std::optional<DWORD> service,
                                                    ConnectFailure& failure);

    const PipeServer& server() const { return server_; }

    enum class Read { Line, Closed, TimedOut, TooLong, Woken, Failed };
    // The next line without its end. Closed once the service has closed the
    // pipe; TooLong for a line of more than kLongestServiceLine bytes, of which
    // no more than that is read; Woken when `wakeUp` (an event or a process)
    // is signalled first: bytes read by then are kept for the next call.
    Read ReadLine(std::string& line, std::optional<std::chrono::milliseconds> timeout, DWORD& error,
                  HANDLE wakeUp = nullptr);
    // Writes `line` and its end; false with the Windows error when it cannot
    // be written whole, as once the service has closed the pipe. The service
    // reads every connection all the time, so a line waits in the pipe no
    // longer than a moment.
    bool WriteLine(const std::string& line, DWORD& error);

  private:
    ServicePipeClient(tools::UniqueHandle pipe, tools::UniqueHandle event, PipeServer server)
        : pipe_(std::move(pipe)), done_(std::move(event)), server_(std::move(server)) {}

    tools::UniqueHandle pipe_;
    tools::UniqueHandle done_;  // the event of the read or write under way
    std::string pending_;       // bytes read after the last whole line
    PipeServer server_;
};

// Connects to `pipe` of the service in `status` (none: it is not installed),
// or of a console run while the service does not run; or says in `why` why
// not: it does not run, every instance is taken, another program serves the
// pipe. `reason`, when given, is set to why not.
std::optional<ServicePipeClient> ConnectToService(const ServicePipe& pipe,
                                                  const std::optional<ServiceStatus>& status,
                                                  std::string& why,
                                                  ConnectFailure::Reason* reason = nullptr);

// "console run, process 1234 (C:\desk\qvignition-service.exe)".
std::string ConsoleRunText(const PipeServer& server);

}  // namespace qvignition::cli
