#include "harness/native/native_host.h"

#include "harness/identity_bytes.h"
#include "platform/fake/fake_platform.h"
#include "platform/identity_key.h"
#include "profile/library_state.h"

namespace qvignition::harness {

void ResetLibrary() {
    // A process keeps its table until it ends; a test that starts afresh
    // releases it, so that leak checks see only real leaks.
    delete[] libraryState.ports;
    libraryState.initialized = 0;
    libraryState.portCount = 0;
    libraryState.ports = nullptr;
}

void ResetHost() {
    fake::Reset();
    ResetLibrary();
}

void SetCachedIdentity(const std::u16string& name, const std::u16string& serial) {
    auto& key = fake::Get().identity.Key();
    key.values[platform::IdentityValue::Name] =
        fake::RegistryValue{platform::kRegistryString, Utf16Bytes(name)};
    key.values[platform::IdentityValue::Serial] =
        fake::RegistryValue{platform::kRegistryString, Utf16Bytes(serial)};
}

void PlaceProfile(const std::u16string& name, const std::string& text) {
    fake::Get()
        .files.files[std::u16string(kProfileFolder) + u"QvignitionProfile[" + name + u"].json"] =
        text;
}

std::string BoardProfile(const std::string& name, const std::string& section) {
    return "{\"" + name + "\": {\"SERIAL0\": " + section + "}}";
}

}  // namespace qvignition::harness
