// Files of tests/data/: the profile cases and the expected outputs of the tests.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace qvignition::test {

// The bytes of tests/data/<path>, as they are; a missing file fails the test.
inline std::string ReadDataFile(const std::string& path) {
    std::ifstream file(std::string(QV_TEST_DATA) + "/" + path, std::ios::binary);
    EXPECT_TRUE(file) << "no file tests/data/" << path;
    return std::string(std::istreambuf_iterator<char>(file), {});
}

}  // namespace qvignition::test
