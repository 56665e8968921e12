// A mock logind (python3-dbusmock's logind template) on a bus of its own, for
// the answers this machine's logind cannot give (hibernation possible, a
// shutdown announced) and for calls that must not reach a real one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/linux_service/child_process.h"
#include "tools/service/linux/sd_bus_handles.h"

namespace qvignition::testing_linux {

class MockLogind {
  public:
    // `parameters`: the template's JSON parameters, such as {"CanHibernate": "yes"}.
    // Returns once the mock owns logind's name on the bus.
    explicit MockLogind(const std::string& parameters);

    const std::string& Address() const { return address_; }
    // The `interactive` argument of each call of `method` (PowerOff, ...) so far.
    std::vector<bool> InteractiveArguments(const std::string& method);
    // Makes the mock send PrepareForShutdown(`starting`).
    void AnnounceShutdown(bool starting);

  private:
    void Start(const std::string& parameters);  // fails the test when it cannot
    std::unique_ptr<ChildProcess> bus_;
    std::string address_;
    service::UniqueBus connection_;
    std::unique_ptr<ChildProcess> logind_;
};

}  // namespace qvignition::testing_linux
