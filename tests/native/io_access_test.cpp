// General-I/O access against the fake platform: the shared suite of
// tests/common/io_access_cases.h.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/fake/fake_platform.h"
#include "tests/common/io_access_cases.h"

namespace qvignition::test {
namespace {

// The fake's general I/O behind the interface that the simulator's driver offers.
class FakeGeneralIo {
  public:
    FakeGeneralIo() { fake::Reset(); }
    void SetPortValue(uint16_t address, uint32_t value) { io().ports[address] = value; }
    void SetOpenFails(bool fails) { io().openSucceeds = !fails; }
    void SetReadFails(bool fails) { io().readSucceeds = !fails; }
    void SetStrict(bool strict) { io().strict = strict; }
    void StopLogging() { io().logCalls = false; }
    std::vector<std::string> Calls() const { return io().calls; }

  private:
    static fake::GeneralIo& io() { return fake::Get().io; }
};

INSTANTIATE_TYPED_TEST_SUITE_P(FakePlatform, GeneralIoAccess, FakeGeneralIo);

}  // namespace
}  // namespace qvignition::test
