/*
 * Opens a named pipe of the service, checks which process serves it, and then exchanges
 * newline-ended lines over it with overlapped I/O. ConnectToService turns the service's status
 * into the process id to expect and the outcome into a message; Connect opens the pipe and
 * compares that id, or without one has CheckConsoleRun judge the server. A client object exists
 * only after this check has passed, so its reads and writes need no check of their own. Reads and
 * writes of one client share a single event, so they must run one after the other, while bytes
 * past a line's end wait in pending_.
 */
#include "tools/cli/windows/service_pipe_client.h"

#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "tools/cli/windows/service_console.h"
#include "tools/common/windows/checked_file.h"
#include "tools/common/windows/windows_text.h"
#include "tools/contract/service_names.h"
#include "tools/contract/windows/service_trust.h"

namespace qvignition::cli {

using service::kServiceNameNarrow;

// A const at namespace scope is private to its source file by default; the extern declaration in
// the header, included above, is what lets other files link to these two.
const ServicePipe kEventPipe{
    service::kEventPipeName, service::kEventPipeNameNarrow,  "event pipe",
    PipeAccess::Read,        service::kEventPipeMostClients, "read the service's events"};
const ServicePipe kControlPipe{
    service::kControlPipeName, service::kControlPipeNameNarrow,  "control pipe",
    PipeAccess::ReadWrite,     service::kControlPipeMostClients, "hold the service's action"};

namespace {
using Clock = std::chrono::steady_clock;

// How long a connection waits for a free instance: a moment, while the service
// makes its next instance after another client took one. Still none then, every
// instance is taken.
constexpr std::chrono::milliseconds kBusyWait{1000};

// Rounds up, so 0.4 ms left still counts as 1 and a caller does not give up early. A moment
// already past gives 0: a negative count cast to DWORD would become a huge wait, and -1 would be
// INFINITE.
DWORD MillisecondsLeft(Clock::time_point end) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
    return static_cast<DWORD>(std::max<long long>(left.count(), 0));
}

// The token information `kind` of the process `process`; empty when it cannot be had.
std::vector<BYTE> TokenInformation(HANDLE process, TOKEN_INFORMATION_CLASS kind) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
    const tools::UniqueHandle token(raw);
    DWORD size = 0;
    // This first call has no buffer and is expected to fail; it only tells the size needed. A size
    // still 0 after it means that there is nothing to fetch.
    GetTokenInformation(token.get(), kind, nullptr, 0, &size);
    std::vector<BYTE> information(size);
    if (size == 0 || !GetTokenInformation(token.get(), kind, information.data(), size, &size)) {
        return {};
    }
    return information;
}

// The result is put in the middle of a refusal ("it runs as ..."), so a SID that cannot be
// converted gives words that fit there instead of an error.
std::string SidText(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return "an account that cannot be named";
    const tools::UniqueLocal<wchar_t> owned(text);
    return tools::Utf8(text);
}

// The user the process runs as, and its integrity level (the label's last
// subauthority, such as 0x2000 for medium).
struct RunsAs {
    // Each buffer holds a structure whose Sid points into that same buffer. Moving the vector
    // keeps its storage and so the pointer; a copy would still point into the original.
    std::vector<BYTE> user;
    std::vector<BYTE> label;
    PSID UserSid() const { return reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid; }
    DWORD Level() const {
        const PSID sid = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(label.data())->Label.Sid;
        // The label S-1-16-8192 has one subauthority, so index 0 is read and gives 8192, which is
        // 0x2000.
        return *GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1);
    }
};

std::optional<RunsAs> RunsAsOf(HANDLE process) {
    RunsAs runsAs{TokenInformation(process, TokenUser),
                  TokenInformation(process, TokenIntegrityLevel)};
    // Both or nothing: UserSid and Level read their buffers without a check, so an empty one must
    // never get out of here.
    if (runsAs.user.empty() || runsAs.label.empty()) return std::nullopt;
    return runsAs;
}

std::string LevelText(DWORD level) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(level));
    return text;
}
}  // namespace

