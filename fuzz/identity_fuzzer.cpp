// Arbitrary board identities against a fixed profile: the registry cache (key,
// value types and bytes) or, when it holds no name, the board query's strings
// come from the input. The profile is then placed wherever the library looked
// for it, and the queries run again.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_host.h"
#include "harness/native/native_host.h"
#include "platform/fake/fake_platform.h"

namespace {

using namespace qvignition;

// Boards named as the corpus names them; serial sections for the usual serials.
const char kProfile[] = R"({
  "B": {"SERIAL1": {"NUM_OF_IGNITION_PORTS": 1, "IGNITIONADDRESS": [768],
                    "IGNITIONBITS": [0], "METHOD": ["gpio"]},
        "SERIAL0": {"NUM_OF_IGNITION_PORTS": 2, "IGNITIONADDRESS": [768, 769],
                    "IGNITIONBITS": [0, 7], "METHOD": ["gpio", "GPIO"]}},
  "BOARD-A1": {"SERIAL": {"NUM_OF_IGNITION_PORTS": 0},
               "SERIAL5": {"NUM_OF_IGNITION_PORTS": [3], "IGNITIONADDRESS": [1, 2, 74565],
                           "IGNITIONBITS": [1, 9, -1], "METHOD": ["gpio", "gpio", "gpio"]}},
  "": {"SERIAL0": {"NUM_OF_IGNITION_PORTS": 1, "IGNITIONADDRESS": [5],
                   "IGNITIONBITS": [3], "METHOD": ["gpio"]}},
  "0123456789": {"SERIALA": 5, "SERIAL0": {"NUM_OF_IGNITION_PORTS": 0}}
})";

constexpr size_t kMaxRegistryBytes = 40;
constexpr size_t kMaxBoardString = 24;
constexpr char16_t kProfilePrefix[] = u"C:\\Apps\\QvignitionProfile\\QvignitionProfile[";

fake::RegistryValue ValueFrom(FuzzedDataProvider& input) {
    fake::RegistryValue value;
    value.type = input.ConsumeIntegralInRange<uint32_t>(0, 11);
    value.bytes =
        input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, kMaxRegistryBytes));
    return value;
}

// Consumed in this order (fuzz/make-seeds writes inputs the same way): the
// registry view that holds the key (none, the library's, only the other one),
// whether it can be written, whether values can be set, the name value and the
// serial value (each: present, type, length, bytes), whether the board query
// runs out of memory, and up to three board strings.
void SetIdentityFrom(FuzzedDataProvider& input) {
    auto& state = fake::Get();
    const int view = input.ConsumeIntegralInRange<int>(0, 2);
    if (view != 0) {
        auto& key = view == 1 ? state.identity.Key() : state.identity.otherViewKey.emplace();
        key.writable = input.ConsumeBool();
        key.setSucceeds = input.ConsumeBool();
        if (input.ConsumeBool()) key.values[platform::IdentityValue::Name] = ValueFrom(input);
        if (input.ConsumeBool()) key.values[platform::IdentityValue::Serial] = ValueFrom(input);
    }
    state.board.outOfMemory = input.ConsumeBool();
    const int strings = input.ConsumeIntegralInRange<int>(0, 3);
    for (int i = 0; i < strings; ++i) {
        state.board.strings.push_back(input.ConsumeRandomLengthString(kMaxBoardString));
    }
}

// Every file the library opened lies in the profile folder and is named by the
// board alone: no name steers the path elsewhere.
void RequireOnlyProfileFolderOpened() {
    const std::u16string prefix = kProfilePrefix;
    for (const auto& path : fake::Get().files.opened) {
        fuzz::Require(path.compare(0, prefix.size(), prefix) == 0,
                      "a file outside the profile folder");
        fuzz::Require(path.find_first_of(u"\\/", prefix.size()) == std::u16string::npos,
                      "a board name that holds a path separator");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    harness::ResetHost();
    SetIdentityFrom(input);
    fuzz::CheckQueries();
    RequireOnlyProfileFolderOpened();

    // The profile appears where the library looked; the next query finds it.
    const auto opened = fake::Get().files.opened;
    if (!opened.empty()) fake::Get().files.files[opened.back()] = kProfile;
    fuzz::CheckQueries();
    RequireOnlyProfileFolderOpened();
    return 0;
}
