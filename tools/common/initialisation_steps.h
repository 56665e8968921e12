// The steps of the library's initialisation as the tools name and number them:
// `qvignition-cli doctor` prints every step, the service names the one that
// fails, both in these words.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "profile/initialize.h"

namespace qvignition::tools {

// The step a tool walks before the library's own: qvignition.dll loaded, with
// the general-I/O library it imports.
inline constexpr char kLibrariesStep[] = "libraries";

// "host executable", "board identity", ...
const char* StepName(InitializationStep step);

// The step's number: from 1 in the order of kInitializationSteps, after the
// libraries step when that was walked.
size_t StepNumber(InitializationStep step, bool librariesWalked);

// "step 5 (profile file)".
std::string StepLabel(size_t number, const std::string& name);

// Why the walk's failed step failed: "it cannot be opened; the library prints
// "Error opening ...!"". The walk must have a failure.
std::string FailureReason(const InitializationWalk& walk);

// The first step that fails and why: "step 5 (profile file) fails: ...";
// nothing when initialisation succeeds.
std::optional<std::string> FirstFailure(const InitializationWalk& walk, bool librariesWalked);

// Why the board name is empty when the walk found no identity, in words:
// "no board identity: HKLM\SOFTWARE\VELK has no SystemConfiguration and the
// board query gave none", for a walk that went on to look for the profile
// QvignitionProfile[].json; nothing when it found a name, or failed before it
// looked for the profile.
std::optional<std::string> NoBoardIdentity(const InitializationWalk& walk);

}  // namespace qvignition::tools
