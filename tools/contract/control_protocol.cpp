#include "tools/contract/control_protocol.h"

#include <nlohmann/json.hpp>

namespace qvignition::service {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::string Reply(ordered_json fields) {
    return fields.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

// Characters of valid UTF-8 (the JSON reader gives no other), and whether any
// is a control character (C0, DEL, C1).
size_t Characters(const std::string& text, bool& control) {
    size_t count = 0;
    control = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) != 0x80) ++count;
        if (byte < 0x20 || byte == 0x7F) control = true;
        // U+0080..U+009F are written C2 80..C2 9F.
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) control = true;
        }
    }
    return count;
}

// A positive integer written as one, at most `most`.
bool PositiveInteger(const json& value, uint64_t most, uint64_t& result) {
    if (!value.is_number_unsigned()) return false;
    result = value.get<uint64_t>();
    return result >= 1 && result <= most;
}

ControlRequest Hold(const json& request) {
    for (const auto& [key, value] : request.items()) {
        if (key != "request" && key != "reason" && key != "seconds") {
            return RequestRefused{"unknown field \"" + key +
                                  "\" in a hold (its fields are reason and seconds)"};
        }
    }
    if (!request.contains("reason")) return RequestRefused{"a hold needs a reason"};
    if (!request.contains("seconds")) return RequestRefused{"a hold needs seconds"};
    const json& reason = request["reason"];
    if (!reason.is_string()) return RequestRefused{"reason must be a string"};
    bool control = false;
    const size_t length = Characters(reason.get_ref<const std::string&>(), control);
    if (length == 0 || length > kHoldReasonLimit) {
        return RequestRefused{"reason must be 1 to " + std::to_string(kHoldReasonLimit) +
                              " characters, but has " + std::to_string(length)};
    }
    if (control) return RequestRefused{"reason must hold no control characters"};
    uint64_t seconds = 0;
    if (!PositiveInteger(request["seconds"], kHoldSecondsLimit, seconds)) {
        return RequestRefused{"seconds must be an integer from 1 to " +
                              std::to_string(kHoldSecondsLimit)};
    }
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
    if (!PositiveInteger(request["id"], UINT64_MAX, id)) {
        return RequestRefused{"id must be the positive integer of a hold"};
    }
    return ReleaseAsked{id};
}

}  // namespace

ControlRequest ParseControlRequest(const std::string& line) {
    if (line.size() > kControlLineLimit) {
        return RequestRefused{"the line is longer than " + std::to_string(kControlLineLimit) +
                              " bytes"};
    }
    const json request = json::parse(line, nullptr, false);
    if (request.is_discarded()) return RequestRefused{"the line is not valid JSON"};
    if (!request.is_object()) return RequestRefused{"a request must be a JSON object"};
    const auto kind = request.find("request");
    if (kind == request.end() || !kind->is_string()) {
        return RequestRefused{"a request needs \"request\": \"hold\" or \"release\""};
    }
    if (*kind == "hold") return Hold(request);
    if (*kind == "release") return Release(request);
    return RequestRefused{"unknown request " +
                          kind->dump(-1, ' ', false, json::error_handler_t::replace) +
                          " (the requests are hold and release)"};
}

std::string HeldReply(uint64_t id, TimePoint until) {
    return Reply({{"reply", "held"}, {"id", id}, {"until", FormatUtc(until)}});
}

std::string ReleasedReply(uint64_t id) {
    return Reply({{"reply", "released"}, {"id", id}});
}

std::string RefusedReply(const std::string& why) {
    return Reply({{"reply", "refused"}, {"why", why}});
}

ControlReply ParseControlReply(const std::string& line) {
    const json reply = json::parse(line, nullptr, false);
    if (!reply.is_object()) return ReplyUnreadable{};
    const auto kind = reply.find("reply");
    const auto id = reply.find("id");
    const bool hasId = id != reply.end() && id->is_number_unsigned();
    if (kind == reply.end()) return ReplyUnreadable{};
    if (*kind == "held" && hasId) {
        const auto until = reply.find("until");
        const std::optional<TimePoint> moment = until != reply.end() && until->is_string()
                                                    ? ParseUtc(until->get<std::string>())
                                                    : std::nullopt;
        if (moment) return ReplyHeld{id->get<uint64_t>(), *moment};
    }
    if (*kind == "released" && hasId) return ReplyReleased{id->get<uint64_t>()};
    if (*kind == "refused") {
        const auto why = reply.find("why");
        if (why != reply.end() && why->is_string()) return ReplyRefused{why->get<std::string>()};
    }
    return ReplyUnreadable{};
}

}  // namespace qvignition::service