ConsoleRun CheckConsoleRun(DWORD process, std::wstring& program, std::string& why) {
    const tools::UniqueHandle server(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process));
    if (!server) return ConsoleRun::OtherProgram;
    std::vector<wchar_t> path(32768);
    // Goes in as the buffer's size in characters and comes back as the path's length without its
    // terminating null, which is why the assign below takes it as the count.
    DWORD length = static_cast<DWORD>(path.size());
    if (!QueryFullProcessImageNameW(server.get(), 0, path.data(), &length)) {
        return ConsoleRun::OtherProgram;
    }
    program.assign(path.data(), length);
    // For C:\desk\qvignition-service.exe the last backslash is at 7, so the name starts at 8.
    // Without a backslash, npos + 1 wraps to 0 and the whole text is the name.
    const std::wstring name = program.substr(program.rfind(L'\\') + 1);
    if (CompareStringOrdinal(name.c_str(), -1, service::kServiceExecutable, -1, TRUE) !=
        CSTR_EQUAL) {
        return ConsoleRun::OtherProgram;
    }
    const std::optional<RunsAs> theirs = RunsAsOf(server.get());
    const std::optional<RunsAs> ours = RunsAsOf(GetCurrentProcess());
    if (!theirs || !ours) {
        why = "who it runs as cannot be told: " + tools::WindowsErrorText(GetLastError());
        return ConsoleRun::Refused;
    }
    if (!EqualSid(theirs->UserSid(), ours->UserSid())) {
        why = "it runs as " + SidText(theirs->UserSid()) + ", not as this program's user " +
              SidText(ours->UserSid());
        return ConsoleRun::Refused;
    }
    // The levels must be equal, not merely high enough: a server at 0x3000 is refused by a client
    // at 0x2000, and the other way round.
    if (theirs->Level() != ours->Level()) {
        why = "it runs at the integrity level " + LevelText(theirs->Level()) +
              ", not at this program's " + LevelText(ours->Level());
        return ConsoleRun::Refused;
    }
    // Whoever may change its folder may have put another program or library there.
    service::ServiceTrust trust(tools::ParentOf(program));
    if (const std::optional<tools::Refusal> refusal = trust.CheckFolder()) {
        why = refusal->object + ": " + refusal->why;
        return ConsoleRun::Refused;
    }
    return ConsoleRun::Trusted;
}

