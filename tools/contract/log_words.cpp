/*
 * Turns the state file's record of the last action into one line of text, and recognises a log
 * file by its first bytes. LastActionLogText appends its parts in a fixed order, joined by "; ",
 * and CommandResultLogText words each command's end with the role it is handed. IsServiceLogHead
 * works apart from these, on the time's shape and kStartingWords.
 */
#include "tools/contract/log_words.h"

namespace qvignition::service {

std::string SecondsText(int64_t seconds) {
    return std::to_string(seconds) + " s";
}

std::string BeforeActionRole(size_t index) {
    return "before-action command " + std::to_string(index + 1);
}

std::string CommandResultLogText(const std::string& role, const CommandResult& result) {
    const std::string command = role + " \"" + result.command + "\"";
    switch (result.outcome) {
        case CommandResult::Outcome::TimedOut:
            return command + " timed out after " + SecondsText(result.timeoutSeconds) +
                   ": it and every process it started were ended";
        case CommandResult::Outcome::NotStarted:
            return command + " could not be started: " + result.error;
        // Leaves the switch for the exit code below, the only outcome for which that code is
        // shown.
        case CommandResult::Outcome::Exited:
            break;
    }
    return command + ": exit code " + std::to_string(result.exitCode);
}

std::string LastActionLogText(const LastAction& action) {
    std::string text = std::string("last action: ") + ActionName(action.action) +
                       (action.dryRun ? " (dry run)" : "") + " at " + FormatUtc(action.time) +
                       " after " + SecondsText(action.offForSeconds) + " off";
    for (size_t i = 0; i < action.beforeAction.size(); ++i) {
        text += "; " + CommandResultLogText(BeforeActionRole(i), action.beforeAction[i]);
    }
    if (action.commandResult) {
        text += "; " + CommandResultLogText("the command", *action.commandResult);
    }
    if (!action.failure.empty()) text += "; it failed: " + action.failure;
    // fallbackFailure is looked at only when a fallback was made; empty then means that it went
    // through.
    if (action.fallback) {
        text += action.fallbackFailure.empty()
                    ? "; the fallback shutdown followed"
                    : "; the fallback shutdown failed too: " + action.fallbackFailure;
    }
    if (action.abortedAt) text += "; aborted at " + FormatUtc(*action.abortedAt);
    return text;
}

bool IsServiceLogHead(const std::string& head) {
    if (head.empty()) return true;
    // "2026-12-24T01:50:38.651+01:00 ": 'd' a digit, 's' the offset's sign.
    constexpr char kTimeShape[] = "dddd-dd-ddTdd:dd:dd.dddsdd:dd ";
    // sizeof counts the closing NUL, so 31 - 1 = 30 characters.
    constexpr size_t kTimeLength = sizeof kTimeShape - 1;
    // Keeps head[at] in bounds, and compare below from throwing on a start past the end.
    if (head.size() < kTimeLength) return false;
    for (size_t at = 0; at < kTimeLength; ++at) {
        const char c = head[at];
        // Only the shape is checked: a month of 99 fits.
        const bool fits = kTimeShape[at] == 'd'   ? c >= '0' && c <= '9'
                          : kTimeShape[at] == 's' ? c == '+' || c == '-'
                                                  : c == kTimeShape[at];
        if (!fits) return false;
    }
    const size_t words = sizeof kStartingWords - 1;
    // compare takes what is left when head is shorter, so a head cut inside the words fails: a
    // match needs 30 + 29 = 59 bytes.
    return head.compare(kTimeLength, words, kStartingWords) == 0;
}

}  // namespace qvignition::service
