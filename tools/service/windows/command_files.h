// The files that the action's commands run, checked when a countdown begins
// and held until it ends, so that nobody can change or replace them before
// they run (a file is held sharing reading only, its folders sharing no
// deletion), and so that at its moment a command starts without a second walk
// of its folders: its held files are checked again on their handles then,
// since an access list can change while it is held. A command whose check was
// refused, or whose file was not there yet, is checked afresh right before it
// runs.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/windows/unique_handle.h"
#include "tools/contract/service_config.h"
#include "tools/contract/windows/service_trust.h"

namespace qvignition::service {

constexpr char kActionCommandRole[] = "the action command";

// A command of the configuration and the role its lines name it by.
struct ConfiguredCommand {
    std::string role;  // "the action command", "before-action command 1"
    std::string commandLine;
};

// The commands that the action runs: the action "command", then each before-action command.
std::vector<ConfiguredCommand> CommandsOf(const ServiceConfig& config);

class CommandFiles {
  public:
    explicit CommandFiles(const ServiceTrust& trust) : trust_(trust) {}

    // Checks the file of each command and holds those that pass; gives the
    // refusals, in the order of the commands.
    std::vector<Refusal> Guard(const std::vector<ConfiguredCommand>& commands);
    // Lets every file held go.
    void Release() { guarded_.clear(); }
    // Right before `command` runs: what it runs, in `held` for as long as it
    // runs, taken from what Guard holds, or else checked now.
    std::optional<Refusal> Check(const ConfiguredCommand& command,
                                 std::vector<tools::UniqueHandle>& held);

  private:
    struct Guarded {
        std::string commandLine;
        std::vector<tools::UniqueHandle> handles;
    };

    const ServiceTrust& trust_;
    std::map<std::string, Guarded> guarded_;  // by role
};

}  // namespace qvignition::service
