// For the tests of what the control pipe reads while a reply is owed: a write
// that the test does not wait for, and a way to let the pipe's server go round
// many times without its owner.
#pragma once

#include <windows.h>

#include <chrono>
#include <string>

#include "tests/windows/event_client.h"
#include "tools/common/windows/unique_handle.h"
#include "tools/contract/control_protocol.h"

namespace qvignition::test {

// A write of `text` to an overlapped pipe, started at once. A byte pipe
// completes a write only once what is left of it fits in the pipe's buffer,
// so a write far larger than that completes only when the server reads it.
class PendingWrite {
  public:
    PendingWrite(HANDLE pipe, std::string text) : pipe_(pipe), text_(std::move(text)) {
        overlapped_.hEvent = event_.get();
        started_ = WriteFile(pipe_, text_.data(), static_cast<DWORD>(text_.size()), nullptr,
                             &overlapped_) ||
                   GetLastError() == ERROR_IO_PENDING;
    }
    // A write still in flight is cancelled and waited for: its text is in use until then.
    ~PendingWrite() {
        if (!started_) return;
        CancelIoEx(pipe_, &overlapped_);
        DWORD written = 0;
        GetOverlappedResult(pipe_, &overlapped_, &written, TRUE);
    }
    PendingWrite(const PendingWrite&) = delete;
    PendingWrite& operator=(const PendingWrite&) = delete;

    bool started() const { return started_; }
    // Whether it has completed by now: the event is set as it completes.
    bool Completed() const { return WaitForSingleObject(event_.get(), 0) == WAIT_OBJECT_0; }
    // Waits until it has completed, all of it written; false when it failed or
    // did not complete within `timeout`.
    bool Finish(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        if (!started_ || WaitForSingleObject(event_.get(), static_cast<DWORD>(timeout.count())) !=
                             WAIT_OBJECT_0) {
            return false;
        }
        DWORD written = 0;
        const bool done = GetOverlappedResult(pipe_, &overlapped_, &written, TRUE);
        started_ = false;
        return done && written == text_.size();
    }

  private:
    HANDLE pipe_;
    std::string text_;
    tools::UniqueHandle event_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    OVERLAPPED overlapped_{};
    bool started_ = false;
};

// `count` lines of `request`.
inline std::string Requests(const std::string& request, size_t count) {
    std::string text;
    for (size_t line = 0; line < count; ++line) text += request + "\n";
    return text;
}

// Writes `rounds` lines too long to read on `client`, an admitted connection
// that owes no reply, and reads the refusal that the pipe's server gives each
// by itself. Each line takes the server more than one read of its own, so a
// server that reads on from other connections meanwhile has read well beyond
// a few KB of theirs by the time the last refusal comes. True once all came.
inline bool LetTheServerGoRound(EventClient& client, int rounds) {
    std::string lines;
    for (int round = 0; round < rounds; ++round) {
        lines += std::string(2 * service::kControlLineLimit, 'x') + "\n";
    }
    PendingWrite write(client.handle(), lines);
    if (!write.started()) return false;
    const std::string refusal = service::RefusedReply("the line is longer than 4096 bytes");
    for (int round = 0; round < rounds; ++round) {
        std::string line;
        if (!client.ReadLine(line) || line + "\n" != refusal) return false;
    }
    return write.Finish();
}

}  // namespace qvignition::test
