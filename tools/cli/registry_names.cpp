// Windows' names, which the native build shares: the fake platform stands in
// for Windows.
#include "tools/cli/report.h"

namespace qvignition::cli {

const PlatformNames& Names() {
    static const PlatformNames names{"qvignition.dll",
                                     "QvGeneralIo.dll",
                                     "registry cache",
                                     "key",
                                     " (64-bit view)",
                                     "64-bit",
                                     true};
    return names;
}

}  // namespace qvignition::cli
