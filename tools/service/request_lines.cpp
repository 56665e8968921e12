/*
 * Splits received chunks into lines, carrying an unfinished line over to the next call. The caller
 * repeats Next on the same `rest` until it answers More.
 */
#include "tools/service/request_lines.h"

#include "tools/contract/control_protocol.h"

namespace qvignition::service {

RequestLines::Cut RequestLines::Next(std::string_view& rest, std::string& line) {
    while (!rest.empty()) {
        const size_t newline = rest.find('\n');
        const bool complete = newline != std::string_view::npos;
        const std::string_view piece = rest.substr(0, complete ? newline : rest.size());
        rest.remove_prefix(complete ? newline + 1 : rest.size());
        if (discarding_) {
            discarding_ = !complete;
            continue;
        }
        // No more is kept than the longest line and a "\r" after it.
        if (piece.size() > kControlLineLimit + 1 - partial_.size()) {
            partial_.clear();
            // If the newline was already in this piece, nothing of the line remains to skip.
            discarding_ = !complete;
            return Cut::TooLong;
        }
        partial_.append(piece);
        if (!complete) continue;
        line = std::move(partial_);
        partial_.clear();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Catches a line one byte over the limit that did not end in "\r"; its newline is already
        // used, so nothing is discarded.
        if (line.size() > kControlLineLimit) return Cut::TooLong;
        return Cut::Line;
    }
    return Cut::More;
}

}  // namespace qvignition::service
