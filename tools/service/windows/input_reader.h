// The inputs, read through qvignition.dll beside the service. Until the DLL
// loads and the library initialises, both are tried again every 5 s; each
// reason they fail is logged once, and nothing is read meanwhile. Before each
// attempt, what the library loads and reads is checked and held; the first
// attempt may take the check at start, its files held since (TakeCheckedFiles).
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/windows/qvignition_library.h"
#include "tools/contract/windows/service_trust.h"
#include "tools/service/windows/service_log.h"

namespace qvignition::service {

constexpr ULONGLONG kRetryMilliseconds = 5000;

class InputReader {
  public:
    InputReader(ServiceLog& log, ServiceTrust& trust) : log_(log), trust_(trust) {}

    // True when the inputs can be read; otherwise tries again when an attempt
    // is due (`now` from GetTickCount64).
    bool Ready(ULONGLONG now);
    // What the library loads and reads has just passed its check and is held:
    // the next attempt takes it as it is, without checking it again.
    void TakeCheckedFiles() { filesChecked_ = true; }
    // Why the library's files were refused; the service then stops.
    const std::optional<Refusal>& refusal() const { return refusal_; }
    // Why the last attempt failed, in the log's words; empty once ready.
    const std::string& fault() const { return lastFault_; }
    // When the next attempt is due, while not ready.
    ULONGLONG nextAttempt() const { return nextAttempt_; }
    // GetIgnitionData for every input of the count.
    std::vector<int32_t> Read() const;

  private:
    void Fault(const std::string& fault);

    ServiceLog& log_;
    ServiceTrust& trust_;
    std::optional<Refusal> refusal_;
    std::unique_ptr<tools::QvignitionLibrary> library_;
    int32_t count_ = -1;
    std::string lastFault_;
    ULONGLONG nextAttempt_ = 0;
    bool filesChecked_ = false;
};

// Why the library cannot be initialised, in the words and numbers of
// `qvignition-cli doctor`: "step 5 (profile file) fails: it cannot be opened; ...";
// a missing board identity is told first, with doctor's command line.
std::string InitialisationFailure();

}  // namespace qvignition::service
