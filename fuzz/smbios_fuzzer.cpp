// Arbitrary bytes as the raw SMBIOS type 12 entry that the Linux backend reads
// its board strings from, and as the name of an entry's folder. An entry
// accepted is of type 12 with as many strings as it counts, each non-empty,
// and those strings laid out again as an entry read back the same; a folder
// accepted is "12-" and digits, read as their number.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_checks.h"
#include "platform/linux/smbios_strings.h"

namespace {

using namespace qvignition;
using fuzz::Require;

// The strings and their copies.
constexpr size_t kMemoryFactor = 64;
constexpr size_t kMemorySlack = 16 * 1024;

// An entry as the firmware lays it out: type 12, the formatted area of five
// bytes (the header and the count), the strings and one NUL more.
std::string Entry(const std::vector<std::string>& strings) {
    std::string raw{'\x0C', '\x05', '\x00', '\x00', static_cast<char>(strings.size())};
    for (const std::string& text : strings) raw += text + '\0';
    return raw + '\0';
}

void CheckEntry(const std::string& raw) {
    std::optional<std::vector<std::string>> strings;
    {
        const fuzz::AllocationMeter meter;
        strings = platform::ParseSmbiosOptions(raw);
        fuzz::RequireMemoryWithin(meter, raw.size(), kMemoryFactor, kMemorySlack);
    }
    if (!strings) return;
    Require(raw.size() >= 5 && raw[0] == '\x0C', "an entry of another type accepted");
    const auto length = static_cast<uint8_t>(raw[1]);
    Require(length >= 5 && length <= raw.size(), "a formatted area outside the entry");
    Require(strings->size() == static_cast<uint8_t>(raw[4]), "strings other than counted");
    std::string laidOut;
    for (const std::string& text : *strings) {
        Require(!text.empty() && text.find('\0') == std::string::npos,
                "an empty string or one with a NUL");
        laidOut += text + '\0';
    }
    Require(raw.compare(length, laidOut.size(), laidOut) == 0,
            "strings that are not those after the formatted area");
    Require(platform::ParseSmbiosOptions(Entry(*strings)) == strings,
            "strings laid out again read back otherwise");
}

void CheckFolderName(const std::string& name) {
    const std::optional<unsigned long> instance = platform::SmbiosOptionsInstance(name);
    if (!instance) return;
    Require(name.size() > 3 && name.compare(0, 3, "12-") == 0, "a folder of another type");
    const std::string digits = name.substr(3);
    Require(digits.find_first_not_of("0123456789") == std::string::npos, "an instance not digits");
    const size_t significant = digits.find_first_not_of('0');
    const std::string number = significant == std::string::npos ? "0" : digits.substr(significant);
    Require(number == std::to_string(*instance), "an instance read as another number");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    CheckEntry(bytes);
    CheckFolderName(bytes);
    return 0;
}
