// The warning to user sessions in-process under Wine, through fakes of the
// WTS calls: who is warned, the message and its answers, memory given back,
// a warner that does not wait for a message on the screen, and the real calls.
#include <gtest/gtest.h>
#include <windows.h>
#include <wtsapi32.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

#include "tests/windows/collected.h"
#include "tools/common/windows/unique_handle.h"
#include "tools/common/windows/windows_text.h"
#include "tools/service/windows/session_messages.h"

namespace qvignition::test {
namespace {

using tools::Utf8;

// A session as the fake WTS calls list it.
struct FakeSession {
    DWORD id;
    WTS_CONNECTSTATE_CLASS state;
    const wchar_t* user;    // nullptr: its user cannot be queried
    const wchar_t* domain;  // nullptr: its domain cannot be queried
    DWORD response;         // what WTSSendMessageW answers; 0: it fails with ERROR_ACCESS_DENIED
    bool administrator = false;  // WTSQueryUserToken gives a token of an administrator
};

// What the fake WTS calls answer and were given; the warner calls them from
// its threads.
struct FakeSessionState {
    std::mutex mutex;
    std::vector<FakeSession> sessions;
    bool listingFails = false;
    std::vector<std::string> messages;  // each message sent, as text
    int allocations = 0;                // given out and not yet freed
    HANDLE shownEvent = nullptr;        // set when a message is sent
    HANDLE closeEvent = nullptr;        // when set up: each message stays until it is set
};
FakeSessionState fakeSessions;

template <typename T>
T* FakeAllocation(size_t count) {
    std::lock_guard lock(fakeSessions.mutex);
    ++fakeSessions.allocations;
    return static_cast<T*>(LocalAlloc(LPTR, count * sizeof(T)));
}

void WINAPI FakeFreeMemory(PVOID memory) {
    std::lock_guard lock(fakeSessions.mutex);
    --fakeSessions.allocations;
    LocalFree(memory);
}

BOOL WINAPI FakeEnumerateSessions(HANDLE server, DWORD reserved, DWORD version,
                                  PWTS_SESSION_INFOW* sessions, DWORD* count) {
    std::vector<FakeSession> listed;
    {
        std::lock_guard lock(fakeSessions.mutex);
        if (fakeSessions.listingFails || server != WTS_CURRENT_SERVER_HANDLE || reserved != 0 ||
            version != 1) {
            SetLastError(RPC_S_SERVER_UNAVAILABLE);
            return FALSE;
        }
        listed = fakeSessions.sessions;
    }
    *sessions = FakeAllocation<WTS_SESSION_INFOW>(listed.size());
    *count = static_cast<DWORD>(listed.size());
    for (size_t index = 0; index < listed.size(); ++index) {
        (*sessions)[index].SessionId = listed[index].id;
        (*sessions)[index].State = listed[index].state;
        (*sessions)[index].pWinStationName = const_cast<wchar_t*>(L"Console");
    }
    return TRUE;
}

BOOL WINAPI FakeQuerySession(HANDLE, DWORD session, WTS_INFO_CLASS infoClass, LPWSTR* buffer,
                             DWORD* bytes) {
    const wchar_t* text = nullptr;
    {
        std::lock_guard lock(fakeSessions.mutex);
        for (const FakeSession& fake : fakeSessions.sessions) {
            if (fake.id != session) continue;
            if (infoClass == WTSUserName) text = fake.user;
            if (infoClass == WTSDomainName) text = fake.domain;
        }
    }
    if (!text) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const size_t length = wcslen(text) + 1;
    *buffer = FakeAllocation<wchar_t>(length);
    wcscpy(*buffer, text);
    *bytes = static_cast<DWORD>(length * sizeof(wchar_t));
    return TRUE;
}

BOOL WINAPI FakeSendMessage(HANDLE, DWORD session, LPWSTR title, DWORD titleBytes, LPWSTR text,
                            DWORD textBytes, DWORD style, DWORD timeout, DWORD* response,
                            BOOL wait) {
    char styleText[16];
    std::snprintf(styleText, sizeof styleText, "0x%05lx", style);
    DWORD answer = 0;
    HANDLE closeEvent = nullptr;
    {
        std::lock_guard lock(fakeSessions.mutex);
        fakeSessions.messages.push_back(
            "session " + std::to_string(session) + ": " +
            Utf8(std::wstring(title, titleBytes / sizeof(wchar_t))) + " | " +
            Utf8(std::wstring(text, textBytes / sizeof(wchar_t))) + " | " + styleText + " " +
            std::to_string(timeout) + " s" + (wait ? " waiting" : ""));
        for (const FakeSession& fake : fakeSessions.sessions) {
            if (fake.id == session) answer = fake.response;
        }
        closeEvent = fakeSessions.closeEvent;
        if (fakeSessions.shownEvent) SetEvent(fakeSessions.shownEvent);
    }
    // On the screen until the test closes it, bounded so that a warner that
    // waits for it fails instead of hanging.
    if (closeEvent) WaitForSingleObject(closeEvent, 30000);
    if (answer == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    *response = answer;
    return TRUE;
}

// The token of the test's own process (an administrator under Wine) for the
// sessions that are an administrator's; none for the others.
BOOL WINAPI FakeQueryUserToken(ULONG session, PHANDLE token) {
    bool administrator = false;
    {
        std::lock_guard lock(fakeSessions.mutex);
        for (const FakeSession& fake : fakeSessions.sessions) {
            if (fake.id == session) administrator = fake.administrator;
        }
    }
    if (!administrator) {
        SetLastError(ERROR_NO_TOKEN);
        return FALSE;
    }
    return OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, token);
}

constexpr service::SessionCalls kFakeSessionCalls{&FakeEnumerateSessions, &FakeQuerySession,
                                                  &FakeFreeMemory, &FakeSendMessage,
                                                  &FakeQueryUserToken};

std::string Describe(const service::SessionAnswer& answer) {
    using Kind = service::SessionAnswer::Kind;
    if (answer.kind == Kind::Listed) return "listed " + std::to_string(answer.sessions);
    const char* kinds[] = {"listed", "shown", "yes", "no", "not answered", "not reachable"};
    std::string text = "session " + std::to_string(answer.session) + " (" + answer.user +
                       "): " + kinds[static_cast<int>(answer.kind)];
    if (answer.kind == Kind::NotReachable) text += ": " + answer.error;
    if (answer.administrator) text += ", an administrator";
    return text;
}

// The answers a warning gets. `released` is set once the warner's threads
// have all let go of the callback, which each does when it has finished: then
// no answer can come any more.
class AnswerSink {
  public:
    std::function<void(const service::SessionAnswer&)> Callback() {
        struct Release {
            HANDLE event;
            ~Release() { SetEvent(event); }
        };
        std::shared_ptr<Release> release(new Release{released_.get()});
        return
            [this, release](const service::SessionAnswer& answer) { lines_.Add(Describe(answer)); };
    }
    bool WaitUntilReleased() {
        return WaitForSingleObject(released_.get(), 30000) == WAIT_OBJECT_0;
    }
    // In order of the sessions: each comes on a thread of its own.
    std::vector<std::string> Sorted() {
        std::vector<std::string> lines = lines_.lines();
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    LineSink& lines() { return lines_; }

  private:
    LineSink lines_;
    tools::UniqueHandle released_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

class SessionWarnerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::lock_guard lock(fakeSessions.mutex);
        fakeSessions.sessions.clear();
        fakeSessions.listingFails = false;
        fakeSessions.messages.clear();
        fakeSessions.allocations = 0;
        fakeSessions.shownEvent = nullptr;
        fakeSessions.closeEvent = nullptr;
    }
    std::vector<std::string> Messages() {
        std::lock_guard lock(fakeSessions.mutex);
        std::vector<std::string> messages = fakeSessions.messages;
        std::sort(messages.begin(), messages.end());
        return messages;
    }
    int Allocations() {
        std::lock_guard lock(fakeSessions.mutex);
        return fakeSessions.allocations;
    }
    // `byAdministrators`: the question to administrators only, the notice to the others.
    static service::SessionWarning Warning(bool askToPostpone, bool byAdministrators = false) {
        service::SessionWarning warning{L"qvignition", L"Shutdown in 60 s.", 45, askToPostpone};
        warning.postponeByAdministrators = byAdministrators;
        warning.notice = L"Notice: shutdown in 60 s.";
        return warning;
    }
};

struct WarnCase {
    const char* name;
    std::vector<FakeSession> sessions;
    bool listingFails;
    bool askToPostpone;
    std::vector<std::string> answers;   // sorted
    std::vector<std::string> messages;  // sorted
    bool byAdministrators = false;
};

class SessionWarnerCases : public SessionWarnerTest,
                           public ::testing::WithParamInterface<WarnCase> {};

TEST_P(SessionWarnerCases, EachSignedInSessionIsWarnedAndAnswersOnce) {
    const WarnCase& test = GetParam();
    {
        std::lock_guard lock(fakeSessions.mutex);
        fakeSessions.sessions = test.sessions;
        fakeSessions.listingFails = test.listingFails;
    }
    AnswerSink answers;
    {
        service::SessionWarner warner(kFakeSessionCalls);
        warner.Warn(Warning(test.askToPostpone, test.byAdministrators), answers.Callback());
        for (const std::string& answer : test.answers) {
            ASSERT_TRUE(answers.lines().WaitFor(answer)) << answer;
        }
    }
    ASSERT_TRUE(answers.WaitUntilReleased());
    EXPECT_EQ(answers.Sorted(), test.answers);
    // How many are warned comes before any of them answers.
    const std::vector<std::string> inOrder = answers.lines().lines();
    ASSERT_FALSE(inOrder.empty());
    EXPECT_EQ(inOrder.front().rfind("listed ", 0) == 0,
              test.answers.front().rfind("listed ", 0) == 0)
        << inOrder.front();
    EXPECT_EQ(Messages(), test.messages);
    EXPECT_EQ(Allocations(), 0) << "WTS memory not freed";
}

const char kQuestion[] = "qvignition | Shutdown in 60 s. | 0x50034 45 s waiting";
const char kNotice[] = "qvignition | Shutdown in 60 s. | 0x50030 45 s";
const std::string kAccessDenied = tools::WindowsErrorText(ERROR_ACCESS_DENIED);

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionWarnerCases,
    ::testing::Values(
        WarnCase{"NoSessionListed", {}, false, true, {"listed 0"}, {}},
        // The services' session, the sign-in screen, a session nobody is signed in to.
        WarnCase{"NoSignedInUser",
                 {{0, WTSActive, L"SYSTEM", L"NT AUTHORITY", IDYES},
                  {1, WTSConnected, L"", L"", IDYES},
                  {2, WTSDisconnected, L"driver", L"FLEET", IDYES},
                  {3, WTSActive, L"", L"", IDYES}},
                 false,
                 true,
                 {"listed 0"},
                 {}},
        WarnCase{"QuestionsAnswered",
                 {{1, WTSActive, L"driver", L"FLEET", IDYES},
                  {2, WTSActive, L"mechanic", L"", IDNO},
                  {3, WTSActive, nullptr, nullptr, IDTIMEOUT},
                  {4, WTSActive, L"office", nullptr, 0}},
                 false,
                 true,
                 {"listed 4", "session 1 (FLEET\\driver): yes", "session 2 (mechanic): no",
                  "session 3 (): not answered",
                  "session 4 (office): not reachable: WTSSendMessageW failed: " + kAccessDenied},
                 {std::string("session 1: ") + kQuestion, std::string("session 2: ") + kQuestion,
                  std::string("session 3: ") + kQuestion, std::string("session 4: ") + kQuestion}},
        WarnCase{
            "NoticeShown",
            {{1, WTSActive, L"driver", L"FLEET", IDASYNC}, {2, WTSActive, L"office", L"FLEET", 0}},
            false,
            false,
            {"listed 2", "session 1 (FLEET\\driver): shown",
             "session 2 (FLEET\\office): not reachable: WTSSendMessageW failed: " + kAccessDenied},
            {std::string("session 1: ") + kNotice, std::string("session 2: ") + kNotice}},
        // hold_by "administrators": the question only where the user's token is one.
        WarnCase{"QuestionsToAdministratorsOnly",
                 {{1, WTSActive, L"driver", L"FLEET", IDYES, true},
                  {2, WTSActive, L"office", L"FLEET", IDASYNC, false}},
                 false,
                 true,
                 {"listed 2", "session 1 (FLEET\\driver): yes, an administrator",
                  "session 2 (FLEET\\office): shown"},
                 {std::string("session 1: ") + kQuestion,
                  "session 2: qvignition | Notice: shutdown in 60 s. | 0x50030 45 s"},
                 true},
        WarnCase{"ListingFails",
                 {{1, WTSActive, L"driver", L"FLEET", IDYES}},
                 true,
                 true,
                 {"session 0 (): not reachable: WTSEnumerateSessionsW failed: " +
                  tools::WindowsErrorText(RPC_S_SERVER_UNAVAILABLE)},
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionWarnerTest, TheWarnerGoesWithoutWaitingForAMessageStillOnTheScreen) {
    const tools::UniqueHandle shown(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    const tools::UniqueHandle close(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    {
        std::lock_guard lock(fakeSessions.mutex);
        fakeSessions.sessions = {{1, WTSActive, L"driver", L"FLEET", IDYES}};
        fakeSessions.shownEvent = shown.get();
        fakeSessions.closeEvent = close.get();
    }
    AnswerSink answers;
    {
        service::SessionWarner warner(kFakeSessionCalls);
        warner.Warn(Warning(true), answers.Callback());
        ASSERT_EQ(WaitForSingleObject(shown.get(), 30000), WAIT_OBJECT_0);
    }
    // Answered only now that the warner is gone.
    SetEvent(close.get());
    ASSERT_TRUE(answers.WaitUntilReleased());
    EXPECT_EQ(answers.Sorted(), std::vector<std::string>{"listed 1"});
    EXPECT_EQ(Messages(), std::vector<std::string>{std::string("session 1: ") + kQuestion});
}

// WTSAPI32.dll from the system folder, as Wine answers: no session is listed.
TEST_F(SessionWarnerTest, TheRealCallsListNoSessionUnderWine) {
    AnswerSink answers;
    {
        service::SessionWarner warner;
        warner.Warn(Warning(true), answers.Callback());
        ASSERT_TRUE(answers.lines().WaitFor("listed "));
    }
    ASSERT_TRUE(answers.WaitUntilReleased());
    EXPECT_EQ(answers.Sorted(), std::vector<std::string>{"listed 0"});
}

}  // namespace
}  // namespace qvignition::test
