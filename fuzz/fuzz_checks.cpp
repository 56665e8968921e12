/*
 * Aborts on a broken property, checks UTF-8 strictly and measures the peak heap use of a scope. A
 * meter's constructor zeroes the file-wide counters and starts counting, the allocator's hooks
 * update them, and the destructor stops counting. Meters share these counters, so they must not
 * nest: an inner one would reset the outer's count and end it.
 */
#include "fuzz/fuzz_checks.h"

#include <sanitizer/allocator_interface.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace qvignition::fuzz {

namespace {

// The fuzzer runs one input at a time on one thread.
bool counting = false;
// Signed, because a block allocated before the meter started and freed under it is subtracted
// without ever having been added.
int64_t live = 0;
int64_t peak = 0;

void Allocated(const volatile void*, size_t size) {
    if (!counting) return;
    live += static_cast<int64_t>(size);
    if (live > peak) peak = live;
}

void Freed(const volatile void* pointer) {
    if (counting && pointer != nullptr) {
        // The hook gets only the pointer, so the size comes from the allocator, which still knows
        // the block at this point.
        live -= static_cast<int64_t>(__sanitizer_get_allocated_size(pointer));
    }
}

// The hooks are installed once, before the first input.
const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(Allocated, Freed);

}  // namespace

void Require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "wrong answer: %s\n", what);
    std::abort();
}

bool IsCleanUtf8(std::string_view text) {
    size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        if (lead == 0) return false;
        if (lead < 0x80) {
            ++at;
            continue;
        }
        // A continuation byte (0x80 to 0xBF) in the lead position gets length 0 and is refused.
        const size_t length = lead >= 0xF8   ? 0
                              : lead >= 0xF0 ? 4
                              : lead >= 0xE0 ? 3
                              : lead >= 0xC0 ? 2
                                             : 0;
        if (length == 0 || at + length > text.size()) return false;
        // Keeps the lead's payload bits: for E2 82 AC the mask is 0x0F, leaving 2, and the loop
        // builds 0x82, then 0x20AC.
        uint32_t code = lead & (0x7F >> length);
        for (size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            if ((next & 0xC0) != 0x80) return false;
            code = code << 6 | (next & 0x3F);
        }
        // Smallest code by sequence length; C0 AF decodes to 0x2F, below 0x80, so it is refused as
        // overlong.
        constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        at += length;
    }
    return true;
}

AllocationMeter::AllocationMeter() {
    Require(hooksInstalled != 0, "the allocation hooks could not be installed");
    live = 0;
    peak = 0;
    counting = true;
}

AllocationMeter::~AllocationMeter() {
    counting = false;
}

size_t AllocationMeter::Peak() const {
    return static_cast<size_t>(peak);
}

void RequireMemoryWithin(const AllocationMeter& meter, size_t inputSize, size_t factor,
                         size_t slack) {
    if (meter.Peak() <= inputSize * factor + slack) return;
    std::fprintf(stderr, "memory: %zu bytes at the peak for %zu bytes of input\n", meter.Peak(),
                 inputSize);
    Require(false, "a parse took more memory than its stated factor of the input");
}

}  // namespace qvignition::fuzz
