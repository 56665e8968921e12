// The lines of the control pipe \\.\pipe\qvignition-control: one JSON object
// per line each way, UTF-8, each ending in "\n"; every request line gets
// exactly one reply line, and a connection is told unasked when one of its
// holds ends otherwise than by its release. Replies carry "reply", the lines
// unasked for "event".
//   {"request":"hold","reason":"uploading the trip log","seconds":600}
//       -> {"reply":"held","id":7,"until":"2024-05-01T12:10:00.000Z",
//           "budget_until":"2024-05-01T12:07:00.000Z"}
//   {"request":"release","id":7}  -> {"reply":"released","id":7}
//   anything else                 -> {"reply":"refused","why":"..."}
//   unasked: {"event":"ended","id":7,"why":"budget"}  (or "expired", "disconnected")
// A hold's "until" is the earlier of its own end and the end of the holds'
// budget; "budget_until" is that budget's end: null while no countdown runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "tools/contract/utc_time.h"

namespace qvignition::service {

// The longest request line read; a longer one is refused whole.
constexpr size_t kControlLineLimit = 4096;
// A hold's reason: 1..200 characters, none of those ReasonCharacterKind bars.
constexpr size_t kHoldReasonLimit = 200;
// A hold's seconds: 1..86400.
constexpr int64_t kHoldSecondsLimit = 86400;

struct HoldAsked {
    std::string reason;
    int64_t seconds = 0;
};

struct ReleaseAsked {
    uint64_t id = 0;
};

// Why a line is refused, in words.
struct RequestRefused {
    std::string why;
};

using ControlRequest = std::variant<HoldAsked, ReleaseAsked, RequestRefused>;

// Reads one request line (without its "\n"). Never throws: bad JSON, a line
// over kControlLineLimit, text after the object (a NUL character included), a
// field given twice in one object, an unknown request, a missing, unknown or
// wrong field are each a RequestRefused that says which.
ControlRequest ParseControlRequest(const std::string& line);

// The characters a hold's reason may not hold, since the log and the event
// log show a reason within one line, in the order it is written: control
// characters (C0, DEL, C1), the marks that change the direction of text
// (U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069) and the line and
// paragraph separators (U+2028, U+2029). Every script is allowed.
enum class ReasonCharacter { Allowed, Control, DirectionMark, Separator };
ReasonCharacter ReasonCharacterKind(uint32_t codePoint);

// The names of how a hold ended, in the "ended" line and the event pipe's
// "released" line.
namespace hold_end {
constexpr char kReleased[] = "released";
constexpr char kExpired[] = "expired";
constexpr char kDisconnected[] = "disconnected";  // its connection or its process ended
constexpr char kBudget[] = "budget";
}  // namespace hold_end

std::string HeldReply(uint64_t id, TimePoint until, std::optional<TimePoint> budgetUntil);
std::string ReleasedReply(uint64_t id);
std::string RefusedReply(const std::string& why);
// The line unasked for: hold `id` ended, `why` one of hold_end's names.
std::string HoldEndedLine(uint64_t id, const char* why);

// A reply line as a client reads it (without its "\n").
struct ReplyHeld {
    uint64_t id = 0;
    TimePoint until;
    std::optional<TimePoint> budgetUntil;  // null, or absent from an older service
};
struct ReplyReleased {
    uint64_t id = 0;
};
struct ReplyRefused {
    std::string why;
};
// The line unasked for: one of the connection's holds ended.
struct HoldEndedUnasked {
    uint64_t id = 0;
    std::string why;
};
// Not a reply of the three kinds, nor the line unasked for, with its fields.
struct ReplyUnreadable {};
using ControlReply =
    std::variant<ReplyHeld, ReplyReleased, ReplyRefused, HoldEndedUnasked, ReplyUnreadable>;

// Reads one line from the service. Never throws.
ControlReply ParseControlReply(const std::string& line);

}  // namespace qvignition::service
