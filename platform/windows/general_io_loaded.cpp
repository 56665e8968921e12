// Whether the general-I/O library is there: imported, it always is, as the DLL
// does not load without it. Apart from the calls, so that a tool that walks
// the initialisation on the library's core imports nothing of QvGeneralIo.dll.
#include "platform/platform.h"

namespace qvignition::platform {

bool GeneralIoLoaded() {
    return true;
}

}  // namespace qvignition::platform
