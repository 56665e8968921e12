/*
 * Makes the texts of a hold request from plain values and keeps nothing between calls. The two
 * request functions hand their fields to Line, which turns them into one line of JSON.
 * WindowsCommandLine joins its arguments after QuotedArgument has treated each, and ReasonFrom
 * filters a text by the character kinds and the limit of the control protocol.
 */
#include "tools/cli/hold_request.h"

#include <nlohmann/json.hpp>

#include "text/utf8.h"
#include "tools/contract/control_protocol.h"

namespace qvignition::cli {

namespace {

using nlohmann::ordered_json;

// An indent of -1 keeps the JSON on one line, and line breaks inside strings come out escaped.
// Invalid UTF-8 is replaced instead of making dump throw.
std::string Line(const ordered_json& request) {
    return request.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// A program's name, or an argument, as CommandLineToArgvW reads it back.
std::string QuotedArgument(const std::string& argument) {
    // A backslash alone does not call for quotes: C:\dir passes unchanged.
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
        return argument;
    }
    std::string quoted = "\"";
    // The run of backslashes not yet written. One before a quote becomes three (2 * 1 + 1), the
    // last escaping the quote; one at the very end becomes two, so the closing quote still closes.
    size_t backslashes = 0;
    for (const char character : argument) {
        if (character == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count as such only before a quote: there they are doubled.
        quoted.append(character == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += character;
    }
    // Before the closing quote.
    quoted.append(2 * backslashes, '\\');
    return quoted + "\"";
}

}  // namespace

std::string HoldRequestLine(const std::string& reason, int64_t seconds) {
    return Line({{"request", "hold"}, {"reason", reason}, {"seconds", seconds}});
}

std::string ReleaseRequestLine(uint64_t id) {
    return Line({{"request", "release"}, {"id", id}});
}

std::string WindowsCommandLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& argument : arguments) {
        line += (line.empty() ? "" : " ") + QuotedArgument(argument);
    }
    return line;
}

std::string ReasonFrom(const std::string& text) {
    std::string reason;
    size_t characters = 0;
    for (size_t at = 0; at < text.size();) {
        const text::Utf8Character character = text::Utf8CharacterAt(text, at);
        // Characters are counted, not bytes, and before they are added, so the first one past the
        // limit ends the loop unwritten.
        if (++characters > service::kHoldReasonLimit) break;
        if (service::ReasonCharacterKind(character.codePoint) ==
            service::ReasonCharacter::Allowed) {
            reason.append(text, at, character.length);
        } else {
            reason += ' ';
        }
        at += character.length;
    }
    return reason;
}

}  // namespace qvignition::cli
