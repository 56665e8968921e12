// The board maker's general-I/O library, imported by name through the import table.
#include <cstdint>

#include "platform/QvGeneralIo.h"
#include "platform/platform.h"

namespace qvignition::platform {

int32_t GeneralIoOpen() {
    return QvGeneralIoOpen();
}

int32_t GeneralIoRead(uint16_t address, uint32_t* value) {
    static_assert(sizeof(unsigned int) == sizeof(uint32_t));
    return QvGetGeneralIoVal(1, address, reinterpret_cast<unsigned int*>(value), 1);
}

void GeneralIoClose() {
    QvGeneralIoClose();
}

}  // namespace qvignition::platform
