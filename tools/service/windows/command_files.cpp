#include "tools/service/windows/command_files.h"

#include <utility>

#include "tools/contract/log_words.h"

namespace qvignition::service {

std::vector<ConfiguredCommand> CommandsOf(const ServiceConfig& config) {
    std::vector<ConfiguredCommand> commands;
    if (config.action == ServiceAction::Command) {
        commands.push_back({kActionCommandRole, config.command});
    }
    for (size_t index = 0; index < config.beforeAction.size(); ++index) {
        commands.push_back({BeforeActionRole(index), config.beforeAction[index].command});
    }
    return commands;
}

std::vector<Refusal> CommandFiles::Guard(const std::vector<ConfiguredCommand>& commands) {
    guarded_.clear();
    std::vector<Refusal> refusals;
    for (const ConfiguredCommand& command : commands) {
        Guarded guarded{command.commandLine, {}};
        ServiceTrust::CommandCheck check =
            trust_.CheckCommand(command.commandLine, command.role, guarded.handles);
        if (check.refusal) {
            refusals.push_back(std::move(*check.refusal));
        } else if (check.settled) {
            guarded_[command.role] = std::move(guarded);
        }
    }
    return refusals;
}

std::optional<Refusal> CommandFiles::Check(const ConfiguredCommand& command,
                                           std::vector<tools::UniqueHandle>& held) {
    const auto found = guarded_.find(command.role);
    if (found != guarded_.end()) {
        Guarded guarded = std::move(found->second);
        guarded_.erase(found);
        if (guarded.commandLine == command.commandLine &&
            trust_.HeldCommandStillTrusted(guarded.handles)) {
            held = std::move(guarded.handles);
            return std::nullopt;
        }
    }
    // Checked afresh, which words a refusal.
    return trust_.CheckCommand(command.commandLine, command.role, held).refusal;
}

}  // namespace qvignition::service