std::optional<ServicePipeClient> ServicePipeClient::Connect(const std::wstring& name,
                                                            PipeAccess access,
                                                            std::optional<DWORD> service,
                                                            ConnectFailure& failure) {
    using Reason = ConnectFailure::Reason;
    // Starts from a fresh ConnectFailure, so nothing from an earlier attempt stays in it. Whatever
    // else a failure carries must therefore be set after this call, as the Refused case below
    // does.
    const auto fail = [&failure](Reason reason, DWORD error, DWORD server = 0) {
        failure = ConnectFailure{};
        failure.reason = reason;
        failure.error = error;
        failure.server = server;
    };
    // Fixed once before the loop, so all retries together share the one wait.
    const auto end = Clock::now() + kBusyWait;
    const DWORD rights = access == PipeAccess::Read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    tools::UniqueHandle pipe;
    for (;;) {
        // Identification only: the server may learn who the client is, never act as them.
        pipe.reset(CreateFileW(
            name.c_str(), rights, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        if (pipe) break;
        const DWORD error = GetLastError();
        if (error != ERROR_PIPE_BUSY) {
            fail(error == ERROR_FILE_NOT_FOUND ? Reason::NotServed : Reason::Failed, error);
            return std::nullopt;
        }
        const DWORD left = MillisecondsLeft(end);
        // WaitNamedPipeW takes 0 as the pipe's own default wait, so no time left is caught before
        // the call. A wait that succeeds reserves nothing, as another client may be quicker, so
        // the loop opens again. It also does so when the wait fails for a reason other than the
        // timeout, and CreateFileW then reports the error, such as a pipe that has gone.
        if (left == 0 ||
            (!WaitNamedPipeW(name.c_str(), left) && GetLastError() == ERROR_SEM_TIMEOUT)) {
            fail(Reason::Busy, error);
            return std::nullopt;
        }
    }
    ULONG server = 0;
    if (!GetNamedPipeServerProcessId(pipe.get(), &server)) {
        fail(Reason::ServerUnknown, GetLastError());
        return std::nullopt;
    }
    PipeServer trusted;
    trusted.process = server;
    // With a process id to expect, the comparison alone decides; consoleRun stays false and
    // program empty.
    if (service && server != *service) {
        fail(Reason::OtherServer, ERROR_SUCCESS, server);
        return std::nullopt;
    }
    if (!service) {
        std::string why;
        switch (CheckConsoleRun(server, trusted.program, why)) {
            case ConsoleRun::Trusted:
                trusted.consoleRun = true;
                break;
            case ConsoleRun::OtherProgram:
                fail(Reason::OtherServer, ERROR_SUCCESS, server);
                return std::nullopt;
            case ConsoleRun::Refused:
                fail(Reason::OtherServer, ERROR_SUCCESS, server);
                failure.program = trusted.program;
                failure.notTrusted = why;
                return std::nullopt;
        }
    }
    // Manual reset, so the event stays signalled after the wait in ReadLine and
    // GetOverlappedResult can still see it. ReadFile and WriteFile reset it when they start.
    tools::UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) {
        fail(Reason::Failed, GetLastError());
        return std::nullopt;
    }
    return ServicePipeClient(std::move(pipe), std::move(event), std::move(trusted));
}

ServicePipeClient::Read ServicePipeClient::ReadLine(
    std::string& line, std::optional<std::chrono::milliseconds> timeout, DWORD& error,
    HANDLE wakeUp) {
    // Without a timeout this moment goes unused, as the wait below is then INFINITE. With one, it
    // covers the whole line, however many reads that takes.
    const auto end = Clock::now() + timeout.value_or(std::chrono::milliseconds::zero());
    for (;;) {
        // Buffered lines go out before the pipe is read. If one read brought "a\nb\nc", this call
        // gives "a", the next gives "b" without touching the pipe or `error`, and "c" waits for
        // its end.
        const size_t lineEnd = pending_.find('\n');
        if (lineEnd != std::string::npos) {
            line = pending_.substr(0, lineEnd);
            pending_.erase(0, lineEnd + 1);
            return Read::Line;
        }
        if (pending_.size() > kLongestServiceLine) return Read::TooLong;
        // Never more than the longest line and its end.
        char chunk[4096];
        // The check above leaves at most 65536 bytes pending, so this is at least 1. With 65000
        // pending it is 537, room for the longest line and its end; 65537 bytes without an end are
        // TooLong on the next turn.
        const DWORD wanted =
            static_cast<DWORD>(std::min(sizeof chunk, kLongestServiceLine + 1 - pending_.size()));
        OVERLAPPED overlapped{};
        overlapped.hEvent = done_.get();
        DWORD got = 0;
        bool done = ReadFile(pipe_.get(), chunk, wanted, &got, &overlapped);
        error = done ? ERROR_SUCCESS : GetLastError();
        bool woken = false;
        if (error == ERROR_IO_PENDING) {
            // When both are signalled the lower index wins, so a finished read comes before the
            // wake-up. `wakeUp` is looked at only while a read is pending: data already there is
            // taken first.
            const HANDLE waited[] = {done_.get(), wakeUp};
            const DWORD wait = timeout ? MillisecondsLeft(end) : INFINITE;
            const DWORD which = WaitForMultipleObjects(wakeUp ? 2 : 1, waited, FALSE, wait);
            if (which != WAIT_OBJECT_0) {
                woken = which == WAIT_OBJECT_0 + 1;
                // The cancel can come too late, with the read already finished. Its bytes are then
                // appended below like any others: a wake-up returns with them kept, and after a
                // timeout the loop looks for a whole line once more, then reads with 0 ms left.
                CancelIoEx(pipe_.get(), &overlapped);
            }
            // Waits for the read to be finished or cancelled: `chunk` is in use until then.
            done = GetOverlappedResult(pipe_.get(), &overlapped, &got, TRUE);
            error = done ? ERROR_SUCCESS : GetLastError();
        }
        // A message longer than the chunk comes in several reads.
        if (done || error == ERROR_MORE_DATA) {
            pending_.append(chunk, got);
            if (woken) return Read::Woken;
            continue;
        }
        if (error == ERROR_OPERATION_ABORTED) return woken ? Read::Woken : Read::TimedOut;
        if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) return Read::Closed;
        return Read::Failed;
    }
}

