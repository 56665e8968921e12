// A file read up to one byte beyond a limit: how much of a source is asked
// for, whatever its size and however little each read gives.
#include "tools/common/bounded_read.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

namespace qvignition::tools {
namespace {

// A source of `size` bytes that gives at most `perRead` of them a read, or
// fails on read number `failingRead` (from 1; 0: never); it notes the
// furthest byte asked for.
class Source {
  public:
    Source(size_t size, size_t perRead, size_t failingRead = 0)
        : size_(size), perRead_(perRead), failingRead_(failingRead) {}

    std::optional<size_t> operator()(char* buffer, size_t most) {
        furthest_ = std::max(furthest_, position_ + most);
        if (++reads_ == failingRead_) return std::nullopt;
        const size_t got = std::min({most, perRead_, size_ - position_});
        for (size_t i = 0; i < got; ++i) buffer[i] = ByteAt(position_ + i);
        position_ += got;
        return got;
    }

    static char ByteAt(size_t index) { return static_cast<char>('a' + index % 26); }
    size_t furthest() const { return furthest_; }

  private:
    size_t size_;
    size_t perRead_;
    size_t failingRead_;
    size_t position_ = 0;
    size_t furthest_ = 0;
    size_t reads_ = 0;
};

std::string Prefix(size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text += Source::ByteAt(i);
    return text;
}

constexpr size_t kLimit = 1024 * 1024;

TEST(ReadAtMost, AsksForNoMoreThanOneByteBeyondTheLimit) {
    const struct {
        const char* name;
        size_t size;
        size_t perRead;
        size_t read;  // how many bytes end up in the text
    } cases[] = {
        {"empty", 0, 65536, 0},
        {"one byte short of the limit", kLimit - 1, 65536, kLimit - 1},
        {"at the limit", kLimit, 65536, kLimit},
        {"one byte beyond", kLimit + 1, 65536, kLimit + 1},
        {"20 MB", 20 * kLimit, 65536, kLimit + 1},
        {"20 MB given in odd pieces", 20 * kLimit, 1000, kLimit + 1},
        {"20 MB given a byte at a time", 20 * kLimit, 1, kLimit + 1},
    };
    for (const auto& c : cases) {
        Source source(c.size, c.perRead);
        std::string text = "left from before";
        EXPECT_TRUE(ReadAtMost(kLimit, text, std::ref(source))) << c.name;
        EXPECT_EQ(text.size(), c.read) << c.name;
        EXPECT_TRUE(text == Prefix(c.read)) << c.name;
        EXPECT_LE(source.furthest(), kLimit + 1) << c.name;
    }
}

TEST(ReadAtMost, AFailedReadEndsIt) {
    for (const size_t failingRead : {1, 2, 17}) {
        Source source(20 * kLimit, 65536, failingRead);
        std::string text;
        EXPECT_FALSE(ReadAtMost(kLimit, text, std::ref(source))) << failingRead;
    }
}

}  // namespace
}  // namespace qvignition::tools
