/*
 * Turns lines of the control pipe into typed values and typed values into lines, for both ends of
 * the pipe. A request passes through the size check, ReadLine and the checks on the whole object
 * before its "request" member picks Hold or Release, which check their own fields; the first check
 * that fails decides the refusal's words. The outgoing lines all go through Reply, and
 * ParseControlReply reads them back on the client's side. Nothing is kept between calls.
 */
#include "tools/contract/control_protocol.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <vector>

#include "text/utf8.h"

namespace qvignition::service {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::string Reply(ordered_json fields) {
    // An indent of -1 puts the object on one line, and a newline inside a string is written as an
    // escape, so the "\n" added here is the only one. The replace handler substitutes U+FFFD for
    // invalid UTF-8, where the default handler would throw. ordered_json keeps the members in the
    // order given.
    return fields.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

// A reason's characters, counted, and the first that a reason may not hold.
struct ReasonCharacters {
    size_t count = 0;
    ReasonCharacter barred = ReasonCharacter::Allowed;
    uint32_t barredCodePoint = 0;
};

// `reason` is valid UTF-8: the JSON reader gives no other.
ReasonCharacters ReadReason(const std::string& reason) {
    ReasonCharacters read;
    // Counts code points, not bytes, and goes on past a barred character, so that the count covers
    // the whole reason while the first barred character stays recorded. The loop moves on only by
    // the decoded length, which must therefore not be 0.
    for (size_t at = 0; at < reason.size(); ++read.count) {
        const text::Utf8Character character = text::Utf8CharacterAt(reason, at);
        const ReasonCharacter kind = ReasonCharacterKind(character.codePoint);
        if (kind != ReasonCharacter::Allowed && read.barred == ReasonCharacter::Allowed) {
            read.barred = kind;
            read.barredCodePoint = character.codePoint;
        }
        at += character.length;
    }
    return read;
}

// "U+202E".
std::string CodePointName(uint32_t codePoint) {
    char name[16];
    // Pads to four digits: 0x61C becomes "U+061C". Even eight hexadecimal digits need only 11
    // bytes with the prefix and the final NUL, so 16 are enough.
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(codePoint));
    return name;
}

// A line as the JSON library reads it, and what that reader lets pass: it ends
// a text at a NUL character, and of two members with one name it keeps the
// last.
struct LineRead {
    json value;                // discarded when the line is no JSON text
    bool objectEnded = false;  // the line began with an object that was read to its end
    std::optional<std::string> repeatedName;  // the first name given twice in one object
};

LineRead ReadLine(const std::string& line) {
    LineRead read;
    // A stack: the parser pushes a set when an object starts and pops it when the object ends, so
    // back() belongs to the innermost open object. A name is thus compared only within its own
    // object: {"a":{"x":1},"x":2} repeats nothing.
    std::vector<std::set<std::string>> names;  // those of each object open
    const json::parser_callback_t note = [&](int depth, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
                names.emplace_back();
                break;
            case json::parse_event_t::key:
                if (!names.back().insert(parsed.get<std::string>()).second && !read.repeatedName) {
                    read.repeatedName = parsed.get<std::string>();
                }
                break;
            case json::parse_event_t::object_end:
                names.pop_back();
                // The outermost object ends at depth 0. The flag then stays true even if the parse
                // fails later, which is how "{} x" is told from an object that is itself broken.
                read.objectEnded = read.objectEnded || depth == 0;
                break;
            default:
                break;
        }
        // A false here would make the library drop the value from the result.
        return true;
    };
    // The last argument turns exceptions off: a syntax error gives a discarded value instead.
    read.value = json::parse(line, note, false);
    return read;
}

// What follows the request's object: the JSON library ends the text at a NUL
// character, and finds any other text itself.
std::string TextAfterObject(bool nul) {
    return std::string("only white space may follow the request's JSON object, but ") +
           (nul ? "a NUL character" : "more text") + " follows it";
}

// A positive integer written as one, at most `most`.
bool PositiveInteger(const json& value, uint64_t most, uint64_t& result) {
    // The library stores an integer as unsigned only when it is written without a minus sign,
    // fraction or exponent and fits 64 bits. So -1, 5.0 and 1e3 are refused, as is a number above
    // UINT64_MAX, which is read as floating point. `result` may be set even when the answer is
    // false.
    if (!value.is_number_unsigned()) return false;
    result = value.get<uint64_t>();
    return result >= 1 && result <= most;
}

