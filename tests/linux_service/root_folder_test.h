// A test with a folder of its own under /run, whose folders on the way only
// root may change: whether what lies in it is trusted is then decided by what
// the test does to it alone. Skipped unless run as root, which makes it and
// gives files to other users; removed with all it holds at the end.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace qvignition::testing_linux {

class RootFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root, to make root's files and other users'";
        char folder[] = "/run/qvignition-test.XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        ASSERT_EQ(chmod(folder, 0755), 0);
    }
    void TearDown() override {
        if (!folder_.empty()) {
            EXPECT_EQ(system(("cd / && rm -rf " + folder_).c_str()), 0);
        }
    }
    // The folder, or `relative` in it.
    std::string At(const std::string& relative = "") const {
        return relative.empty() ? folder_ : folder_ + "/" + relative;
    }

  private:
    std::string folder_;
};

}  // namespace qvignition::testing_linux
