// Standard output or standard error of a piece of a test, natively and under Wine.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace qvignition::test {

// Runs `body` while `stream` goes to a file, and returns what was written.
template <typename Body>
std::string Capture(std::FILE* stream, Body body) {
    const bool output = stream == stdout;
    output ? testing::internal::CaptureStdout() : testing::internal::CaptureStderr();
    body();
    std::fflush(stream);
    return output ? testing::internal::GetCapturedStdout() : testing::internal::GetCapturedStderr();
}

template <typename Body>
std::string CaptureStdout(Body body) {
    return Capture(stdout, body);
}

template <typename Body>
std::string CaptureStderr(Body body) {
    return Capture(stderr, body);
}

}  // namespace qvignition::test
