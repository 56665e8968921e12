// The board query against Wine's own WMI service, and the COM apartment of the
// calling thread.
#include <gtest/gtest.h>
#include <wbemidl.h>
#include <windows.h>
#include <wrl/client.h>

#include <algorithm>
#include <thread>

#include "platform/platform.h"
#include "tests/common/sim_fixture.h"
#include "tests/windows/wmi_fixture.h"

namespace qvignition {
namespace {

using platform::QueryConfigOptions;
using Strings = std::vector<std::string>;

// Wine's Win32_BaseBoard has no ConfigOptions: Get fails for its one instance.
TEST(WineWmi, BoardWithoutConfigOptionsIsSkippedSilently) {
    test::ComCallRecorder recorder;
    Strings list;
    EXPECT_EQ(test::CaptureStdout([&] { QueryConfigOptions(list); }), "");
    EXPECT_TRUE(list.empty());

    const Strings log = recorder.Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "SysAllocString ConfigOptions"), 1)
        << "one instance walked";
    // No release or Get line is expected, because Wine's own locator answers here and those lines
    // come from the fake's objects.
    EXPECT_EQ(recorder.Calls(), (Strings{"CoInitializeEx", "CoInitializeSecurity",
                                         "CoCreateInstance", "CoUninitialize"}));
    EXPECT_EQ(recorder.LiveBstrs(), 0u);
    test::ExpectNoComOnThisThread();
}

// The query asks for the multithreaded apartment (mode 0), which a thread already in a
// single-threaded one is refused with RPC_E_CHANGED_MODE, 0x80010106. A failed initialisation
// takes no reference, so the query must return without a CoUninitialize.
TEST(QueryApartment, ThreadInSingleThreadedApartmentGetsOnlyTheInitializationLine) {
    test::ComCallRecorder recorder;
    Strings list{"kept"};
    std::string output;
    // Stays E_FAIL when the thread cannot initialise COM and returns early, so the S_FALSE check
    // below fails then.
    HRESULT afterwards = E_FAIL;
    std::thread([&] {
        if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return;
        output = test::CaptureStdout([&] { QueryConfigOptions(list); });
        // Initialising again in the same mode returns S_FALSE only while the thread is still
        // initialised; had the query undone the host's call, this would return S_OK. A successful
        // probe adds a reference of its own, hence the two CoUninitialize calls.
        afterwards = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (SUCCEEDED(afterwards)) CoUninitialize();
        CoUninitialize();
    }).join();

    EXPECT_EQ(output, "Failed to initialize COM library. Error code = 0x80010106\n");
    EXPECT_EQ(list, Strings{"kept"});
    EXPECT_EQ(recorder.Calls(), Strings{"CoInitializeEx"}) << "no CoUninitialize of the host's";
    EXPECT_EQ(afterwards, S_FALSE) << "the thread is still in its apartment";
}

TEST(QueryApartment, HostThreadInMultithreadedApartmentKeepsItsCom) {
    test::ComCallRecorder recorder;
    std::string output;
    HRESULT initializedAgain = E_FAIL;
    HRESULT created = E_FAIL;
    std::thread([&] {
        if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return;
        Strings list;
        output = test::CaptureStdout([&] { QueryConfigOptions(list); });
        initializedAgain = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (SUCCEEDED(initializedAgain)) CoUninitialize();
        Microsoft::WRL::ComPtr<IWbemLocator> locator;
        created =
            CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                             reinterpret_cast<void**>(locator.GetAddressOf()));
        // The object has to be released while COM is still up; left to the pointer's destructor,
        // the release would come after CoUninitialize.
        locator.Reset();
        CoUninitialize();
    }).join();

    EXPECT_EQ(output, "");
    const Strings calls = recorder.CallLines();
    ASSERT_FALSE(calls.empty());
    // The result 0x1 is S_FALSE: the thread was already in this apartment. It still counts as a
    // success, so the query owes the CoUninitialize that ends its calls.
    EXPECT_EQ(calls.front(), "CoInitializeEx reserved=null mode=0 -> 0x1");
    EXPECT_EQ(calls.back(), "CoUninitialize");
    EXPECT_EQ(initializedAgain, S_FALSE) << "the host's initialisation stands";
    EXPECT_EQ(created, S_OK);
    test::ExpectNoComOnThisThread();
}

}  // namespace
}  // namespace qvignition