ControlRequest Hold(const json& request) {
    // Unknown names are looked for before missing ones, so a misspelt field is named: with
    // "second" for "seconds" the refusal says unknown field "second", not that a hold needs
    // seconds.
    for (const auto& [key, value] : request.items()) {
        if (key != "request" && key != "reason" && key != "seconds") {
            return RequestRefused{"unknown field \"" + key +
                                  "\" in a hold (its fields are reason and seconds)"};
        }
    }
    // Both fields must be known to exist before request[...] is used below: on a const object,
    // operator[] with a missing key is undefined behaviour.
    if (!request.contains("reason")) return RequestRefused{"a hold needs a reason"};
    if (!request.contains("seconds")) return RequestRefused{"a hold needs seconds"};
    const json& reason = request["reason"];
    if (!reason.is_string()) return RequestRefused{"reason must be a string"};
    const ReasonCharacters characters = ReadReason(reason.get_ref<const std::string&>());
    // The limit is on characters: 200 letters of two bytes each pass, though they take 400 bytes.
    // The length is judged first, so a reason both too long and holding a barred character is
    // refused for its length.
    if (characters.count == 0 || characters.count > kHoldReasonLimit) {
        return RequestRefused{"reason must be 1 to " + std::to_string(kHoldReasonLimit) +
                              " characters, but has " + std::to_string(characters.count)};
    }
    const std::string barred = CodePointName(characters.barredCodePoint);
    switch (characters.barred) {
        case ReasonCharacter::Allowed:
            break;
        case ReasonCharacter::Control:
            return RequestRefused{"reason must hold no control characters"};
        case ReasonCharacter::DirectionMark:
            return RequestRefused{
                "reason must hold no marks that change the direction of text, but holds " + barred};
        case ReasonCharacter::Separator:
            return RequestRefused{"reason must hold no line or paragraph separators, but holds " +
                                  barred};
    }
    uint64_t seconds = 0;
    if (!PositiveInteger(request["seconds"], kHoldSecondsLimit, seconds)) {
        return RequestRefused{"seconds must be an integer from 1 to " +
                              std::to_string(kHoldSecondsLimit)};
    }
    // The cast loses nothing, since PositiveInteger has held seconds to kHoldSecondsLimit.
    return HoldAsked{reason.get<std::string>(), static_cast<int64_t>(seconds)};
}

ControlRequest Release(const json& request) {
    for (const auto& [key, value] : request.items()) {
        if (key != "request" && key != "id") {
            return RequestRefused{"unknown field \"" + key + "\" in a release (its field is id)"};
        }
    }
    if (!request.contains("id")) return RequestRefused{"a release needs the id of the hold"};
    uint64_t id = 0;
    // UINT64_MAX sets no bound beyond the type's own, so 0 is the one unsigned value refused.
    // Whether such a hold exists is not judged here.
    if (!PositiveInteger(request["id"], UINT64_MAX, id)) {
        return RequestRefused{"id must be the positive integer of a hold"};
    }
    return ReleaseAsked{id};
}

}  // namespace

ReasonCharacter ReasonCharacterKind(uint32_t codePoint) {
    if (codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F)) {
        return ReasonCharacter::Control;
    }
    if (codePoint == 0x061C || codePoint == 0x200E || codePoint == 0x200F ||
        (codePoint >= 0x202A && codePoint <= 0x202E) ||
        (codePoint >= 0x2066 && codePoint <= 0x2069)) {
        return ReasonCharacter::DirectionMark;
    }
    if (codePoint == 0x2028 || codePoint == 0x2029) return ReasonCharacter::Separator;
    return ReasonCharacter::Allowed;
}

