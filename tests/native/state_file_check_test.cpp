// When the desk simulator reads its state file again, decided on plain numbers
// as a fake clock gives them: the Wine tests cannot make a file's write time
// lie a chosen distance behind the clock without waiting.
#include "sim/state_file_check.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using qvignition::sim::FileLook;
using qvignition::sim::kFileTimeSecond;
using qvignition::sim::LastRead;
using qvignition::sim::MustRead;

constexpr uint64_t kMillisecond = kFileTimeSecond / 1000;
// A write time on a whole second, as FAT gives, and one that is not.
constexpr uint64_t kWholeSecond = 13'000'000'000 * kFileTimeSecond;
constexpr uint64_t kFine = kWholeSecond + 123 * kMillisecond + 4567;

FileLook Present(uint64_t written, uint64_t size = 12) {
    return {FileLook::Kind::Present, size, kWholeSecond - 60 * kFileTimeSecond, written};
}

struct ReadAgainCase {
    const char* what;
    LastRead last;
    FileLook now;
    bool mustRead;
};

const ReadAgainCase kCases[] = {
    // A file that looks as it did.
    {"settled: read 100 ms after a fine write time",
     {Present(kFine), kFine + 100 * kMillisecond},
     Present(kFine),
     false},
    {"read 99 ms after a fine write time: a rewrite alike may have followed",
     {Present(kFine), kFine + 99 * kMillisecond},
     Present(kFine),
     true},
    {"read at the write time itself", {Present(kFine), kFine}, Present(kFine), true},
    {"read 1.9 s after a write time on a whole second (FAT steps by 2 s)",
     {Present(kWholeSecond), kWholeSecond + 1900 * kMillisecond},
     Present(kWholeSecond),
     true},
    {"settled: read 2 s after a write time on a whole second",
     {Present(kWholeSecond), kWholeSecond + 2 * kFileTimeSecond},
     Present(kWholeSecond),
     false},
    {"a write time ahead of the clock counts as just now",
     {Present(kFine + 3600 * kFileTimeSecond), kFine},
     Present(kFine + 3600 * kFileTimeSecond),
     true},
    {"still absent", {{FileLook::Kind::Absent}, kFine}, {FileLook::Kind::Absent}, false},
    {"cannot be looked at, as before", {{}, kFine + kFileTimeSecond}, {}, true},
    // A file that looks otherwise, long after the last read.
    {"another size", {Present(kFine), kFine + 3600 * kFileTimeSecond}, Present(kFine, 13), true},
    {"another write time",
     {Present(kFine), kFine + 3600 * kFileTimeSecond},
     Present(kFine + 1),
     true},
    {"another creation time (replaced by another file)",
     {Present(kFine), kFine + 3600 * kFileTimeSecond},
     {FileLook::Kind::Present, 12, kWholeSecond - 59 * kFileTimeSecond, kFine},
     true},
    {"gone", {Present(kFine), kFine + 3600 * kFileTimeSecond}, {FileLook::Kind::Absent}, true},
    {"back", {{FileLook::Kind::Absent}, kFine + 3600 * kFileTimeSecond}, Present(kFine), true},
    {"no longer to be looked at", {Present(kFine), kFine + 3600 * kFileTimeSecond}, {}, true},
};

TEST(SimulatorStateFileCheck, ReadsAgainWhenTheFileMayHaveChanged) {
    for (const ReadAgainCase& row : kCases) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(MustRead(row.last, row.now), row.mustRead);
    }
}

}  // namespace
