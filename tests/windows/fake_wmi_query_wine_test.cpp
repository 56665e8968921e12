// The board query through real COM activation of the fake WMI locator: the
// values it reads, each failed step, and what it releases, in which order.
// Results that Wine does not produce come through the query's call table.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <ios>
#include <iostream>

#include "platform/platform.h"
#include "platform/windows/com_calls.h"
#include "tests/common/sim_fixture.h"
#include "tests/windows/wmi_fixture.h"

namespace qvignition {
namespace {

using platform::comCalls;
using platform::ComError;
using platform::QueryConfigOptions;
using Strings = std::vector<std::string>;
using namespace std::string_literals;

// Runs the board query against scripted COM objects and then checks the list it filled, the text
// it printed and the calls it made. A test sets up the fake, writes its script, replaces entries
// of the call table where it needs another result, and only then runs the query. The replacements
// are plain functions, so they take their settings from globals such as securityResult and
// allocationFailure, which have to be set before the query. Apart from the one on the stream
// format, the tests end in ExpectAllReleased, which reads the same call record.
const Strings kNormalEnd = {"release services", "release locator", "release enumerator",
                            "CoUninitialize"};

// Runs one query into `list` and returns what it printed.
std::string Query(Strings& list) {
    return test::CaptureStdout([&] { QueryConfigOptions(list); });
}

// Everything the fake made was released, every BSTR and value freed, and COM left the
// thread as the query found it.
void ExpectAllReleased(const test::ComCallRecorder& wmi) {
    EXPECT_EQ(wmi.Leaked(), Strings{});
    EXPECT_EQ(wmi.LiveBstrs(), 0u);
    EXPECT_EQ(wmi.UnfreedValues(), 0);
    const Strings calls = wmi.Calls();
    // empty() comes first because back() on an empty vector is undefined. CoUninitialize has to be
    // the last call: an interface released after it would be called when COM is already gone from
    // the thread.
    EXPECT_TRUE(!calls.empty() && calls.back() == "CoUninitialize");
    test::ExpectNoComOnThisThread();
}

// The size test comes first, as calls.end() - tail.size() would otherwise point before the
// vector's start. With 16 calls and a tail of 4 it compares calls 12 to 15, counted from 0.
bool EndsWith(const Strings& calls, const Strings& tail) {
    return calls.size() >= tail.size() &&
           std::equal(tail.begin(), tail.end(), calls.end() - tail.size());
}

TEST(FakeWmiQuery, MakesEachCallWithItsArgumentsAndReleasesInOrder) {
    test::FakeWmi wmi;
    wmi.SetScript("object strings 0 BOARD\n");
    Strings list;
    EXPECT_EQ(Query(list), "");
    EXPECT_EQ(list, Strings{"BOARD"});
    // length=29 is the number of characters in the query text, which the fake reads from the BSTR
    // itself. vt=0x2008 is VT_ARRAY (0x2000) with VT_BSTR (8). The second Next finds no object
    // left, so no Get follows it.
    EXPECT_EQ(wmi.CallLines(),
              (Strings{
                  "CoInitializeEx reserved=null mode=0 -> 0x0",
                  "CoInitializeSecurity descriptor=null services=-1 list=null reserved=null "
                  "level=0 impersonation=3 authentication=null capabilities=0 reserved=null "
                  "-> 0x0",
                  "CreateInstance outer=null -> 0x0",
                  "CoCreateInstance {4590F811-1D3A-11D0-891F-00AA004B2E24} outer=null context=1 "
                  "{DC12A687-737F-11CF-884D-00AA004B2E24} -> 0x0",
                  "ConnectServer ROOT\\CIMV2 user=null password=null locale=null flags=0 "
                  "authority=null context=null",
                  "SetBlanket proxy=services authn=10 authz=0 principal=null level=3 "
                  "impersonation=3 identity=null capabilities=0",
                  "ExecQuery WQL [SELECT * FROM Win32_BaseBoard] length=29 flags=0x30 "
                  "context=null",
                  "Next timeout=0xffffffff count=1",
                  "Get object1 ConfigOptions flags=0 type=null flavor=null -> vt=0x2008",
                  "SafeArrayDestroy array=set",
                  "release object1",
                  "Next timeout=0xffffffff count=1",
                  "release services",
                  "release locator",
                  "release enumerator",
                  "CoUninitialize",
              }));
    ExpectAllReleased(wmi);
}

TEST(FakeWmiQuery, AppendsEachValueAfterWhatTheListHeld) {
    struct Case {
        const char* what;
        std::string script;
        Strings appended;
        // The exact text on stdout. Among these rows only a null or an empty value prints a line;
        // values of another type and a failing Get are passed over in silence.
        std::string output;
    } cases[] = {
        {"two strings, in array order",
         "object strings 0 BOARD-A BOARD-B",
         {"BOARD-A", "BOARD-B"},
         ""},
        {"two instances, in enumeration order",
         "object strings 0 A1 A2\nobject strings 0 B1",
         {"A1", "A2", "B1"},
         ""},
        {"a lower bound above zero", "object strings 3 X Y", {"X", "Y"}, ""},
        {"an upper bound below the lower bound", "object strings 5", {}, ""},
        {"a null value", "object null", {}, "ChassisTypes : NULL\n"},
        {"an empty value", "object empty", {}, "ChassisTypes : EMPTY\n"},
        {"a single string, not an array", "object string SOLO", {}, ""},
        {"a null element", "object strings 0 A ~ B", {"A", "", "B"}, ""},
        {"an empty element", "object strings 0 \"\"", {""}, ""},
        {"text up to the first NUL unit",
         "object strings 0 " + test::ScriptText(u"AB\0CD"s),
         {"AB"},
         ""},
        {"an array of numbers, skipped",
         "object ints 0 1 2\nobject strings 0 AFTER",
         {"AFTER"},
         ""},
        {"a failing Get, skipped",
         "object getfail 0x80041002\nobject strings 0 AFTER",
         {"AFTER"},
         ""},
        {"null and empty before strings",
         "object null\nobject empty\nobject strings 0 Z",
         {"Z"},
         "ChassisTypes : NULL\nChassisTypes : EMPTY\n"},
        {"no instance", "", {}, ""},
        {"an enumeration that ends with a failure",
         "end 0x80041001\nobject strings 0 LAST",
         {"LAST"},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::FakeWmi wmi;
        wmi.SetScript(c.script + "\n");
        // Entries that are there before the query show that it appends and neither clears nor
        // reorders the list.
        Strings list{"kept", "entries"};
        EXPECT_EQ(Query(list), c.output);
        Strings expected{"kept", "entries"};
        expected.insert(expected.end(), c.appended.begin(), c.appended.end());
        EXPECT_EQ(list, expected);
        // Holds for the row with the failing end too: the query treats a failure from Next as the
        // end of the enumeration, with no text and no exception.
        EXPECT_TRUE(EndsWith(wmi.Calls(), kNormalEnd));
        ExpectAllReleased(wmi);
    }
}

// The tests run with the code page Wine takes from an English locale.
TEST(FakeWmiQuery, TextOutsideTheCodePageBecomesItsDefaultCharacter) {
    // The expected bytes belong to code page 1252: 0xE9 is its e with acute accent, and U+4E2D has
    // no character in it. Another code page could give other bytes for a correct query.
    if (GetACP() != 1252) GTEST_SKIP() << "needs code page 1252, not " << GetACP();
    test::FakeWmi wmi;
    const std::u16string surrogatePair = u"\U0001F600";
    wmi.SetScript("object strings 0 " + test::ScriptText(u"A\u4E2DB") + " " +
                  test::ScriptText(u"caf\u00E9") + " " + test::ScriptText(surrogatePair) + "\n");
    Strings list;
    EXPECT_EQ(Query(list), "");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], "A?B");
    EXPECT_EQ(list[1], "caf\xE9");
    // U+1F600 takes two UTF-16 units, so size() is 2. How many default characters stand for the
    // pair is left open: up to two pass, so long as nothing but '?' came out.
    EXPECT_LE(list[2].size(), surrogatePair.size());
    EXPECT_EQ(list[2].find_first_not_of('?'), std::string::npos) << list[2];
    ExpectAllReleased(wmi);
}

HRESULT securityResult = S_OK;
// Ignores its arguments and does not pass the call on, so the security row below expects no
// CoInitializeSecurity among its calls.
HRESULT WINAPI SecurityWithResult(PSECURITY_DESCRIPTOR, LONG, SOLE_AUTHENTICATION_SERVICE*, void*,
                                  DWORD, DWORD, void*, DWORD, void*) {
    return securityResult;
}

// Each row lets the query get one step further than the row before it and then fails that step.
// The expected calls grow accordingly, and the releases at their end cover only what was already
// obtained.
TEST(FakeWmiQuery, FailedStepPrintsItsLineAndReleasesWhatItHeld) {
    const Strings start = {"CoInitializeEx", "CoInitializeSecurity", "CreateInstance",
                           "CoCreateInstance"};
    auto after = [&](Strings tail) {
        Strings calls = start;
        calls.insert(calls.end(), tail.begin(), tail.end());
        return calls;
    };
    struct Case {
        const char* what;
        std::string script;
        HRESULT security;  // S_OK: Wine's own CoInitializeSecurity
        std::string output;
        Strings calls;
    } cases[] = {
        {"security",
         "",
         E_ACCESSDENIED,
         "Failed to initialize security. Error code = 0x80070005\n",
         {"CoInitializeEx", "CoUninitialize"}},
        {"locator", "create 0x80040154", S_OK,
         "Failed to create IWbemLocator object. Err code = 0x80040154\n",
         after({"CoUninitialize"})},
        {"connect", "connect 0x8004100e", S_OK, "Could not connect. Error code = 0x8004100e\n",
         after({"ConnectServer", "release locator", "CoUninitialize"})},
        {"proxy blanket", "blanket 0x80070005", S_OK,
         "Could not set proxy blanket. Error code = 0x80070005\n",
         after({"ConnectServer", "SetBlanket", "release services", "release locator",
                "CoUninitialize"})},
        {"query", "query 0x80041017", S_OK,
         "Query for operating system name failed. Error code = 0x80041017\n",
         after({"ConnectServer", "SetBlanket", "ExecQuery", "release services", "release locator",
                "CoUninitialize"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::FakeWmi wmi;
        // The object would put NEVER into the list if the query went on after a failed step. An
        // empty first line, as in the security row, is passed over.
        wmi.SetScript(c.script + "\nobject strings 0 NEVER\n");
        securityResult = c.security;
        // With S_OK the entry is replaced by its own current value, which changes nothing and lets
        // both kinds of row share one declaration.
        test::ScopedComCall security(
            comCalls.CoInitializeSecurity,
            c.security == S_OK ? comCalls.CoInitializeSecurity : SecurityWithResult);
        Strings list{"kept"};
        EXPECT_EQ(Query(list), c.output);
        EXPECT_EQ(list, Strings{"kept"});
        EXPECT_EQ(wmi.Calls(), c.calls);
        ExpectAllReleased(wmi);
    }
}

TEST(FakeWmiQuery, FailureLineIgnoresAndKeepsTheHostsStreamFormat) {
    test::FakeWmi wmi;
    wmi.SetScript("connect 0x8004100e\n");
    // Formats that would show in the number if the query relied on them: uppercase and showbase
    // turn hexadecimal 8004100e into 0X8004100E, and dec prints it in decimal.
    std::cout << std::uppercase << std::showbase << std::dec;
    const std::ios_base::fmtflags hostFlags = std::cout.flags();
    Strings list;
    EXPECT_EQ(Query(list), "Could not connect. Error code = 0x8004100e\n");
    EXPECT_EQ(std::cout.flags(), hostFlags);
    // std::cout is shared by the whole process; dec with skipws is the state of a new stream, so
    // later tests start from the default.
    std::cout.flags(std::ios_base::dec | std::ios_base::skipws);
}

// RPC_E_TOO_LATE is a failure code like the E_ACCESSDENIED that ends the query in the failed
// security step, so the query has to single it out. COM gives it when the process already has its
// security set.
TEST(FakeWmiQuery, SecurityAlreadySetIsAcceptedSilently) {
    test::FakeWmi wmi;
    wmi.SetScript("object strings 0 BOARD\n");
    securityResult = RPC_E_TOO_LATE;
    test::ScopedComCall security(comCalls.CoInitializeSecurity, SecurityWithResult);
    Strings list;
    EXPECT_EQ(Query(list), "");
    EXPECT_EQ(list, Strings{"BOARD"});
    ExpectAllReleased(wmi);
}

// As on Windows: the process's security is set once, later calls are too late.
decltype(comCalls.CoInitializeSecurity) realSecurity;
int securityCalls = 0;
HRESULT WINAPI SecurityOnce(PSECURITY_DESCRIPTOR descriptor, LONG services,
                            SOLE_AUTHENTICATION_SERVICE* list, void* reserved1, DWORD level,
                            DWORD impersonation, void* authentication, DWORD capabilities,
                            void* reserved3) {
    // The postfix increment compares the old value: the first call sees 0 and goes through, the
    // second sees 1 and is too late. Both are counted, hence the 2 the test expects.
    if (securityCalls++ > 0) return RPC_E_TOO_LATE;
    return realSecurity(descriptor, services, list, reserved1, level, impersonation, authentication,
                        capabilities, reserved3);
}

TEST(FakeWmiQuery, SecondQueryInTheProcessCompletesToo) {
    test::FakeWmi wmi;
    wmi.SetScript("object strings 0 FIRST SECOND\n");
    // Saved before the replacement, because SecurityOnce forwards its first call through this
    // pointer and would otherwise have nothing to call, or itself.
    realSecurity = comCalls.CoInitializeSecurity;
    securityCalls = 0;
    test::ScopedComCall security(comCalls.CoInitializeSecurity, SecurityOnce);
    Strings list;
    EXPECT_EQ(Query(list), "");
    EXPECT_EQ(Query(list), "");
    EXPECT_EQ(securityCalls, 2);
    EXPECT_EQ(list, (Strings{"FIRST", "SECOND", "FIRST", "SECOND"}));
    ExpectAllReleased(wmi);
}

// Fails the BSTR allocation whose turn comes, counting both allocators.
struct AllocationFailure {
    // The allocation that fails, counted from 1 and lowered by each call of either allocator. At 3
    // the calls see 2, 1 and 0, so the third fails; after that it is negative and allocations
    // succeed again.
    int turn = 0;
    decltype(comCalls.SysAllocString) allocate = nullptr;
    decltype(comCalls.SysAllocStringLen) allocateLength = nullptr;
} allocationFailure;

BSTR WINAPI FailingAllocate(const OLECHAR* text) {
    return --allocationFailure.turn == 0 ? nullptr : allocationFailure.allocate(text);
}
BSTR WINAPI FailingAllocateLength(const OLECHAR* text, UINT length) {
    return --allocationFailure.turn == 0 ? nullptr : allocationFailure.allocateLength(text, length);
}

TEST(FakeWmiQuery, ExhaustedMemoryThrowsAfterReleasingEverything) {
    struct Case {
        const char* what;
        // The query's strings in the order it allocates them. Turns 2 and 3 leave the same calls
        // because both strings are made before ExecQuery. A new allocation ahead of one of these
        // shifts all later turns.
        int turn;
        Strings calls;  // from ConnectServer on
    } cases[] = {
        {"namespace", 1, {"release locator", "CoUninitialize"}},
        {"query language",
         2,
         {"ConnectServer", "SetBlanket", "release services", "release locator", "CoUninitialize"}},
        {"query text",
         3,
         {"ConnectServer", "SetBlanket", "release services", "release locator", "CoUninitialize"}},
        {"property name",
         4,
         {"ConnectServer", "SetBlanket", "ExecQuery", "Next", "release object1", "release services",
          "release locator", "release enumerator", "CoUninitialize"}},
        {"copy of an element",
         5,
         {"ConnectServer", "SetBlanket", "ExecQuery", "Next", "Get", "SafeArrayDestroy",
          "release object1", "release services", "release locator", "release enumerator",
          "CoUninitialize"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::FakeWmi wmi;
        wmi.SetScript("object strings 0 FIRST SECOND\n");
        allocationFailure = {c.turn, comCalls.SysAllocString, comCalls.SysAllocStringLen};
        test::ScopedComCall allocate(comCalls.SysAllocString, FailingAllocate);
        test::ScopedComCall allocateLength(comCalls.SysAllocStringLen, FailingAllocateLength);
        Strings list;
        HRESULT thrown = S_OK;
        const std::string output = test::CaptureStdout([&] {
            // Caught inside the captured function, so that the capture ends in the normal way and
            // its text can still be compared.
            try {
                QueryConfigOptions(list);
            } catch (const ComError& error) {
                thrown = error.code();
            }
        });
        EXPECT_EQ(output, "");
        EXPECT_EQ(thrown, E_OUTOFMEMORY);
        Strings calls = wmi.Calls();
        // Cuts off the beginning that all rows share. The assertion below guards connect + 1,
        // which is undefined when the name was not found.
        const auto connect = std::find(calls.begin(), calls.end(), "CoCreateInstance");
        ASSERT_NE(connect, calls.end());
        EXPECT_EQ(Strings(connect + 1, calls.end()), c.calls);
        ExpectAllReleased(wmi);
    }
}

int WINAPI FailingConversion(UINT, DWORD, LPCWCH, int, LPSTR, int, LPCCH, LPBOOL) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
}

// A double-byte code page: every unit above 0x7F takes two bytes, and a buffer
// too small for the whole text fails as WideCharToMultiByte does.
int WINAPI DoubleByteConversion(UINT, DWORD, LPCWCH text, int units, LPSTR out, int size, LPCCH,
                                LPBOOL) {
    std::string bytes;
    for (int i = 0; i < units; ++i) {
        // For U+3042 the lead byte is 0x80 | 0x30 = 0xB0 and the second byte 0x42. A unit up to
        // 0x7F adds only its own byte.
        if (text[i] > 0x7F) bytes += static_cast<char>(0x80 | (text[i] >> 8));
        bytes += static_cast<char>(text[i] & 0x7F);
    }
    // A size of 0 asks for the length needed and writes nothing, as with WideCharToMultiByte.
    if (size == 0) return static_cast<int>(bytes.size());
    if (size < static_cast<int>(bytes.size())) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(bytes.begin(), bytes.end(), out);
    return static_cast<int>(bytes.size());
}

TEST(FakeWmiQuery, MultibyteTextIsCutToOneBytePerUnit) {
    test::FakeWmi wmi;
    wmi.SetScript("object strings 0 " + test::ScriptText(u"AB\u3042C") + "\n");
    test::ScopedComCall conversion(comCalls.WideCharToMultiByte, DoubleByteConversion);
    Strings list;
    QueryConfigOptions(list);
    // Four units become the five bytes 41 42 B0 42 43, and the limit of one byte per unit keeps
    // the first four, so C is lost. The last byte is written \x42 because a plain B would be read
    // as part of the hexadecimal escape before it.
    EXPECT_EQ(list, (Strings{std::string("AB\xB0\x42", 4)}));
    ExpectAllReleased(wmi);
}

TEST(FakeWmiQuery, FailedConversionThrowsTheWindowsErrorAfterReleasingEverything) {
    test::FakeWmi wmi;
    wmi.SetScript("object strings 0 BOARD\n");
    test::ScopedComCall conversion(comCalls.WideCharToMultiByte, FailingConversion);
    Strings list;
    try {
        QueryConfigOptions(list);
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& error) {
        const auto* comError = dynamic_cast<const ComError*>(&error);
        ASSERT_NE(comError, nullptr);
        // HRESULT_FROM_WIN32 wraps error 1113 (0x459) as the failing HRESULT 0x80070459.
        EXPECT_EQ(comError->code(), HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION));
    }
    // The object comes first here: it is still held when the conversion fails and is released
    // while the exception leaves the query.
    EXPECT_TRUE(EndsWith(wmi.Calls(), {"release object1", "release services", "release locator",
                                       "release enumerator", "CoUninitialize"}));
    ExpectAllReleased(wmi);
}

}  // namespace
}  // namespace qvignition
