// What every fuzz target checks besides its own parser's answers: a property
// that fails aborts the run (a finding), text is UTF-8, and the memory a
// parse takes stays within a factor of its input.
#pragma once

#include <cstddef>
#include <string_view>

namespace qvignition::fuzz {

// Aborts the run, which the fuzzer reports as a finding, when `holds` is false.
void Require(bool holds, const char* what);

// Whether `text` is UTF-8 that a strict reader takes: no overlong form, no
// surrogate (paired or not), nothing beyond U+10FFFF, no NUL.
bool IsCleanUtf8(std::string_view text);

// Counts the bytes allocated through malloc and operator new while it lives,
// less those freed meanwhile, and keeps the highest count.
class AllocationMeter {
  public:
    AllocationMeter();
    ~AllocationMeter();
    AllocationMeter(const AllocationMeter&) = delete;
    AllocationMeter& operator=(const AllocationMeter&) = delete;
    size_t Peak() const;
};

// Requires the peak of `meter` within `factor` times `inputSize` and `slack`
// bytes, the cost of a parse whatever its input.
void RequireMemoryWithin(const AllocationMeter& meter, size_t inputSize, size_t factor,
                         size_t slack);

}  // namespace qvignition::fuzz
