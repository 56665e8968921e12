/*
 * Brings the ignition library up in timed attempts and reads its inputs once that has worked.
 * Ready carries an attempt through the file check, the load and the input count, and stops at the
 * first that fails; a failed load or count goes to Fault. Read relies on the count Ready left
 * behind, so it may be called only after Ready has returned true.
 */
#include "tools/service/windows/input_reader.h"

#include "profile/initialize.h"
#include "tools/common/initialisation_steps.h"

namespace qvignition::service {

std::string InitialisationFailure() {
    // The library's own walk, run here as the library runs it. qvignition.dll
    // has loaded, so doctor's first step, the libraries, has passed.
    const InitializationWalk walk = WalkInitialization(WalkOptions{});
    const std::optional<std::string> failure = tools::FirstFailure(walk, true);
    // The walk runs after the library has failed, so a cause that has gone by then leaves no
    // failing step to name.
    if (!failure) return "qvignition-cli doctor finds no fault at this moment";
    // An empty name shows only as the profile QvignitionProfile[].json: the cause first.
    const std::optional<std::string> noIdentity = tools::NoBoardIdentity(walk);
    if (!noIdentity) return *failure;
    return *noIdentity + ", so " + *failure +
           "; qvignition-cli doctor --app qvignition-service.exe, run in the service's folder, "
           "tells each step";
}

bool InputReader::Ready(ULONGLONG now) {
    if (library_ && count_ >= 0) return true;
    if (now < nextAttempt_) return false;
    // Set before the attempt, so a failure at any point below waits the full interval. With now at
    // 20000, the next attempt is due at 25000.
    nextAttempt_ = now + kRetryMilliseconds;
    if (!filesChecked_) refusal_ = trust_.CheckLibraryFiles();
    // The earlier check serves one attempt only; a later one checks the files again.
    filesChecked_ = false;
    if (refusal_) return false;
    // Held until the library has read its profile.
    struct Release {
        ServiceTrust& trust;
        ~Release() { trust.ReleaseLibraryFiles(); }
    } release{trust_};
    // A library that loaded stays loaded when its count fails, so the next attempt only asks for
    // the count again.
    if (!library_) {
        std::string failure;
        library_ = tools::QvignitionLibrary::LoadBesideExecutable(failure);
        if (!library_) {
            Fault(failure);
            return false;
        }
    }
    count_ = library_->functions().getIgnitionCount();
    if (count_ < 0) {
        Fault("the library cannot be initialised: " + InitialisationFailure());
        return false;
    }
    log_.Write("library ready: " + std::to_string(count_) +
                   (count_ == 1 ? " ignition input" : " ignition inputs"),
               lastFault_.empty() ? LogKind::None : LogKind::LibraryReady);
    lastFault_.clear();
    return true;
}

void InputReader::Fault(const std::string& fault) {
    // Compares with the last fault only: the same reason repeated stays silent, a different one is
    // logged.
    if (fault == lastFault_) return;
    lastFault_ = fault;
    log_.Write("fault: " + fault + "; trying again every 5 s, nothing acts meanwhile",
               LogKind::LibraryNotReady);
}

std::vector<int32_t> InputReader::Read() const {
    std::vector<int32_t> readings;
    readings.reserve(static_cast<size_t>(count_));
    for (int32_t index = 0; index < count_; ++index) {
        readings.push_back(library_->functions().getIgnitionData(index));
    }
    return readings;
}

}  // namespace qvignition::service
