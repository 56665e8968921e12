#include "profile/initialize.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "identity/board_identity.h"
#include "profile/library_state.h"
#include "profile/profile_document.h"
#include "profile/profile_location.h"

namespace qvignition {

LibraryState libraryState;

namespace {

// Serialises first attempts of several threads; after success it is never taken.
std::mutex initializationMutex;

std::string BufferText(const char* buffer, size_t size) {
    return std::string(buffer, strnlen(buffer, size));
}

// Makes the table visible to readers; it is never released.
void Publish(std::vector<IgnitionPort>& table) {
    std::unique_ptr<IgnitionPort[]> ports(new IgnitionPort[table.size()]);
    for (size_t i = 0; i < table.size(); ++i) ports[i] = std::move(table[i]);
    libraryState.portCount = static_cast<int32_t>(table.size());
    libraryState.ports = ports.release();
    libraryState.initialized.store(1, std::memory_order_release);
}

int32_t Attempt() {
    char nameBuffer[kBoardNameBufferSize] = {};
    char serialBuffer[kBoardSerialBufferSize] = {};
    ReadBoardIdentity(nameBuffer, serialBuffer);
    const std::string name = BufferText(nameBuffer, sizeof nameBuffer);
    const std::string serial = BufferText(serialBuffer, sizeof serialBuffer);

    std::u16string path;
    if (!LocateProfile(name, path)) return -1;
    const nlohmann::json document = LoadProfileDocument(path);
    if (MeansNoProfile(document)) return -1;

    std::vector<IgnitionPort> table = ReadBoardPorts(document, name, serial);
    Publish(table);
    return 1;
}

}  // namespace

int32_t InitializeLibrary() {
    if (libraryState.initialized.load(std::memory_order_acquire) != 0) return 1;
    std::lock_guard lock(initializationMutex);
    if (libraryState.initialized.load(std::memory_order_acquire) != 0) return 1;
    return Attempt();
}

}  // namespace qvignition
