/*
 * Puts the outcome of an InitializationWalk into the words the tools print. FirstFailure builds
 * the full sentence: StepNumber and StepName feed StepLabel, and FailureReason adds the cause.
 * NoBoardIdentity covers another case, a walk that went on with an empty board name. The functions
 * only read the walk and keep no state between calls.
 */
#include "tools/common/initialisation_steps.h"

#include "console/console_lines.h"
#include "platform/identity_key.h"
#include "platform/platform.h"
#include "tools/common/quoted_text.h"

namespace qvignition::tools {

namespace {

// The console line the library printed during `step`; empty when none.
std::string LineOf(const InitializationWalk& walk, InitializationStep step) {
    // The first line of the step wins; later lines of the same step are not looked at.
    for (const StepLine& line : walk.lines) {
        if (line.step == step) return std::string(console::Quotable(line.text));
    }
    return std::string();
}

// An ASCII name of the identity cache as narrow text.
std::string Narrow(const char16_t* name) {
    std::string text;
    // The cast keeps only the low byte, so a character beyond ASCII would come out wrong.
    for (; *name; ++name) text += static_cast<char>(*name);
    return text;
}

}  // namespace

// The switch has no default, so a compiler that checks enum switches can point out a step added
// without a name. A value outside the enum gives an empty name.
const char* StepName(InitializationStep step) {
    switch (step) {
        case InitializationStep::HostExecutable:
            return "host executable";
        case InitializationStep::BoardIdentity:
            return "board identity";
        case InitializationStep::ProfilePath:
            return "profile path";
        case InitializationStep::ProfileFile:
            return "profile file";
        case InitializationStep::ProfileText:
            return "profile text";
        case InitializationStep::SerialSection:
            return "serial section";
        case InitializationStep::PortTable:
            return "port table";
    }
    return "";
}

size_t StepNumber(InitializationStep step, bool librariesWalked) {
    // Relies on the enumerators counting up from 0 in the order of the walk. The step with value 3
    // is number 4, or 5 when the libraries step took number 1.
    return static_cast<size_t>(step) + (librariesWalked ? 2 : 1);
}

std::string StepLabel(size_t number, const std::string& name) {
    return "step " + std::to_string(number) + " (" + name + ")";
}

// Each case relies on what the walk recorded for that step: a failed ProfilePath needs
// walk.identity, and SerialSection and PortTable need failure.fault. These are dereferenced
// unchecked, so code that records a failure must fill them in.
std::string FailureReason(const InitializationWalk& walk) {
    const StepFailure& failure = *walk.failure;
    switch (failure.step) {
        case InitializationStep::HostExecutable:
            return "the path of the running executable cannot be had";
        case InitializationStep::BoardIdentity:
            return "the board query ended with an error: " + failure.error;
        case InitializationStep::ProfilePath:
            return "the name " + Quoted(walk.identity->name) + " cannot name a profile file";
        case InitializationStep::ProfileFile:
            return "it cannot be opened; the library prints \"" +
                   LineOf(walk, InitializationStep::ProfileFile) + "\"";
        case InitializationStep::ProfileText:
            // This step can fail in two ways. With a fault the text did not parse; without one it
            // did parse, but as the bare number -1.
            if (failure.fault) return "not one JSON value: " + std::string(failure.fault->what());
            return "the whole profile is the number -1, which the library takes for a missing "
                   "profile";
        case InitializationStep::SerialSection:
        case InitializationStep::PortTable:
            return failure.fault->what();
    }
    return "";
}

std::optional<std::string> FirstFailure(const InitializationWalk& walk, bool librariesWalked) {
    // This check meets FailureReason's precondition, as that function dereferences walk.failure.
    if (!walk.failure) return std::nullopt;
    const InitializationStep step = walk.failure->step;
    return StepLabel(StepNumber(step, librariesWalked), StepName(step)) +
           " fails: " + FailureReason(walk);
}

std::optional<std::string> NoBoardIdentity(const InitializationWalk& walk) {
    // Only a walk that looked for the profile went on with the empty name.
    if (!walk.profilePath || !walk.identity || !walk.identity->name.empty()) return std::nullopt;
    // Narrow copies the characters within this statement, so the pointer from c_str() is not kept.
    const std::string cache =
        "no board identity: " + Narrow(platform::IdentityCacheLocation().c_str());
    const std::string value = Narrow(platform::kIdentityNameValue);
    // An empty name from the registry means that the value exists but is blank. The other two
    // sources leave the switch for the message below, which says that the value is missing and
    // what the board query gave.
    switch (walk.identity->source) {
        case IdentitySource::Registry:
            return cache + " holds an empty " + value;
        case IdentitySource::Derived:
        case IdentitySource::Unavailable:
            break;
    }
    return cache + " has no " + value + " and the board query gave " +
           (walk.identity->boardStrings.empty() ? "none" : "no string to derive one from");
}

}  // namespace qvignition::tools
