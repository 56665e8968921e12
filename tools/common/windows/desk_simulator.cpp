/*
 * Compares the file's FileDescription with the constant from the simulator's own header, and drops
 * the reason for a failed read, so that an unreadable file counts as no simulator.
 */
#include "tools/common/windows/desk_simulator.h"

#include <optional>

#include "sim/desk_simulator_description.h"
#include "tools/common/windows/version_resource.h"
#include "tools/common/windows/windows_text.h"

namespace qvignition::tools {

bool IsDeskSimulator(const std::wstring& path) {
    std::string failure;
    const std::optional<VersionResource> resource = VersionResource::Read(path, failure);
    if (!resource) return false;
    return resource->Text(L"FileDescription") == Wide(QVSIM_FILE_DESCRIPTION);
}

}  // namespace qvignition::tools
