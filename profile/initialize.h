// The library's initialisation: one walk that says, step by step, what it found
// and where it stopped, and InitializeLibrary, which is that walk followed by
// publishing the port table it found. The tools report the same walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "identity/board_identity.h"
#include "profile/ignition_port.h"
#include "profile/profile_document.h"

namespace qvignition {

// The steps of initialisation, in the order they are reported, which is the
// order of their values.
enum class InitializationStep {
    HostExecutable = 0,  // the path of the host application's executable
    BoardIdentity,       // the board name and serial, cached or derived
    ProfilePath,         // the profile's path from the executable's folder and the name
    ProfileFile,         // the profile file, read whole
    ProfileText,         // one JSON value, and not the number -1
    SerialSection,       // the serial section of the board's entry
    PortTable,           // the ports that section lists
};

inline constexpr InitializationStep kInitializationSteps[] = {
    InitializationStep::HostExecutable, InitializationStep::BoardIdentity,
    InitializationStep::ProfilePath,    InitializationStep::ProfileFile,
    InitializationStep::ProfileText,    InitializationStep::SerialSection,
    InitializationStep::PortTable,
};

// The identity the walk read, as ReadBoardIdentity gave it.
struct FoundIdentity {
    std::string name;
    std::string serial;
    IdentitySource source = IdentitySource::Unavailable;
    std::vector<std::string> boardStrings;  // empty when the board query did not run
};

// The step that failed, and why.
struct StepFailure {
    InitializationStep step = InitializationStep::HostExecutable;
    // ProfileText: the syntax error (none when the whole profile is the number
    // -1); SerialSection and PortTable: the fault of the profile.
    std::optional<ProfileFault> fault;
    // BoardIdentity: the error the board query ended with.
    std::string error;
};

// A console line that the library prints during a step.
struct StepLine {
    InitializationStep step = InitializationStep::HostExecutable;
    std::string text;  // with its line end; a wide line as its ASCII text
};

// What a walk found. A step before the failed one passed, a step after it was
// not reached; what each passed step found is set.
struct InitializationWalk {
    std::optional<std::u16string> executable;        // HostExecutable
    std::optional<FoundIdentity> identity;           // BoardIdentity
    std::optional<std::u16string> profilePath;       // ProfilePath
    std::optional<size_t> profileBytes;              // ProfileFile
    std::optional<SerialSectionChoice> section;      // SerialSection
    std::optional<std::vector<IgnitionPort>> ports;  // PortTable
    // The first step that failed, in the order of kInitializationSteps; none
    // when initialisation succeeds.
    std::optional<StepFailure> failure;
    // Every console line the library printed, in order.
    std::vector<StepLine> lines;
    // What the library's initialisation throws for this walk: a fault of the
    // profile, or the board query's error. Null when it returns.
    std::exception_ptr thrown;

    bool Passed(InitializationStep step) const;
};

struct WalkOptions {
    // The host executable's path as the library would get it; the running
    // executable's when empty.
    std::optional<std::u16string> executable;
    // The library's console lines printed as they come, as InitializeLibrary does.
    bool printLines = false;
};

// Walks initialisation as the library does, with every call it makes, in its
// order; like the library, it may store a derived board identity in the
// registry cache. Exhausted memory outside the board query throws.
InitializationWalk WalkInitialization(const WalkOptions& options);

// Makes sure the port table is built. Returns 1 when the library is initialised,
// now or by an earlier call; -1 when the board name is unfit for a file name,
// when the executable's path cannot be had, or when the profile cannot be opened
// or is the number -1. A fault in the profile ends the attempt with a
// ProfileFault; exhausted memory, or a COM call of the board query that failed
// (ComError), with theirs. A failed attempt leaves nothing behind and is
// repeated by the next call. Concurrent first calls are serialised.
int32_t InitializeLibrary();

}  // namespace qvignition
