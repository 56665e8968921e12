// Linux's names: the shared library and its provider, the cache folder.
#include "tools/cli/report.h"

namespace qvignition::cli {

const PlatformNames& Names() {
    static const PlatformNames names{
        "libqvignition.so.1", "libQvGeneralIo.so", "identity cache", "folder", "", nullptr, false};
    return names;
}

}  // namespace qvignition::cli
