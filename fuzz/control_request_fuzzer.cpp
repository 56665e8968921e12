// Arbitrary bytes as one line of the control pipe, read as a request by the
// service and as a reply by a client. A request accepted holds no NUL, no
// field twice, no reason with a character a reason may not hold and no value
// out of its range, and as the client writes it, it reads back the same; each
// refusal is one reply line. A reply (or the line unasked for that a hold
// ended), written again as the service writes it, reads the same.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "fuzz/fuzz_checks.h"
#include "text/utf8.h"
#include "tools/cli/hold_request.h"
#include "tools/contract/control_protocol.h"

namespace {

using namespace qvignition;
using namespace qvignition::service;
using fuzz::Require;

// A line is at most kControlLineLimit bytes; its JSON values take a few
// hundred bytes each.
constexpr size_t kMemoryFactor = 200;
constexpr size_t kMemorySlack = 64 * 1024;

// Finds a name given twice in one object, reading the line on its own.
class RepeatedNames : public nlohmann::json_sax<nlohmann::json> {
  public:
    bool found = false;

    bool start_object(std::size_t) override {
        open_.emplace_back();
        return true;
    }
    bool key(string_t& name) override {
        found = found || !open_.back().insert(name).second;
        return true;
    }
    bool end_object() override {
        open_.pop_back();
        return true;
    }
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    std::vector<std::set<std::string>> open_;
};

bool HasRepeatedName(const std::string& line) {
    RepeatedNames names;
    nlohmann::json::sax_parse(line, &names);
    return names.found;
}

// What a reason may not hold: control characters, the marks that turn the
// direction of text, the line and paragraph separators.
bool Barred(uint32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x2028 ||
           c == 0x2029;
}

void RequireOneLine(const std::string& reply) {
    Require(!reply.empty() && reply.back() == '\n' && reply.find('\n') == reply.size() - 1,
            "a reply that is not one line");
    Require(fuzz::IsCleanUtf8(reply), "a reply that is no clean UTF-8");
}

void CheckHold(const HoldAsked& hold) {
    Require(fuzz::IsCleanUtf8(hold.reason), "a reason with a NUL or no UTF-8");
    size_t characters = 0;
    for (size_t at = 0; at < hold.reason.size(); ++characters) {
        const text::Utf8Character character = text::Utf8CharacterAt(hold.reason, at);
        Require(!Barred(character.codePoint), "a reason with a barred character");
        at += character.length;
    }
    Require(characters >= 1 && characters <= kHoldReasonLimit, "a reason's length");
    Require(hold.seconds >= 1 && hold.seconds <= kHoldSecondsLimit, "seconds out of range");
    const ControlRequest again =
        ParseControlRequest(cli::HoldRequestLine(hold.reason, hold.seconds));
    const auto* reread = std::get_if<HoldAsked>(&again);
    Require(reread && reread->reason == hold.reason && reread->seconds == hold.seconds,
            "a hold, written by the client, reads back otherwise");
}

void CheckRequest(const std::string& line) {
    const ControlRequest request = ParseControlRequest(line);
    if (const auto* refused = std::get_if<RequestRefused>(&request)) {
        Require(!refused->why.empty(), "a refusal without its reason");
        RequireOneLine(RefusedReply(refused->why));
        return;
    }
    Require(line.size() <= kControlLineLimit, "a request over the line limit");
    Require(line.find('\0') == std::string::npos, "a request with a NUL");
    Require(!HasRepeatedName(line), "a request with a field twice");
    if (const auto* hold = std::get_if<HoldAsked>(&request)) {
        CheckHold(*hold);
        return;
    }
    const uint64_t id = std::get<ReleaseAsked>(request).id;
    Require(id >= 1, "a release of id 0");
    const ControlRequest again = ParseControlRequest(cli::ReleaseRequestLine(id));
    const auto* reread = std::get_if<ReleaseAsked>(&again);
    Require(reread && reread->id == id, "a release, written by the client, reads back otherwise");
}

void CheckReply(const std::string& line) {
    const ControlReply reply = ParseControlReply(line);
    std::string written;
    if (const auto* held = std::get_if<ReplyHeld>(&reply)) {
        written = HeldReply(held->id, held->until, held->budgetUntil);
        const ControlReply again = ParseControlReply(written);
        const auto* reread = std::get_if<ReplyHeld>(&again);
        Require(reread && reread->id == held->id &&
                    HeldReply(reread->id, reread->until, reread->budgetUntil) == written,
                "a held reply reads back otherwise");
    } else if (const auto* released = std::get_if<ReplyReleased>(&reply)) {
        written = ReleasedReply(released->id);
        const ControlReply again = ParseControlReply(written);
        const auto* reread = std::get_if<ReplyReleased>(&again);
        Require(reread && reread->id == released->id, "a released reply reads back otherwise");
    } else if (const auto* ended = std::get_if<HoldEndedUnasked>(&reply)) {
        // The writer takes the reason as a C string: it ends at a NUL character.
        const std::string why = ended->why.substr(0, ended->why.find('\0'));
        written = HoldEndedLine(ended->id, why.c_str());
        const ControlReply again = ParseControlReply(written);
        const auto* reread = std::get_if<HoldEndedUnasked>(&again);
        Require(reread && reread->id == ended->id && reread->why == why,
                "an ended line reads back otherwise");
    } else if (const auto* refused = std::get_if<ReplyRefused>(&reply)) {
        if (!fuzz::IsCleanUtf8(refused->why)) return;  // the writer makes it UTF-8 first
        written = RefusedReply(refused->why);
        const ControlReply again = ParseControlReply(written);
        const auto* reread = std::get_if<ReplyRefused>(&again);
        Require(reread && reread->why == refused->why, "a refused reply reads back otherwise");
    }
    if (!written.empty()) RequireOneLine(written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    {
        const fuzz::AllocationMeter meter;
        ParseControlRequest(line);
        fuzz::RequireMemoryWithin(meter, size, kMemoryFactor, kMemorySlack);
    }
    CheckRequest(line);
    CheckReply(line);
    return 0;
}
