// Arbitrary bytes sent on one control connection, in pieces of any size and
// at any pace: framed into lines as the service's pipe frames them and each
// line answered by the engine's control step, with the vehicle polled
// between the pieces. The lines framed are those of the bytes as a whole,
// whatever their pieces, each complete line gets one reply line that a client
// reads, a hold released or ended unasked was held, and nothing is read once
// the engine closes the connection.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "fuzz/fuzz_checks.h"
#include "tools/contract/control_protocol.h"
#include "tools/service/request_lines.h"
#include "tools/service/service_engine.h"

namespace {

using namespace qvignition;
using namespace qvignition::service;
using fuzz::Require;
using Cut = RequestLines::Cut;

// Of the bytes sent: those kept here to check the framing against, the
// longest line framed, and the engine's holds, connections and lines.
constexpr size_t kMemoryFactor = 16;
constexpr size_t kMemorySlack = 1024 * 1024;
constexpr uint64_t kConnection = 1;
// A piece of up to kLongestOwnPiece bytes is taken from the input; a longer
// one is one byte of the input repeated, a multiple of kRepeatStep times.
constexpr size_t kLongestOwnPiece = 200;
constexpr size_t kRepeatStep = 128;
// The most bytes one input sends: a few lines too long and many requests.
constexpr size_t kMostSent = 32 * 1024;

// A line framed, as one line of a text that lists them: ">" and the line, or
// "!" for a line too long. No framed line holds a "\n".
std::string Listed(Cut cut, const std::string& line) {
    return cut == Cut::TooLong ? "!\n" : ">" + line + "\n";
}

// The lines of `bytes` as a whole, listed: each up to "\n", without one "\r"
// before it; one longer than the limit is refused, also when it has not ended
// yet but is too long already with a "\r" to come.
std::string LinesOf(const std::string& bytes) {
    std::string lines;
    size_t start = 0;
    for (size_t end = bytes.find('\n'); end != std::string::npos; end = bytes.find('\n', start)) {
        std::string line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines +=
            line.size() > kControlLineLimit ? Listed(Cut::TooLong, "") : Listed(Cut::Line, line);
        start = end + 1;
    }
    if (bytes.size() - start > kControlLineLimit + 1) lines += Listed(Cut::TooLong, "");
    return lines;
}

bool IsOneLine(const std::string& line) {
    return !line.empty() && line.back() == '\n' && line.find('\n') == line.size() - 1;
}

class Session {
  public:
    Session(const ServiceConfig& config, bool administrator, TimePoint start)
        : engine_(config, ServiceState{}, start - std::chrono::hours(1), "1.0.0"),
          peer_{kConnection, "PC\\driver", 4242, "C:\\tools\\client.exe", administrator},
          longLineReply_(RefusedReply(
              std::get<RequestRefused>(ParseControlRequest(std::string(kControlLineLimit + 1, ' ')))
                  .why)),
          now_(start) {
        engine_.Start();
        engine_.Poll(now_, {0});
        Carry(engine_.Connected(now_, peer_));
    }

    // The piece received `seconds` later, after a poll of the vehicle when any passed.
    void Receive(int seconds, int32_t reading, const std::string& piece) {
        if (closed_) return;
        sent_ += piece.size();
        if (seconds > 0) {
            now_ += std::chrono::seconds(seconds);
            Carry(engine_.Poll(now_, {reading}));
        }
        std::string_view rest = piece;
        while (!rest.empty() && !closed_) {
            const std::string_view before = rest;
            std::string line;
            const Cut cut = lines_.Next(rest, line);
            Require(rest.size() < before.size(), "the framing took no bytes");
            received_.append(before.substr(0, before.size() - rest.size()));
            if (cut != Cut::More) Answer(cut, line);
        }
    }

    size_t sent() const { return sent_; }

    void RequireEveryLineAnswered() const {
        Require(framed_ == LinesOf(received_), "lines framed otherwise than the bytes hold");
    }

