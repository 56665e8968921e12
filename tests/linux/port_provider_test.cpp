// The port provider on a file standing in for /dev/port, and what it says when
// the lockdown, the device's permission or the capability refuses the reads.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "harness/linux/system_tree.h"
#include "platform/linux/port_access.h"
#include "tests/linux/as_nobody.h"

namespace qvignition {
namespace {

using platform::PortAccessFacts;
using platform::PortRefusal;

TEST(PortAccess, TellsWhatRefusesTheReads) {
    struct Case {
        const char* what;
        PortAccessFacts facts;
        PortRefusal refusal;
        std::string phrase;  // part of the text
    };
    const std::vector<Case> cases = {
        {"allowed", {"[none] integrity confidentiality\n", 0, true}, PortRefusal::None, ""},
        {"no lockdown file", {"", 0, true}, PortRefusal::None, ""},
        {"integrity lockdown, even for root",
         {"none [integrity] confidentiality\n", 0, true},
         PortRefusal::Lockdown,
         "locked down (integrity, as under Secure Boot)"},
        {"confidentiality lockdown before a missing permission",
         {"none integrity [confidentiality]\n", EACCES, false},
         PortRefusal::Lockdown,
         "locked down (confidentiality"},
        {"the file's permission",
         {"[none]", EACCES, false},
         PortRefusal::Permission,
         "may not be opened by this user (it is root:kmem 0640)"},
        {"the capability, refused at the open",
         {"[none]", EPERM, false},
         PortRefusal::Capability,
         "needs the capability CAP_SYS_RAWIO"},
        {"the capability, missing after an open",
         {"[none]", 0, false},
         PortRefusal::Capability,
         "setcap cap_sys_rawio+ep"},
        {"no device", {"[none]", ENOENT, true}, PortRefusal::DeviceMissing, "does not exist"},
        {"another error", {"[none]", EIO, true}, PortRefusal::Other, "Input/output error"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::RefusalOf(c.facts), c.refusal) << c.what;
        const std::string text = platform::RefusalText(c.refusal, c.facts);
        EXPECT_NE(text.find(c.phrase), std::string::npos) << c.what << ": " << text;
        EXPECT_EQ(text.empty(), c.refusal == PortRefusal::None) << c.what;
    }
}

// The provider's functions, loaded as the library loads them.
struct Provider {
    void* handle = dlopen(QV_PORT_PROVIDER, RTLD_NOW | RTLD_LOCAL);
    int (*open)() = reinterpret_cast<int (*)()>(dlsym(handle, "QvGeneralIoOpen"));
    int (*read)(int, unsigned short, unsigned int*, unsigned char) =
        reinterpret_cast<int (*)(int, unsigned short, unsigned int*, unsigned char)>(
            dlsym(handle, "QvGetGeneralIoVal"));
    int (*close)() = reinterpret_cast<int (*)()>(dlsym(handle, "QvGeneralIoClose"));
    ~Provider() { dlclose(handle); }
};

// A device of 0x400 ports, each holding its address's low byte but for the
// ports set here.
void PlacePortDevice(mode_t mode) {
    std::string ports(0x400, '\0');
    for (size_t address = 0; address < ports.size(); ++address) {
        ports[address] = static_cast<char>(address & 0xFF);
    }
    ports[0x2E0] = '\x81';
    harness::WriteSystemFile("/dev/port", ports, mode);
}

class PortProvider : public ::testing::Test {
  protected:
    void SetUp() override {
        harness::ClearSystemTree();
        ASSERT_NE(provider.handle, nullptr) << dlerror();
    }
    Provider provider;
};

TEST_F(PortProvider, ReadsEachPortAtItsAddress) {
    PlacePortDevice(0640);
    ASSERT_EQ(provider.open(), 1);
    struct Case {
        unsigned short address;
        unsigned char width;
        int result;
        unsigned int value;
    };
    for (const Case& c : std::vector<Case>{{0x2E0, 1, 1, 0x81},
                                           {0x2E1, 1, 1, 0xE1},
                                           {0x300, 2, 1, 0x0100},
                                           {0x2E0, 4, 1, 0xE3E2E181},
                                           {0x3FF, 2, 0, 0xDEAD},
                                           {0x2E0, 3, 0, 0xDEAD}}) {
        unsigned int value = 0xDEAD;
        EXPECT_EQ(provider.read(1, c.address, &value, c.width), c.result) << std::hex << c.address;
        EXPECT_EQ(value, c.value) << std::hex << c.address;
    }
    unsigned int value = 0;
    EXPECT_EQ(provider.read(2, 0x2E0, &value, 1), 0) << "only kind 1, the I/O ports";
    EXPECT_EQ(provider.read(1, 0x2E0, nullptr, 1), 0);
    EXPECT_EQ(provider.close(), 1);
    EXPECT_EQ(provider.read(1, 0x2E0, &value, 1), 1) << "outside an open, for the one read";
    EXPECT_EQ(value, 0x81u);
}

TEST_F(PortProvider, RefusesToOpenUnderLockdown) {
    PlacePortDevice(0640);
    harness::WriteSystemFile("/sys/kernel/security/lockdown", "none [integrity] confidentiality\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(provider.open(), 0);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("QvGeneralIo port provider: the kernel is locked down (integrity"),
              std::string::npos)
        << said;
}

TEST_F(PortProvider, RefusesWithoutTheDevice) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(provider.open(), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("/dev/port does not exist"),
              std::string::npos);
}

TEST_F(PortProvider, TellsThePermissionFromTheCapability) {
    struct Case {
        const char* what;
        mode_t mode;
        std::string phrase;
    };
    for (const Case& c : std::vector<Case>{
             {"root:kmem 0640: another user may not open it", 0640,
              "may not be opened by this user (it is root:kmem 0640): run the host as root"},
             {"readable by all: the capability is still missing", 0644,
              "needs the capability CAP_SYS_RAWIO, which this process lacks"}}) {
        harness::ClearSystemTree();
        PlacePortDevice(c.mode);
        // Nobody lacks CAP_SYS_RAWIO.
        const auto run = testing_linux::RunAsNobody([&](int) { return provider.open(); }, true);
        EXPECT_EQ(run.exitCode, 0) << c.what;
        EXPECT_NE(run.written.find(c.phrase), std::string::npos) << c.what << ": " << run.written;
    }
}

}  // namespace
}  // namespace qvignition
