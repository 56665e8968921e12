// General-I/O access through the Linux backend with the desk simulator as its
// provider: the shared suite of tests/common/io_access_cases.h.
#include <gtest/gtest.h>

#include "tests/common/io_access_cases.h"
#include "tests/common/sim_fixture.h"

namespace qvignition::test {
namespace {

INSTANTIATE_TYPED_TEST_SUITE_P(Simulator, GeneralIoAccess, Simulator);

}  // namespace
}  // namespace qvignition::test
