// The desk simulator's state file and its QVSIM_PORTS entries as text, apart
// from the library that reads them (general_io_sim.cpp), so that its fuzz target
// builds the parser alone. The format is described there.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace qvignition::sim {

// What the state file or QVSIM_PORTS and the switches set.
struct SimState {
    std::map<unsigned, unsigned> ports;
    bool openFails = false;
    bool readFails = false;
    bool strict = false;
};

using Warnings = std::vector<std::string>;

// A warning as the simulator tells it, apart from the host's own lines.
std::string Warning(const std::string& text);

// Takes one line of the state file (or one entry of QVSIM_PORTS) into `state`;
// a line it refuses adds a warning that names it by `where` and shows it.
void ParseLine(const std::string& line, const std::string& where, SimState& state,
               Warnings& warnings);

// Takes the text of the state file at `path` into `state`, with a warning for
// each line it refuses, or one for a text in UTF-16.
void ParseStateText(const std::string& path, std::string text, SimState& state, Warnings& warnings);

}  // namespace qvignition::sim
