// The service's events for applications on Linux: a Unix stream socket (made
// by ListenInTrustedFolder), one JSON line per event, for up to
// kEventPipeMostClients clients at once; one more is closed as it comes, until
// one leaves. Nothing a client writes is read. A client that stops reading
// never slows the service: once its socket's buffer is full and
// kEventClientBacklog more waits for it, it is disconnected. Each client reads
// the texts for who it is (EventTexts): an administrator every hold, anyone
// else the count and their own.
#pragma once

#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "tools/common/linux/unique_fd.h"
#include "tools/contract/service_events.h"
#include "tools/contract/service_names.h"

namespace qvignition::service {

// What may wait in the service for one client beyond its socket's own buffer.
constexpr size_t kEventClientBacklog = 4096;

class EventSocketServer {
  public:
    // `hello`: the first line for every client. `administrators`: the group
    // whose members read as administrators (root always does). `log` receives
    // the clients it disconnects and the first time it is full.
    EventSocketServer(tools::UniqueFd listener, std::string hello, std::string administrators,
                      std::function<void(const std::string&)> log);
    // Sends what it can of what waits, then closes every client.
    ~EventSocketServer();
    EventSocketServer(const EventSocketServer&) = delete;
    EventSocketServer& operator=(const EventSocketServer&) = delete;

    // Sends the event (ending in "\n"), if any, to every client connected now,
    // and makes the hello the first line for the clients that connect from now
    // on; both at once. A client found gone meanwhile is forgotten before this
    // returns, so its place is free.
    void Publish(const EventTexts& texts);

  private:
    struct Client {
        tools::UniqueFd fd;
        EventReader reader;
        std::string waiting;  // what its socket did not take yet
        unsigned number = 0;
    };
    enum class Flushed { Open, Gone, Overflowed };
    Flushed Flush(Client& client);
    // Forgets the clients that `flushed` says are done, telling `dropped` of overflows.
    void Forget(Client& client, Flushed flushed, std::vector<std::string>& dropped);
    void Run();
    void Accept(std::vector<std::string>& said);
    void Wake();

    const tools::UniqueFd listener_;
    const tools::UniqueFd wake_;
    const std::string administrators_;
    const std::function<void(const std::string&)> log_;
    std::mutex mutex_;
    EventTexts texts_;
    std::list<Client> clients_;
    unsigned clientNumber_ = 0;
    bool toldFull_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace qvignition::service
