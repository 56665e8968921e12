// libQvGeneralIo.so, the port provider: the three functions of QvGeneralIo.h
// on /dev/port, each port's byte read with pread at the port's address. Its
// open fails, saying why on standard error, when the lockdown, the device's
// permission or the missing capability would refuse the reads.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/QvGeneralIo.h"
#include "platform/linux/general_io_provider.h"
#include "platform/linux/port_access.h"
#include "platform/linux/unique_fd.h"

namespace {

using qvignition::platform::UniqueFd;

std::mutex mutex;
UniqueFd device;  // open between QvGeneralIoOpen and QvGeneralIoClose

int OpenDevice() {
    return open(qvignition::platform::PortDevicePath(), O_RDONLY | O_CLOEXEC);
}

// Reads `width` bytes (1, 2 or 4) at `address`, low byte first.
bool ReadPort(int fd, unsigned short address, unsigned char width, unsigned int& value) {
    unsigned char bytes[4] = {};
    if (width != 1 && width != 2 && width != 4) return false;
    if (pread(fd, bytes, width, address) != width) return false;
    value = 0;
    for (unsigned char at = width; at > 0; --at) value = value << 8 | bytes[at - 1];
    return true;
}

}  // namespace

extern "C" {

QVGENERALIO_API extern const char QvGeneralIoDescription[];
const char QvGeneralIoDescription[] = QVIGNITION_PORT_PROVIDER_DESCRIPTION;

int QvGeneralIoOpen(void) {
    using namespace qvignition::platform;
    std::lock_guard lock(mutex);
    PortAccessFacts facts;
    facts.lockdown = ReadLockdownFile();
    facts.rawIoCapability = HasRawIoCapability();
    UniqueFd opened;
    if (RefusalOf(PortAccessFacts{facts.lockdown, 0, true}) == PortRefusal::None) {
        opened = UniqueFd(OpenDevice());
        if (!opened) facts.openError = errno;
    }
    const PortRefusal refusal = RefusalOf(facts);
    if (refusal != PortRefusal::None) {
        std::fprintf(stderr, "QvGeneralIo port provider: %s\n",
                     RefusalText(refusal, facts).c_str());
        return 0;
    }
    device = std::move(opened);
    return 1;
}

// Outside an open the device is opened for the one read.
int QvGetGeneralIoVal(int kind, unsigned short address, unsigned int* value, unsigned char width) {
    if (kind != 1 || value == nullptr) return 0;
    std::lock_guard lock(mutex);
    if (device) return ReadPort(device.get(), address, width, *value) ? 1 : 0;
    const UniqueFd once(OpenDevice());
    return once && ReadPort(once.get(), address, width, *value) ? 1 : 0;
}

int QvGeneralIoClose(void) {
    std::lock_guard lock(mutex);
    device = UniqueFd();
    return 1;
}

}  // extern "C"
