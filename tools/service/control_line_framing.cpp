/*
 * Cuts a byte stream into request lines across calls. One call frames at most one line, so a
 * caller passes on from where `bytes` left off until nothing remains; a line's beginning waits in
 * line_ meanwhile.
 */
#include "tools/service/control_line_framing.h"

#include <utility>

#include "tools/contract/control_protocol.h"

namespace qvignition::service {

ControlLineFraming::Taken ControlLineFraming::Take(std::string_view received) {
    const size_t newline = received.find('\n');
    const bool complete = newline != std::string_view::npos;
    const std::string_view piece = received.substr(0, complete ? newline : received.size());
    Taken taken;
    taken.bytes = complete ? newline + 1 : received.size();
    if (discarding_) {
        discarding_ = !complete;
        return taken;
    }
    // line_ never holds more than kControlLineLimit + 1 bytes, the 1 being room for a "\r", so
    // this subtraction cannot wrap.
    if (piece.size() > kControlLineLimit + 1 - line_.size()) {
        line_.clear();
        discarding_ = !complete;
        taken.framed = Framed{Framed::Kind::TooLong, {}};
        return taken;
    }
    line_.append(piece);
    if (!complete) return taken;
    std::string line = std::move(line_);
    line_.clear();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kControlLineLimit) {
        taken.framed = Framed{Framed::Kind::TooLong, {}};
    } else {
        taken.framed = Framed{Framed::Kind::Line, std::move(line)};
    }
    return taken;
}

}  // namespace qvignition::service
