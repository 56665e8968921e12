/*
 * Reads an event line into its name and its JSON object, from which the accessors take members by
 * type. Each failed check returns the empty result set up at the start, on which every accessor
 * finds nothing.
 */
#include "tools/contract/event_line.h"

#include "tools/contract/service_events.h"

namespace qvignition::service {

std::optional<std::string> EventAsRead::Text(const char* key) const {
    const auto member = object.find(key);
    if (member == object.end() || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
}

std::optional<uint64_t> EventAsRead::Count(const char* key) const {
    const auto member = object.find(key);
    // A negative or fractional number is not stored as unsigned, so it counts as missing rather
    // than being converted.
    if (member == object.end() || !member->is_number_unsigned()) return std::nullopt;
    return member->get<uint64_t>();
}

std::optional<TimePoint> EventAsRead::Moment(const char* key) const {
    const std::optional<std::string> text = Text(key);
    return text ? ParseUtc(*text) : std::nullopt;
}

EventAsRead ParseEventLine(const std::string& line) {
    EventAsRead read;
    read.object = nlohmann::json::object();
    // The service writes no NUL byte; the JSON library would end the text at one.
    if (line.find('\0') != std::string::npos) return read;
    nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
    if (!parsed.is_object()) return read;
    const auto event = parsed.find(event_keys::kEvent);
    if (event == parsed.end() || !event->is_string() ||
        event->get_ref<const std::string&>().empty()) {
        return read;
    }
    // The name is copied before the move, because `event` points into `parsed`.
    read.event = event->get<std::string>();
    read.object = std::move(parsed);
    return read;
}

}  // namespace qvignition::service
