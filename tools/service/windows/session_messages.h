// The warning before the action, shown to the users signed in to this PC
// through WTSAPI32.dll (loaded from the system folder): a notice, or a yes/no
// question that each session answers. Every call goes through one table, so
// that tests see the sessions and their answers without a desktop.
#pragma once

#include <windows.h>
#include <wtsapi32.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tools/service/session_answer.h"

namespace qvignition::service {

struct SessionCalls {
    BOOL(WINAPI* enumerateSessions)
    (HANDLE server, DWORD reserved, DWORD version, PWTS_SESSION_INFOW* sessions, DWORD* count);
    BOOL(WINAPI* querySessionInformation)
    (HANDLE server, DWORD session, WTS_INFO_CLASS infoClass, LPWSTR* buffer, DWORD* bytes);
    void(WINAPI* freeMemory)(PVOID memory);
    BOOL(WINAPI* sendMessage)
    (HANDLE server, DWORD session, LPWSTR title, DWORD titleBytes, LPWSTR text, DWORD textBytes,
     DWORD style, DWORD timeoutSeconds, DWORD* response, BOOL wait);
    // The token of the session's user, which the caller closes.
    BOOL(WINAPI* queryUserToken)(ULONG session, PHANDLE token);
};

// The real calls.
const SessionCalls& WindowsSessionCalls();

struct SessionWarning {
    std::wstring title;
    std::wstring text;
    uint32_t timeoutSeconds = 60;  // then the message closes by itself
    bool askToPostpone = false;    // a yes/no question; otherwise a notice that is only shown
    // The question only to the sessions whose user is an administrator (as
    // its token, or its elevated twin, says); the others get `notice`.
    bool postponeByAdministrators = false;
    std::wstring notice{};
    bool nobodyIsAdministrator = false;  // no session's user counts as one
};

class SessionWarner {
  public:
    explicit SessionWarner(const SessionCalls& calls = WindowsSessionCalls());
    SessionWarner(const SessionWarner&) = delete;
    SessionWarner& operator=(const SessionWarner&) = delete;

    // Sends `warning` to every active session that has a signed-in user (not
    // session 0), each on a thread of its own, and returns at once; each answer
    // says whether the session's user is known to be an administrator when
    // the question went to administrators only. `answered`
    // gets Listed first, with how many sessions the warning goes to (0 when
    // none), then each session's answer once, on that session's thread, as it
    // comes; or one NotReachable when the sessions cannot be listed (Listed
    // and that from a thread of the warner's as well; only when no thread can
    // be started at all is that said on the caller's thread, before Warn
    // returns).
    // Answers are given one at a time. `answered` must not destroy the warner,
    // and the warner goes before anything that `answered` uses.
    void Warn(const SessionWarning& warning, std::function<void(const SessionAnswer&)> answered);

    // Never waits for a message still on a screen: answers that come after it
    // are dropped, and a message not yet on its way is not sent. It waits only
    // for an answer being given at that moment.
    ~SessionWarner();

  private:
    // The lock and the flag that the warner's threads share with it; they keep
    // it as long as they run.
    struct Gate;
    using Answered = std::function<void(const SessionAnswer&)>;

    static void WarnEverySession(const SessionCalls& calls, const std::shared_ptr<Gate>& gate,
                                 const SessionWarning& warning, const Answered& answered);
    static void WarnOneSession(const SessionCalls& calls, Gate& gate, const SessionWarning& warning,
                               SessionAnswer addressee, const Answered& answered);

    SessionCalls calls_;  // a copy: the threads may outlive the table given
    std::shared_ptr<Gate> gate_;
};

}  // namespace qvignition::service
