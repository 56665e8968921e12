// What the service's loop needs from whoever runs it (the service control
// manager, or a console): when to stop, when the PC has resumed, and whom to
// tell how far it has come.
#pragma once

#include <windows.h>

#include "tools/contract/service_names.h"
#include "tools/contract/service_state.h"

namespace qvignition::service {

class ServiceHost {
  public:
    virtual ~ServiceHost() = default;
    // Signalled to stop (STOP, PRESHUTDOWN, Ctrl+C); stays signalled.
    virtual HANDLE stopEvent() const = 0;
    // Why the stop event was signalled: a stop, or Windows shutting down.
    virtual StopWhy stopWhy() const = 0;
    // Signalled once per resume from sleep or hibernation.
    virtual HANDLE resumeEvent() const = 0;
    // One more step of the checks at start has begun: START_PENDING, with the
    // next checkpoint and kStartStepWaitHint.
    virtual void ReportStarting() = 0;
    // The service is ready: RUNNING.
    virtual void ReportRunning() = 0;
    // The service has begun to stop and needs up to `waitHint` milliseconds more.
    virtual void ReportStopping(DWORD waitHint) = 0;
};

}  // namespace qvignition::service
