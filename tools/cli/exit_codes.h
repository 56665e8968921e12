// The exit codes of qvignition-cli, for scripts.
#pragma once

namespace qvignition::cli {

constexpr int kExitOk = 0;
// A fault in the profile, a failed initialisation, a failed doctor step, no identity.
constexpr int kExitFailed = 1;
// Bad arguments, or a file that cannot be read.
constexpr int kExitUsage = 2;
// status: the library is initialised but an input could not be read.
constexpr int kExitReadFailed = 3;
// service hold without a command: the holds' budget ended the hold before its
// seconds, and the service's action goes ahead.
constexpr int kExitHoldEndedByBudget = 4;

}  // namespace qvignition::cli