  private:
    void Answer(Cut cut, const std::string& line) {
        framed_ += Listed(cut, line);
        if (cut == Cut::TooLong) {
            RequireReply(longLineReply_);
            return;
        }
        const ControlRequest request = ParseControlRequest(line);
        const ControlOutcome outcome = engine_.Control(now_, peer_, request);
        RequireReply(outcome.reply);
        const ControlReply reply = ParseControlReply(outcome.reply);
        if (const auto* held = std::get_if<ReplyHeld>(&reply)) {
            Require(std::holds_alternative<HoldAsked>(request), "held without a hold asked");
            Require(held_.insert(held->id).second, "a hold's id given twice");
        } else if (const auto* released = std::get_if<ReplyReleased>(&reply)) {
            const auto* release = std::get_if<ReleaseAsked>(&request);
            Require(release && release->id == released->id, "released what was not asked");
            Require(held_.erase(released->id) == 1,
                    "released a hold not held (or released before)");
        }
        Require(!std::holds_alternative<RequestRefused>(request) ||
                    std::holds_alternative<ReplyRefused>(reply),
                "a refused request answered otherwise");
        Carry(outcome.steps);
    }

    // What the steps send to this connection: a line unasked for when one of
    // its holds ends, or its close.
    void Carry(const EngineSteps& steps) {
        for (const EngineStep& step : steps) {
            if (const auto* sent = std::get_if<ControlLine>(&step)) {
                if (sent->connection != kConnection) continue;
                Require(IsOneLine(sent->line), "a line unasked for that is not one line");
                const ControlReply read = ParseControlReply(sent->line);
                const auto* ended = std::get_if<HoldEndedUnasked>(&read);
                Require(ended && held_.erase(ended->id) == 1,
                        "a line unasked for that ends no hold of this connection");
            } else if (const auto* close = std::get_if<CloseConnection>(&step)) {
                if (close->connection != kConnection) continue;
                Require(close->line.empty() || IsOneLine(close->line),
                        "a closing line that is not one line");
                closed_ = true;
            }
        }
    }

    static void RequireReply(const std::string& reply) {
        Require(IsOneLine(reply), "a reply that is not one line");
        Require(!std::holds_alternative<ReplyUnreadable>(ParseControlReply(reply)),
                "a reply that a client cannot read");
    }

    ServiceEngine engine_;
    const ControlPeer peer_;
    const std::string longLineReply_;
    TimePoint now_;
    RequestLines lines_;
    size_t sent_ = 0;       // the bytes of the pieces given while the connection was open
    std::string received_;  // what the framing has taken
    std::string framed_;    // the lines framed, listed
    std::set<uint64_t> held_;
    bool closed_ = false;
};

}  // namespace

// Consumed from the end (fuzz/make-seeds writes inputs the same way): whether
// the client is an administrator, whether holds are refused, then for each
// piece its length (below kLongestOwnPiece: one more byte; from it: one byte
// repeated), its pace (below 192: at once) and the vehicle's reading; the
// pieces' bytes from the front.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const fuzz::AllocationMeter meter;
    ServiceConfig config;
    const bool administrator = input.ConsumeBool();
    if (input.ConsumeBool()) config.maxHoldSeconds = 0;
    Session session(config, administrator, TimePoint(std::chrono::hours(24 * 365 * 55)));
    while (input.remaining_bytes() > 0) {
        const size_t length = input.ConsumeIntegral<uint8_t>();
        // Most pieces come at once; a quarter come up to two minutes later, after a poll.
        const int pace = input.ConsumeIntegral<uint8_t>();
        const int seconds = pace < 192 ? 0 : (pace - 191) * 2;
        const int32_t reading = input.ConsumeBool() ? 1 : 0;
        std::string piece = input.ConsumeBytesAsString(length < kLongestOwnPiece ? length + 1 : 1);
        // A short input sends lines longer than any request too.
        if (length >= kLongestOwnPiece && !piece.empty()) {
            piece.assign((length - kLongestOwnPiece + 1) * kRepeatStep, piece[0]);
        }
        if (session.sent() + piece.size() > kMostSent) break;
        session.Receive(seconds, reading, piece);
    }
    session.RequireEveryLineAnswered();
    fuzz::RequireMemoryWithin(meter, session.sent(), kMemoryFactor, kMemorySlack);
    return 0;
}
