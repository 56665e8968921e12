#include "tools/service/windows/session_messages.h"

#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "tools/common/windows/system_library.h"
#include "tools/common/windows/windows_text.h"
#include "tools/service/windows/pipe_client.h"

namespace qvignition::service {

namespace {

using tools::CallSystemFunction;
using tools::Utf8;
using tools::WindowsErrorText;

constexpr wchar_t kSessionLibrary[] = L"WTSAPI32.dll";

BOOL WINAPI EnumerateSessions(HANDLE server, DWORD reserved, DWORD version,
                              PWTS_SESSION_INFOW* sessions, DWORD* count) {
    return CallSystemFunction<decltype(WTSEnumerateSessionsW)>(
        kSessionLibrary, "WTSEnumerateSessionsW", BOOL(FALSE), server, reserved, version, sessions,
        count);
}

BOOL WINAPI QuerySessionInformation(HANDLE server, DWORD session, WTS_INFO_CLASS infoClass,
                                    LPWSTR* buffer, DWORD* bytes) {
    return CallSystemFunction<decltype(WTSQuerySessionInformationW)>(
        kSessionLibrary, "WTSQuerySessionInformationW", BOOL(FALSE), server, session, infoClass,
        buffer, bytes);
}

void WINAPI FreeMemory(PVOID memory) {
    std::string failure;
    const std::optional<tools::SystemLibrary> library =
        tools::SystemLibrary::Load(kSessionLibrary, failure);
    decltype(&WTSFreeMemory) freeMemory = nullptr;
    if (library && library->Find("WTSFreeMemory", freeMemory, failure)) freeMemory(memory);
}

BOOL WINAPI SendMessageToSession(HANDLE server, DWORD session, LPWSTR title, DWORD titleBytes,
                                 LPWSTR text, DWORD textBytes, DWORD style, DWORD timeoutSeconds,
                                 DWORD* response, BOOL wait) {
    return CallSystemFunction<decltype(WTSSendMessageW)>(
        kSessionLibrary, "WTSSendMessageW", BOOL(FALSE), server, session, title, titleBytes, text,
        textBytes, style, timeoutSeconds, response, wait);
}

BOOL WINAPI QueryUserToken(ULONG session, PHANDLE token) {
    return CallSystemFunction<decltype(WTSQueryUserToken)>(kSessionLibrary, "WTSQueryUserToken",
                                                           BOOL(FALSE), session, token);
}

// Whether the session's user is an administrator: not when its token cannot be had.
bool SessionOfAdministrator(const SessionCalls& calls, DWORD session) {
    HANDLE token = nullptr;
    if (!calls.queryUserToken(session, &token)) return false;
    const tools::UniqueHandle held(token);
    return IsAdministrator(held.get(), true);
}

// Memory that a WTS call gave, released with the table's WTSFreeMemory.
struct SessionMemoryFreer {
    void(WINAPI* freeMemory)(PVOID memory);
    void operator()(void* memory) const { freeMemory(memory); }
};
template <typename T>
using SessionMemory = std::unique_ptr<T, SessionMemoryFreer>;

// The session's user name or domain; nothing when Windows cannot say.
std::optional<std::wstring> SessionText(const SessionCalls& calls, DWORD session,
                                        WTS_INFO_CLASS infoClass) {
    LPWSTR buffer = nullptr;
    DWORD bytes = 0;
    if (!calls.querySessionInformation(WTS_CURRENT_SERVER_HANDLE, session, infoClass, &buffer,
                                       &bytes)) {
        return std::nullopt;
    }
    const SessionMemory<wchar_t> text(buffer, {calls.freeMemory});
    return std::wstring(text ? text.get() : L"");
}

// The active sessions other than session 0 with a signed-in user: the session
// and its user in each answer. Nothing, with `error`, when they cannot be
// listed.
std::optional<std::vector<SessionAnswer>> SignedInSessions(const SessionCalls& calls,
                                                           std::string& error) {
    PWTS_SESSION_INFOW listed = nullptr;
    DWORD count = 0;
    if (!calls.enumerateSessions(WTS_CURRENT_SERVER_HANDLE, 0, 1, &listed, &count)) {
        error = "WTSEnumerateSessionsW failed: " + WindowsErrorText(GetLastError());
        return std::nullopt;
    }
    const SessionMemory<WTS_SESSION_INFOW> sessions(listed, {calls.freeMemory});
    std::vector<SessionAnswer> signedIn;
    for (DWORD index = 0; sessions && index < count; ++index) {
        const WTS_SESSION_INFOW& session = sessions.get()[index];
        // Session 0 holds the services and never a user's desktop.
        if (session.SessionId == 0 || session.State != WTSActive) continue;
        const std::optional<std::wstring> name = SessionText(calls, session.SessionId, WTSUserName);
        // An active session with no user name has nobody signed in. One whose
        // user cannot be told is warned all the same.
        if (name && name->empty()) continue;
        SessionAnswer addressee;
        addressee.session = session.SessionId;
        if (name) {
            const std::wstring domain =
                SessionText(calls, session.SessionId, WTSDomainName).value_or(L"");
            addressee.user = Utf8(domain.empty() ? *name : domain + L"\\" + *name);
        }
        signedIn.push_back(std::move(addressee));
    }
    return signedIn;
}

// Runs `work` on a detached thread of its own; empty, or why no thread can be
// started.
template <typename Work>
std::string StartDetached(Work&& work) {
    try {
        std::thread(std::forward<Work>(work)).detach();
        return std::string();
    } catch (const std::system_error& error) {
        return std::string("no thread can be started: ") + error.what();
    }
}

}  // namespace

struct SessionWarner::Gate {
    std::mutex mutex;
    bool open = true;  // false once the warner is gone

