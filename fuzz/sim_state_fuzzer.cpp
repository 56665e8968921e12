// Arbitrary bytes as the desk simulator's state file. Each warning is one
// printable line that names a line of the text (or the text as UTF-16, which
// sets nothing); every port set is a 16-bit port; and the state taken,
// written out as a state file, reads back the same without a warning.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_checks.h"
#include "sim/state_text.h"

namespace {

using namespace qvignition;
using fuzz::Require;

// The lines, the warnings that quote them (control bytes four times over)
// and the ports set.
constexpr size_t kMemoryFactor = 64;
constexpr size_t kMemorySlack = 64 * 1024;
constexpr char kPath[] = "state";

std::string Written(const sim::SimState& state) {
    std::string text = "# written again\n";
    for (const auto& [port, value] : state.ports) {
        char line[40];
        std::snprintf(line, sizeof line, "0x%x = 0x%x\n", port, value);
        text += line;
    }
    if (state.openFails) text += "open = fail\n";
    if (state.readFails) text += "read = fail\r\n";
    return text;
}

size_t LineCount(const std::string& text) {
    size_t lines = 1;
    for (const char c : text) lines += c == '\n';
    return lines;
}

void RequireWarningsPlaced(const std::string& text, const sim::Warnings& warnings) {
    const std::string prefix = sim::Warning(std::string(kPath) + " line ");
    const size_t lines = LineCount(text);
    for (const std::string& warning : warnings) {
        for (const char c : warning) {
            Require(static_cast<unsigned char>(c) >= 0x20 || c == '\t', "a warning not one line");
        }
        Require(warning.compare(0, prefix.size(), prefix) == 0, "a warning that names no line");
        const size_t line = std::stoul(warning.substr(prefix.size()));
        Require(line >= 1 && line <= lines, "a warning of a line the text lacks");
    }
    Require(warnings.size() <= lines, "more warnings than lines");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    sim::SimState state;
    sim::Warnings warnings;
    {
        const fuzz::AllocationMeter meter;
        sim::ParseStateText(kPath, text, state, warnings);
        fuzz::RequireMemoryWithin(meter, size, kMemoryFactor, kMemorySlack);
    }
    if (text.rfind("\xFF\xFE", 0) == 0 || text.rfind("\xFE\xFF", 0) == 0) {
        Require(warnings.size() == 1 && state.ports.empty() && !state.openFails && !state.readFails,
                "a UTF-16 text that set something");
        return 0;
    }
    RequireWarningsPlaced(text, warnings);
    for (const auto& entry : state.ports) Require(entry.first <= 0xFFFF, "a port beyond 0xffff");
    sim::SimState again;
    sim::Warnings none;
    sim::ParseStateText(kPath, Written(state), again, none);
    Require(none.empty(), "a state written out gives a warning");
    Require(again.ports == state.ports && again.openFails == state.openFails &&
                again.readFails == state.readFails,
            "a state written out reads back otherwise");
    return 0;
}
