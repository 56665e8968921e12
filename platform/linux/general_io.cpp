// General I/O through the provider library, loaded at the first call from
// beside the host executable or the installed library folder, and kept for the
// process's life. Without one every call fails, as the open does when access
// cannot be had.
#include "platform/linux/general_io_provider.h"
#include "platform/paths.h"
#include "platform/platform.h"

namespace qvignition::platform {

namespace {

const GeneralIoProvider* Provider() {
    static const std::unique_ptr<GeneralIoProvider> provider = [] {
        std::u16string executable;
        std::vector<ProviderCandidate> candidates;
        return GeneralIoProvider::Load(
            ExecutablePath(executable) ? ToUtf8(FolderOfPath(executable)) : std::string(),
            candidates);
    }();
    return provider.get();
}

}  // namespace

bool GeneralIoLoaded() {
    return Provider() != nullptr;
}

int32_t GeneralIoOpen() {
    const GeneralIoProvider* provider = Provider();
    return provider ? provider->Open() : 0;
}

int32_t GeneralIoRead(uint16_t address, uint32_t* value) {
    static_assert(sizeof(unsigned int) == sizeof(uint32_t));
    const GeneralIoProvider* provider = Provider();
    return provider ? provider->Read(1, address, reinterpret_cast<unsigned int*>(value), 1) : 0;
}

void GeneralIoClose() {
    if (const GeneralIoProvider* provider = Provider()) provider->Close();
}

}  // namespace qvignition::platform
