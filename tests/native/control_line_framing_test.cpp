// The control pipe's bytes framed into request lines, whatever pieces they
// come in: the line ends, the "\r" before "\n", and lines too long to read.
#include "tools/service/control_line_framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/contract/control_protocol.h"

namespace qvignition::service {
namespace {

// What the pieces were framed into, in order: "line: <text>" or "too long".
std::vector<std::string> Framed(const std::vector<std::string>& pieces) {
    // One framing for all pieces, since it has to keep the start of a line until a later piece
    // ends it.
    ControlLineFraming framing;
    std::vector<std::string> framed;
    for (const std::string& piece : pieces) {
        std::string_view rest = piece;
        while (!rest.empty()) {
            // A call takes bytes up to one result at most, so a piece such as "a\nb\n" needs
            // several calls, each with what the last one left.
            const ControlLineFraming::Taken taken = framing.Take(rest);
            // A call that took nothing would leave `rest` as it was and this loop would not end.
            // More bytes than `rest` holds would make remove_prefix undefined.
            EXPECT_GE(taken.bytes, 1u);
            EXPECT_LE(taken.bytes, rest.size());
            rest.remove_prefix(taken.bytes);
            // The bytes were taken but complete nothing yet, as with "a" and "b" before "c\n".
            if (!taken.framed) continue;
            framed.push_back(taken.framed->kind == ControlLineFraming::Framed::Kind::TooLong
                                 ? "too long"
                                 : "line: " + taken.framed->line);
        }
    }
    return framed;
}

// The cases cut the same kinds of input at different places, as a pipe may deliver them. A line
// that is too long must give one refusal however many pieces it fills, and the line after it must
// be read as usual.
TEST(ControlLineFraming, LinesWhateverTheirPieces) {
    // The limit counts the text without its line end, so this length still passes with "\n" or
    // "\r\n" after it, and one more byte does not.
    const std::string longest(kControlLineLimit, 'x');
    const std::string tooLong(kControlLineLimit + 1, 'x');
    const struct {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<std::string> framed;
    } cases[] = {
        {"one line", {"a\n"}, {"line: a"}},
        {"two lines in one piece", {"a\nb\n"}, {"line: a", "line: b"}},
        {"a line in three pieces", {"a", "b", "c\n"}, {"line: abc"}},
        {"the end of a line and the start of the next",
         {"a", "b\nc", "\n"},
         {"line: ab", "line: c"}},
        {"an empty line", {"\n"}, {"line: "}},
        {"one \"\\r\" before the end dropped", {"a\r\r\n", "b\r", "\n"}, {"line: a\r", "line: b"}},
        {"a \"\\r\" inside kept", {"a\rb\n"}, {"line: a\rb"}},
        {"a line not ended is not framed", {"a\nb"}, {"line: a"}},
        {"the longest line", {longest + "\n"}, {"line: " + longest}},
        {"the longest line with a \"\\r\"", {longest + "\r\n"}, {"line: " + longest}},
        {"one byte over, known at its end", {tooLong, "\n"}, {"too long"}},
        {"one byte over and a \"\\r\"", {tooLong + "\r\n", "a\n"}, {"too long", "line: a"}},
        {"far over, refused once as it comes, then the next line",
         {tooLong, "yy", std::string(10000, 'z'), "\nnext\n"},
         {"too long", "line: next"}},
        {"far over in one piece", {tooLong + "y\nnext\n"}, {"too long", "line: next"}},
        {"a long line after a short one in one piece",
         {"a\n" + tooLong + "yy\n"},
         {"line: a", "too long"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Framed(c.pieces), c.framed) << c.name;
    }
}

}  // namespace
}  // namespace qvignition::service