    bool IsOpen() {
        std::lock_guard lock(mutex);
        return open;
    }
    // Under the lock, so that the warner's destructor returns only after an
    // answer being given, and answers come one at a time.
    void Deliver(const Answered& answered, const SessionAnswer& answer) {
        std::lock_guard lock(mutex);
        if (open) answered(answer);
    }
};

SessionWarner::SessionWarner(const SessionCalls& calls)
    : calls_(calls), gate_(std::make_shared<Gate>()) {}

SessionWarner::~SessionWarner() {
    std::lock_guard lock(gate_->mutex);
    gate_->open = false;
}

void SessionWarner::Warn(const SessionWarning& warning, Answered answered) {
    // Listing the sessions asks the session manager, which may be slow to
    // answer: not on the caller's thread.
    const std::string failure = StartDetached([calls = calls_, gate = gate_, warning, answered] {
        WarnEverySession(calls, gate, warning, answered);
    });
    if (!failure.empty()) {
        SessionAnswer unreached;
        unreached.kind = SessionAnswer::Kind::NotReachable;
        unreached.error = failure;
        gate_->Deliver(answered, unreached);
    }
}

void SessionWarner::WarnEverySession(const SessionCalls& calls, const std::shared_ptr<Gate>& gate,
                                     const SessionWarning& warning, const Answered& answered) {
    if (!gate->IsOpen()) return;
    std::string error;
    const std::optional<std::vector<SessionAnswer>> sessions = SignedInSessions(calls, error);
    if (!sessions) {
        SessionAnswer unlisted;
        unlisted.kind = SessionAnswer::Kind::NotReachable;
        unlisted.error = error;
        gate->Deliver(answered, unlisted);
        return;
    }
    // How many it goes to, told before any session answers: a question may
    // take warn_seconds.
    SessionAnswer listed;
    listed.sessions = static_cast<uint32_t>(sessions->size());
    gate->Deliver(answered, listed);
    for (const SessionAnswer& addressee : *sessions) {
        const std::string failure = StartDetached([calls, gate, warning, addressee, answered] {
            WarnOneSession(calls, *gate, warning, addressee, answered);
        });
        if (!failure.empty()) {
            SessionAnswer unreached = addressee;
            unreached.kind = SessionAnswer::Kind::NotReachable;
            unreached.error = failure;
            gate->Deliver(answered, unreached);
        }
    }
}

void SessionWarner::WarnOneSession(const SessionCalls& calls, Gate& gate,
                                   const SessionWarning& warning, SessionAnswer addressee,
                                   const Answered& answered) {
    if (!gate.IsOpen()) return;
    std::wstring title = warning.title;
    if (warning.askToPostpone && warning.postponeByAdministrators) {
        addressee.administrator =
            !warning.nobodyIsAdministrator && SessionOfAdministrator(calls, addressee.session);
    }
    const BOOL wait =
        warning.askToPostpone && (!warning.postponeByAdministrators || addressee.administrator);
    std::wstring text = wait || !warning.askToPostpone ? warning.text : warning.notice;
    const DWORD style = (wait ? MB_YESNO : MB_OK) | MB_ICONWARNING | MB_SETFOREGROUND | MB_TOPMOST;
    DWORD response = 0;
    // A question waits for its answer or its timeout; a notice returns at once
    // (IDASYNC) and closes by itself after the timeout.
    if (!calls.sendMessage(WTS_CURRENT_SERVER_HANDLE, addressee.session, title.data(),
                           static_cast<DWORD>(title.size() * sizeof(wchar_t)), text.data(),
                           static_cast<DWORD>(text.size() * sizeof(wchar_t)), style,
                           warning.timeoutSeconds, &response, wait)) {
        addressee.kind = SessionAnswer::Kind::NotReachable;
        addressee.error = "WTSSendMessageW failed: " + WindowsErrorText(GetLastError());
    } else if (!wait) {
        addressee.kind = SessionAnswer::Kind::Shown;
    } else if (response == IDYES) {
        addressee.kind = SessionAnswer::Kind::Yes;
    } else if (response == IDNO) {
        addressee.kind = SessionAnswer::Kind::No;
    } else {
        // IDTIMEOUT, or closed without an answer.
        addressee.kind = SessionAnswer::Kind::NotAnswered;
    }
    gate.Deliver(answered, addressee);
}

const SessionCalls& WindowsSessionCalls() {
    static const SessionCalls calls{&EnumerateSessions, &QuerySessionInformation, &FreeMemory,
                                    &SendMessageToSession, &QueryUserToken};
    return calls;
}

}  // namespace qvignition::service
