// The service's events for applications: the named pipe \\.\pipe\qvignition,
// one JSON line per event, for up to kEventPipeMostClients clients at once;
// more are refused (every instance busy) until one leaves. It only tells:
// nothing a client writes is read. A client that stops reading never slows the
// service: once its buffer is full its lines are dropped and it is disconnected.
// Each client reads the texts for who it is (EventTexts): an administrator
// every hold, anyone else the count and their own.
#pragma once

#include <windows.h>

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tools/common/windows/unique_handle.h"
#include "tools/contract/service_events.h"
#include "tools/contract/service_names.h"
#include "tools/service/windows/pipe_instance.h"

namespace qvignition::service {

// SYSTEM and Administrators may do everything, other local users only read.
constexpr wchar_t kEventPipeSecurity[] = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GR;;;AU)";
// What a client may have outstanding: the pipe's own buffer, and as much again
// waiting in the service.
constexpr DWORD kClientBuffer = 4096;

class EventPipeServer {
  public:
    // `hello`: the first line for every client. `log` receives the server's
    // faults, the clients it disconnects, and the first time it is full.
    // `nobodyIsAdministrator`: every client reads as one that is none.
    EventPipeServer(std::string hello, std::function<void(const std::string&)> log,
                    bool nobodyIsAdministrator = false, std::wstring name = kEventPipeName);
    ~EventPipeServer();
    EventPipeServer(const EventPipeServer&) = delete;
    EventPipeServer& operator=(const EventPipeServer&) = delete;

    // Sends the event (ending in "\n"), if any, to every client connected now,
    // and makes the hello the first line for the clients that connect from now
    // on; both at once, so a client gets either the old hello and the line, or
    // the new hello alone. Each reads `texts` as its reader.
    void Publish(const EventTexts& texts);

  private:
    struct Client;
    void Run();
    void Accept();
    // `probe`: also an empty write to each idle client, which fails for one
    // that has left (a server that never reads learns of it no other way).
    void StartWrites(bool probe);
    void Disconnect(Client& client);
    // Returns how many clients are left.
    size_t RemoveEnded();
    // How many clients still have lines to be written.
    size_t WritesLeft();
    static void CALLBACK Written(DWORD error, DWORD bytes, OVERLAPPED* overlapped);

    const std::function<void(const std::string&)> log_;
    const bool nobodyIsAdministrator_;
    std::mutex mutex_;
    EventTexts texts_;  // the hellos
    std::list<std::unique_ptr<Client>> clients_;
    unsigned clientNumber_ = 0;
    PipeListener listener_;
    PipeServerThread thread_;
};

}  // namespace qvignition::service
