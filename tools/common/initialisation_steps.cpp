/*
 * Puts the outcome of an initialisation walk into the words the tools print. FirstFailure joins
 * the parts: StepNumber and StepName feed StepLabel, and FailureReason adds the cause from the
 * walk's failure, identity and printed lines. Nothing is kept between calls; each text is built
 * from the walk passed in.
 */
#include "tools/common/initialisation_steps.h"

#include "console/console_lines.h"
#include "tools/common/quoted_text.h"

namespace qvignition::tools {

namespace {

// The console line the library printed during `step`; empty when none.
std::string LineOf(const InitializationWalk& walk, InitializationStep step) {
    // The first line recorded for the step wins; later ones for the same step are not looked at.
    for (const StepLine& line : walk.lines) {
        if (line.step == step) return std::string(console::Quotable(line.text));
    }
    return std::string();
}

}  // namespace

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
    // The enum value counts from 0, so the order of its values is the printed order: a step of
    // value 3 is number 4, or 5 after the libraries step.
    return static_cast<size_t>(step) + (librariesWalked ? 2 : 1);
}

std::string StepLabel(size_t number, const std::string& name) {
    return "step " + std::to_string(number) + " (" + name + ")";
}

std::string FailureReason(const InitializationWalk& walk) {
    const StepFailure& failure = *walk.failure;
    switch (failure.step) {
        case InitializationStep::HostExecutable:
            return "the path of the running executable cannot be had";
        case InitializationStep::BoardIdentity:
            return "the board query ended with an error: " + failure.error;
        case InitializationStep::ProfilePath:
            // The identity is read without a test: a failure at this step relies on the walk
            // having got the board identity before it.
            return "the name " + Quoted(walk.identity->name) + " cannot name a profile file";
        case InitializationStep::ProfileFile:
            return "it cannot be opened; the library prints \"" +
                   LineOf(walk, InitializationStep::ProfileFile) + "\"";
        case InitializationStep::ProfileText:
            // Two failures share this step: with a fault the text did not parse, without one it
            // parsed to -1.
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
    if (!walk.failure) return std::nullopt;
    const InitializationStep step = walk.failure->step;
    return StepLabel(StepNumber(step, librariesWalked), StepName(step)) +
           " fails: " + FailureReason(walk);
}

}  // namespace qvignition::tools
