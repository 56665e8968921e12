// On Windows and Linux a profile is read exactly as the library reads it.
#include "platform/platform.h"
#include "tools/cli/check_profile.h"

namespace qvignition::cli {

bool ReadProfileFile(const std::string& path, std::string& text) {
    return platform::ReadTextFile(platform::FromAnsiCodePage(path), text);
}

}  // namespace qvignition::cli
