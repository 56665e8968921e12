// Arbitrary bytes as a value file of the Linux identity cache, for the name
// and for the serial. A value read fits its read size, holds no NUL and is
// where the file's text starts; written as the library writes a value and read
// again, it reads back as the store cuts it (never in the middle of a
// character); and a file of UTF-8 text reads as
// that text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/fuzz_checks.h"
#include "platform/linux/identity_text.h"
#include "platform/platform.h"

namespace {

using namespace qvignition;
using namespace qvignition::platform;
using fuzz::Require;

// The UTF-16 units and the value's copy.
constexpr size_t kMemoryFactor = 16;
constexpr size_t kMemorySlack = 16 * 1024;

void Check(IdentityValue value, const std::string& bytes) {
    std::u16string units;
    std::optional<std::u16string> read;
    {
        const fuzz::AllocationMeter meter;
        units = IdentityFileUnits(bytes);
        read = IdentityValueRead(value, units);
        fuzz::RequireMemoryWithin(meter, bytes.size(), kMemoryFactor, kMemorySlack);
    }
    std::string text = bytes;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (fuzz::IsCleanUtf8(text)) Require(ToUtf8(units) == text, "UTF-8 text read as another");
    if (!read) {
        Require(units.size() * sizeof(char16_t) > LayoutOf(value).readBytes,
                "a value within its read size not read");
        return;
    }
    Require(read->size() * sizeof(char16_t) <= LayoutOf(value).readBytes,
            "a value beyond its read size");
    Require(read->find(u'\0') == std::u16string::npos, "a value with a NUL");
    Require(units.compare(0, read->size(), *read) == 0, "a value that is not the file's start");
    // As the store cuts it: to the stored size, and not in the middle of a character.
    std::u16string stored = read->substr(0, LayoutOf(value).storedBytes / sizeof(char16_t));
    if (stored.size() < read->size() && stored.back() >= 0xD800 && stored.back() < 0xDC00) {
        stored.pop_back();
    }
    Require(IdentityValueRead(value, IdentityFileUnits(IdentityFileBytes(value, *read))) == stored,
            "a value written and read again is not the value stored");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    Check(IdentityValue::Name, bytes);
    Check(IdentityValue::Serial, bytes);
    return 0;
}
