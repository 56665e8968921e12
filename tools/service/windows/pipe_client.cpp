#include "tools/service/windows/pipe_client.h"

#include <exception>
#include <vector>

#include "tools/common/windows/windows_text.h"

namespace qvignition::service {

using tools::UniqueHandle;
using tools::Utf8;

namespace {

// Acting as the pipe's client until it goes out of scope.
class ClientImpersonation {
  public:
    explicit ClientImpersonation(HANDLE pipe) : acting_(ImpersonateNamedPipeClient(pipe)) {}
    // A thread that cannot return to the service's own account must not go on.
    ~ClientImpersonation() {
        if (acting_ && !RevertToSelf()) std::terminate();
    }
    ClientImpersonation(const ClientImpersonation&) = delete;
    ClientImpersonation& operator=(const ClientImpersonation&) = delete;
    bool acting() const { return acting_; }

  private:
    const bool acting_;
};

std::vector<unsigned char> TokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
    DWORD size = 0;
    GetTokenInformation(token, kind, nullptr, 0, &size);
    std::vector<unsigned char> information(size);
    if (size == 0 || !GetTokenInformation(token, kind, information.data(), size, &size)) {
        return {};
    }
    return information;
}

// "DOMAIN\name" of a token's user; "" when it cannot be had.
std::string AccountOf(HANDLE token) {
    const std::vector<unsigned char> user = TokenInformation(token, TokenUser);
    if (user.empty()) return std::string();
    const PSID sid = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
    DWORD nameLength = 0;
    DWORD domainLength = 0;
    SID_NAME_USE use;
    LookupAccountSidW(nullptr, sid, nullptr, &nameLength, nullptr, &domainLength, &use);
    std::wstring name(nameLength, L'\0');
    std::wstring domain(domainLength, L'\0');
    if (nameLength == 0 || !LookupAccountSidW(nullptr, sid, name.data(), &nameLength, domain.data(),
                                              &domainLength, &use)) {
        return std::string();
    }
    name.resize(nameLength);
    domain.resize(domainLength);
    return Utf8(domain) + "\\" + Utf8(name);
}

bool AdministratorToken(HANDLE token) {
    const std::vector<unsigned char> user = TokenInformation(token, TokenUser);
    if (!user.empty() && IsWellKnownSid(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid,
                                        WinLocalSystemSid)) {
        return true;
    }
    const std::vector<unsigned char> information = TokenInformation(token, TokenGroups);
    if (information.empty()) return false;
    const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(information.data());
    for (DWORD index = 0; index < groups->GroupCount; ++index) {
        const SID_AND_ATTRIBUTES& group = groups->Groups[index];
        if (IsWellKnownSid(group.Sid, WinBuiltinAdministratorsSid) &&
            (group.Attributes & SE_GROUP_ENABLED) &&
            !(group.Attributes & SE_GROUP_USE_FOR_DENY_ONLY)) {
            return true;
        }
    }
    return false;
}

// The token the client connected as: its thread's identity as the pipe passed
// it, else its process's.
UniqueHandle ClientToken(HANDLE pipe, HANDLE process) {
    UniqueHandle token;
    {
        const ClientImpersonation impersonation(pipe);
        HANDLE opened = nullptr;
        // Checked as the service: a client may allow no more than identification.
        if (impersonation.acting() &&
            OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &opened)) {
            token.reset(opened);
        }
    }
    HANDLE opened = nullptr;
    if (!token && process && OpenProcessToken(process, TOKEN_QUERY, &opened)) token.reset(opened);
    return token;
}

std::string ImageOf(HANDLE process) {
    if (!process) return std::string();
    std::wstring path(32768, L'\0');
    DWORD length = static_cast<DWORD>(path.size());
    if (!QueryFullProcessImageNameW(process, 0, path.data(), &length)) return std::string();
    path.resize(length);
    return Utf8(path);
}

}  // namespace

bool IsAdministrator(HANDLE token, bool linked) {
    if (AdministratorToken(token)) return true;
    if (!linked) return false;
    const std::vector<unsigned char> twin = TokenInformation(token, TokenLinkedToken);
    if (twin.empty()) return false;
    const UniqueHandle elevated(
        reinterpret_cast<const TOKEN_LINKED_TOKEN*>(twin.data())->LinkedToken);
    return AdministratorToken(elevated.get());
}

PipeClient IdentifyPipeClient(HANDLE pipe, bool nobodyIsAdministrator) {
    PipeClient client;
    ULONG processId = 0;
    if (GetNamedPipeClientProcessId(pipe, &processId)) client.processId = processId;
    if (processId) {
        client.process.reset(
            OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, processId));
    }
    if (const UniqueHandle token = ClientToken(pipe, client.process.get())) {
        client.user = AccountOf(token.get());
        client.administrator = !nobodyIsAdministrator && IsAdministrator(token.get(), false);
    }
    client.image = ImageOf(client.process.get());
    return client;
}

}  // namespace qvignition::service
