// The service's whole run, the same under the service control manager and in a
// console: the checks at start, then the loop that reads the inputs, decides,
// logs, tells the event clients and acts.
#pragma once

#include "tools/service/windows/service_host.h"

namespace qvignition::service {

struct RunOptions {
    bool console = false;  // the log also on standard output
    bool dryRun = false;   // --dry-run: log the action instead of doing it
};

// Returns the exit code (service_exit_codes.h).
int RunService(const RunOptions& options, ServiceHost& host);

}  // namespace qvignition::service
