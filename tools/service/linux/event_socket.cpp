/*
 * Serves event lines to the clients of a listening Unix socket from one thread, which polls the
 * listener, an eventfd and each client. Publish sends from its caller's thread, and what a socket
 * does not take stays in the client's `waiting` until the poll finds room. Both threads share the
 * clients and texts under mutex_. Log lines are gathered under that lock and written after it is
 * released, so a slow log does not hold up the other thread.
 */
#include "tools/service/linux/event_socket.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "tools/service/linux/unix_socket.h"

namespace qvignition::service {

EventSocketServer::EventSocketServer(tools::UniqueFd listener, std::string hello,
                                     std::string administrators,
                                     std::function<void(const std::string&)> log)
    : listener_(std::move(listener)),
      wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      administrators_(std::move(administrators)),
      log_(std::move(log)) {
    texts_.hello = std::move(hello);
    // Started last, since Run uses the other members, the hello among them, at once.
    thread_ = std::thread([this] { Run(); });
}

EventSocketServer::~EventSocketServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // The poll has no timeout: without this wake the join could wait forever.
    Wake();
    thread_.join();
}

// The eventfd keeps its count until read, so a wake sent before the poll begins is not lost. A
// failed write for a full count leaves it readable all the same.
void EventSocketServer::Wake() {
    const uint64_t one = 1;
    (void)!write(wake_.Get(), &one, sizeof one);
}

// The backlog is judged only once the socket takes no more: with 4096 bytes left the client stays
// Open, with 4097 it is Overflowed.
EventSocketServer::Flushed EventSocketServer::Flush(Client& client) {
    while (!client.waiting.empty()) {
        const ssize_t sent = send(client.fd.Get(), client.waiting.data(), client.waiting.size(),
                                  MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            client.waiting.erase(0, static_cast<size_t>(sent));
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            break;
        } else if (errno != EINTR) {
            return Flushed::Gone;
        }
    }
    return client.waiting.size() > kEventClientBacklog ? Flushed::Overflowed : Flushed::Open;
}

// Closes the descriptor but leaves the entry in clients_, so callers can forget a client while
// looping over the list; their remove_if then drops entries without one.
void EventSocketServer::Forget(Client& client, Flushed flushed, std::vector<std::string>& said) {
    if (flushed == Flushed::Overflowed) {
        said.push_back("event client " + std::to_string(client.number) +
                       " stopped reading: its lines are dropped and it is disconnected");
    }
    if (flushed != Flushed::Open) client.fd.Reset();
}

void EventSocketServer::Publish(const EventTexts& texts) {
    std::vector<std::string> said;
    {
        std::lock_guard lock(mutex_);
        texts_ = texts;
        for (auto& client : clients_) {
            const auto text = texts.For(client.reader);
            if (text.event) client.waiting += *text.event;
            Forget(client, Flush(client), said);
        }
        clients_.remove_if([](const Client& client) { return !client.fd; });
    }
    for (const auto& line : said) log_(line);
    // Run may be polling with a list made before these lines waited; waking it makes it watch
    // those clients for room to write.
    Wake();
}

// Called with mutex_ held, and it accepts until accept4 fails. The listener must therefore be
// non-blocking, or the last accept4 would wait with the lock taken.
void EventSocketServer::Accept(std::vector<std::string>& said) {
    for (;;) {
        tools::UniqueFd fd(
            accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd) return;
        // A client counts until it is found gone.
        if (clients_.size() >= kEventPipeMostClients) {
            if (!toldFull_) {
                said.push_back("the event socket serves " + std::to_string(kEventPipeMostClients) +
                               " clients, its most: more are refused until one leaves");
            }
            toldFull_ = true;
            continue;
        }
        toldFull_ = false;
        // Told once, as it comes: it reads as the user it is.
        std::string why;
        const auto peer = PeerOf(fd.Get(), administrators_, why);
        Client client;
        client.fd = std::move(fd);
        client.reader = peer ? EventReader{peer->administrator, peer->user} : EventReader{};
        client.number = ++clientNumber_;
        client.waiting = texts_.For(client.reader).hello;
        const auto flushed = Flush(client);
        Forget(client, flushed, said);
        if (client.fd) clients_.push_back(std::move(client));
    }
}

void EventSocketServer::Run() {
    for (;;) {
        std::vector<pollfd> watched{{listener_.Get(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}};
        std::vector<unsigned> numbers;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            // Only hang-ups and room to write are watched: nothing is read.
            for (const auto& client : clients_) {
                watched.push_back(
                    {client.fd.Get(), static_cast<short>(client.waiting.empty() ? 0 : POLLOUT), 0});
                numbers.push_back(client.number);
            }
        }
        if (poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) break;
        uint64_t wakes = 0;
        (void)!read(wake_.Get(), &wakes, sizeof wakes);
        std::vector<std::string> said;
        {
            std::lock_guard lock(mutex_);
            for (size_t i = 0; i < numbers.size(); ++i) {
                const short seen = watched[i + 2].revents;
                if (seen == 0) continue;
                // The lock was free during the poll, so Publish may have removed the client. It is
                // looked up by number because a descriptor's value can be used again for another
                // client.
                const auto client =
                    std::find_if(clients_.begin(), clients_.end(),
                                 [&](const Client& c) { return c.number == numbers[i]; });
                if (client == clients_.end()) continue;
                Forget(*client, seen & (POLLHUP | POLLERR) ? Flushed::Gone : Flush(*client), said);
            }
            clients_.remove_if([](const Client& client) { return !client.fd; });
            // Accepting comes after the removal, so places freed in this round count for the
            // newcomers.
            if (watched[0].revents & POLLIN) Accept(said);
        }
        for (const auto& line : said) log_(line);
    }
    std::lock_guard lock(mutex_);
    for (auto& client : clients_) Flush(client);
    clients_.clear();
}

}  // namespace qvignition::service