bool ServicePipeClient::WriteLine(const std::string& line, DWORD& error) {
    // Line and end go out in one write. The buffer must outlive the write, which holds because the
    // function waits for the result before it returns.
    const std::string bytes = line + "\n";
    OVERLAPPED overlapped{};
    overlapped.hEvent = done_.get();
    DWORD written = 0;
    bool done = WriteFile(pipe_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                          &overlapped);
    if (!done && GetLastError() == ERROR_IO_PENDING) {
        done = GetOverlappedResult(pipe_.get(), &overlapped, &written, TRUE);
    }
    error = done ? ERROR_SUCCESS : GetLastError();
    if (done && written != bytes.size()) error = ERROR_WRITE_FAULT;
    return error == ERROR_SUCCESS;
}

std::optional<ServicePipeClient> ConnectToService(const ServicePipe& pipe,
                                                  const std::optional<ServiceStatus>& status,
                                                  std::string& why,
                                                  ConnectFailure::Reason* reason) {
    // The pipes are served from before the service reports running until it
    // has stopped: its process is the one to trust whenever the manager names one.
    const bool running = status && status->processId != 0 && status->state != SERVICE_STOPPED;
    // On success neither `why` nor `reason` is touched, so a caller may read them only when it
    // gets no client.
    ConnectFailure failure;
    std::optional<ServicePipeClient> client = ServicePipeClient::Connect(
        pipe.name, pipe.access, running ? std::optional<DWORD>(status->processId) : std::nullopt,
        failure);
    if (client) return client;
    if (reason) *reason = failure.reason;
    const std::string service = "the service " + std::string(kServiceNameNarrow);
    // Built ahead because several cases use it: while the service does not run, that is the more
    // useful explanation for a pipe that is missing or busy.
    const std::string notRunning =
        status ? service + " is not running (" + StateName(status->state) + ")"
               : service + " is not installed";
    const std::string title = pipe.title;
    const std::string name = pipe.narrowName;
    switch (failure.reason) {
        case ConnectFailure::Reason::NotServed:
            why = running ? service + " runs, but its " + title + " is not there" : notRunning;
            break;
        case ConnectFailure::Reason::Busy:
            why = running ? "the " + title + " " + name + " is busy: the service serves " +
                                std::to_string(pipe.mostClients) +
                                " clients, its most; try again when one has ended"
                          : notRunning;
            break;
        case ConnectFailure::Reason::OtherServer:
            why = "refused: " + name + " is served by process " + std::to_string(failure.server) +
                  (running ? ", not by " + service + " (process " +
                                 std::to_string(status->processId) + ")"
                           : ", but " + notRunning);
            // Set only for a server with the right program name that failed a later check, which
            // Connect makes only when it was given no process id.
            if (!failure.notTrusted.empty()) {
                why += "; it runs " + ConsoleText(failure.program) +
                       ", which is not trusted as a console run: " + failure.notTrusted;
            }
            break;
        case ConnectFailure::Reason::ServerUnknown:
            why = "refused: who serves " + name +
                  " cannot be told: " + tools::WindowsErrorText(failure.error);
            break;
        case ConnectFailure::Reason::Failed:
            why = Describe(ServiceFailure{pipe.step, failure.error});
            break;
    }
    return std::nullopt;
}

// Meant for a server with consoleRun set; for the installed service Connect leaves `program`
// empty, so there would be no path to show.
std::string ConsoleRunText(const PipeServer& server) {
    return "console run, process " + std::to_string(server.process) + " (" +
           ConsoleText(server.program) + ")";
}

}  // namespace qvignition::cli
