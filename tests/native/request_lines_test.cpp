// The control lines' framing: one line at a time, "\r\n" as "\n", a line
// beyond the limit refused whole wherever the reads cut it.
#include "tools/service/request_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/contract/control_protocol.h"

namespace qvignition::service {
namespace {

// Every cut of `reads`, one after the other, as "line <text>", "too long" or
// "more" (the end of each read).
std::vector<std::string> CutsOf(const std::vector<std::string>& reads) {
    RequestLines lines;
    std::vector<std::string> cuts;
    for (const auto& read : reads) {
        std::string_view rest = read;
        for (;;) {
            std::string line;
            const auto cut = lines.Next(rest, line);
            if (cut == RequestLines::Cut::More) break;
            cuts.push_back(cut == RequestLines::Cut::Line ? "line " + line : "too long");
        }
        EXPECT_TRUE(rest.empty());
        cuts.push_back("more");
    }
    return cuts;
}

TEST(RequestLines, LinesAreCutOneAtATimeAndTooLongOnesRefusedWhole) {
    const std::string longest(kControlLineLimit, 'l');
    const struct {
        const char* name;
        std::vector<std::string> reads;
        std::vector<std::string> cuts;
    } cases[] = {
        {"one line", {"hold\n"}, {"line hold", "more"}},
        {"two in one read, CRLF", {"a\r\nb\n"}, {"line a", "line b", "more"}},
        {"an empty line", {"\n"}, {"line ", "more"}},
        {"a line across reads", {"ho", "ld\n"}, {"more", "line hold", "more"}},
        {"the longest line", {longest + "\n"}, {"line " + longest, "more"}},
        {"the longest line and a CR", {longest + "\r\n"}, {"line " + longest, "more"}},
        {"one beyond the longest", {longest + "x\nok\n"}, {"too long", "line ok", "more"}},
        {"the longest, a CR and one more",
         {longest + "\rx\nok\n"},
         {"too long", "line ok", "more"}},
        {"too long across reads, its rest left out",
         {std::string(3000, 'a'), std::string(2000, 'b'), "rest\nok\n"},
         {"more", "too long", "more", "line ok", "more"}},
        {"a CR that ends a read", {"ok\r", "\n"}, {"more", "line ok", "more"}},
    };
    for (const auto& c : cases) EXPECT_EQ(CutsOf(c.reads), c.cuts) << c.name;
}

}  // namespace
}  // namespace qvignition::service