ControlRequest ParseControlRequest(const std::string& line) {
    // Checked before parsing, so an overlong line costs no parse. The limit counts bytes: 4096
    // pass, 4097 do not.
    if (line.size() > kControlLineLimit) {
        return RequestRefused{"the line is longer than " + std::to_string(kControlLineLimit) +
                              " bytes"};
    }
    const LineRead read = ReadLine(line);
    const json& request = read.value;
    if (request.is_discarded()) {
        return RequestRefused{read.objectEnded ? TextAfterObject(false)
                                               : "the line is not valid JSON"};
    }
    if (!request.is_object()) return RequestRefused{"a request must be a JSON object"};
    // JSON text holds no NUL byte: one here is where the library stopped.
    if (line.find('\0') != std::string::npos) return RequestRefused{TextAfterObject(true)};
    // Refused before any value is used, because the library keeps the last of two:
    // {"request":"release","id":7,"id":8} would otherwise be read as a release of 8. A repeat
    // inside a nested object counts too.
    if (read.repeatedName) {
        return RequestRefused{"field \"" + *read.repeatedName +
                              "\" appears twice in one object (give each field once)"};
    }
    const auto kind = request.find("request");
    if (kind == request.end() || !kind->is_string()) {
        return RequestRefused{"a request needs \"request\": \"hold\" or \"release\""};
    }
    if (*kind == "hold") return Hold(request);
    if (*kind == "release") return Release(request);
    // dump shows the value as JSON, quotes included, so an odd or empty name stays visible in the
    // refusal.
    return RequestRefused{"unknown request " +
                          kind->dump(-1, ' ', false, json::error_handler_t::replace) +
                          " (the requests are hold and release)"};
}

std::string HeldReply(uint64_t id, TimePoint until, std::optional<TimePoint> budgetUntil) {
    // Both arms of the conditional are made ordered_json because it needs one common type; without
    // a budget end the member is written as null, not left out.
    return Reply({{"reply", "held"},
                  {"id", id},
                  {"until", FormatUtc(until)},
                  {"budget_until",
                   budgetUntil ? ordered_json(FormatUtc(*budgetUntil)) : ordered_json(nullptr)}});
}

std::string ReleasedReply(uint64_t id) {
    return Reply({{"reply", "released"}, {"id", id}});
}

std::string RefusedReply(const std::string& why) {
    return Reply({{"reply", "refused"}, {"why", why}});
}

std::string HoldEndedLine(uint64_t id, const char* why) {
    return Reply({{"event", "ended"}, {"id", id}, {"why", why}});
}

namespace {

// The moment of member `name`, if it is one.
std::optional<TimePoint> MomentOf(const json& line, const char* name) {
    const auto member = line.find(name);
    return member != line.end() && member->is_string() ? ParseUtc(member->get<std::string>())
                                                       : std::nullopt;
}

}  // namespace

ControlReply ParseControlReply(const std::string& line) {
    // With exceptions off, a malformed line yields a discarded value, which is no object and so
    // ends as ReplyUnreadable.
    const json reply = json::parse(line, nullptr, false);
    if (!reply.is_object()) return ReplyUnreadable{};
    const auto kind = reply.find("reply");
    const auto id = reply.find("id");
    const bool hasId = id != reply.end() && id->is_number_unsigned();
    if (const auto event = reply.find("event"); event != reply.end()) {
        const auto why = reply.find("why");
        // A line with both "event" and "reply" is ambiguous and counts as unreadable, as does an
        // event other than "ended".
        if (kind == reply.end() && *event == "ended" && hasId && why != reply.end() &&
            why->is_string()) {
            return HoldEndedUnasked{id->get<uint64_t>(), why->get<std::string>()};
        }
        return ReplyUnreadable{};
    }
    if (kind == reply.end()) return ReplyUnreadable{};
    if (*kind == "held" && hasId) {
        // A held reply needs a readable "until"; without one it matches no later case and falls to
        // ReplyUnreadable. A "budget_until" that is null, missing or malformed only leaves
        // budgetUntil empty.
        if (const std::optional<TimePoint> until = MomentOf(reply, "until")) {
            return ReplyHeld{id->get<uint64_t>(), *until, MomentOf(reply, "budget_until")};
        }
    }
    if (*kind == "released" && hasId) return ReplyReleased{id->get<uint64_t>()};
    if (*kind == "refused") {
        const auto why = reply.find("why");
        if (why != reply.end() && why->is_string()) return ReplyRefused{why->get<std::string>()};
    }
    return ReplyUnreadable{};
}

}  // namespace qvignition::service
