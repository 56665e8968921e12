// Standard output of a piece of a test, natively and under Wine.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace qvignition::test {

// Runs `body` while standard output goes to a file, and returns what was written.
template <typename Body>
std::string CaptureStdout(Body body) {
    testing::internal::CaptureStdout();
    body();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

}  // namespace qvignition::test
