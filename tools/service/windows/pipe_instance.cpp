#include "tools/service/windows/pipe_instance.h"

#include <sddl.h>

#include "tools/common/windows/windows_text.h"

namespace qvignition::service {

using tools::UniqueHandle;
using tools::WindowsErrorText;

namespace {

// At the end, how often and how long to wait for cancelled operations.
constexpr int kEndWaits = 50;
constexpr DWORD kEndWaitMilliseconds = 100;

// The process that serves `name` now, in words, or "" when it cannot be had.
// Asked as an anonymous client, so that the other server cannot act as the
// service's account.
std::string OtherServer(const std::wstring& name) {
    const UniqueHandle client(CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, 0, nullptr,
                                          OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS,
                                          nullptr));
    ULONG process = 0;
    if (!client || !GetNamedPipeServerProcessId(client.get(), &process)) return std::string();
    return "; that program is process " + std::to_string(process);
}

}  // namespace

PipeListener::PipeListener(PipeShape shape, std::function<void(const std::string&)> log)
    : shape_(std::move(shape)),
      log_(std::move(log)),
      connected_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

PipeListener::~PipeListener() {
    Close();
}

bool PipeListener::Listen(bool first) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::string fault;
    bool taken = false;
    if (!connected_) {
        fault = "it cannot wait for clients: " + WindowsErrorText(GetLastError());
    } else if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
                   shape_.security.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        fault = "its security cannot be set: " + WindowsErrorText(GetLastError());
    } else {
        const tools::UniqueLocal<> owned(descriptor);
        SECURITY_ATTRIBUTES security{sizeof security, descriptor, FALSE};
        instance_.reset(CreateNamedPipeW(
            shape_.name.c_str(),
            shape_.direction | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
            shape_.mostInstances, shape_.bufferSize, shape_.bufferSize, 0, &security));
        if (!instance_) {
            const DWORD error = GetLastError();
            // Windows refuses a first instance of a name that exists with
            // "access denied"; Wine, which makes it beside one in the same
            // direction, says "busy" when that server has all its instances.
            taken = first && (error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY);
            fault = taken ? "another program serves that name, and the service never serves "
                            "beside it (" +
                                WindowsErrorText(error) + ")"
                          : WindowsErrorText(error);
        } else {
            fault = WaitForClient();
        }
    }
    Report(fault, taken);
    return fault.empty();
}

std::string PipeListener::WaitForClient() {
    for (;;) {
        ResetEvent(connected_.get());
        connect_ = OVERLAPPED{};
        connect_.hEvent = connected_.get();
        if (ConnectNamedPipe(instance_.get(), &connect_) ||
            GetLastError() == ERROR_PIPE_CONNECTED) {
            SetEvent(connected_.get());
        } else if (GetLastError() == ERROR_NO_DATA) {
            // A client came and went before it was waited for: an ordinary
            // client, and the instance serves the next one.
            DisconnectNamedPipe(instance_.get());
            continue;
        } else if (GetLastError() != ERROR_IO_PENDING) {
            const std::string fault =
                "it cannot wait for clients: " + WindowsErrorText(GetLastError());
            instance_.reset();
            return fault;
        }
        return std::string();
    }
}

UniqueHandle PipeListener::Take() {
    DWORD unused = 0;
    // The event is set: the wait returns at once. (Wine sets the event a moment
    // before the result is filled in, so a look without waiting may see none.)
    const bool connected = GetOverlappedResult(instance_.get(), &connect_, &unused, TRUE) ||
                           GetLastError() == ERROR_PIPE_CONNECTED;
    if (connected) return UniqueHandle(instance_.release());
    // The client left before it was taken: the same instance waits for the
    // next, so the name never lacks one.
    DisconnectNamedPipe(instance_.get());
    if (const std::string fault = WaitForClient(); !fault.empty()) Report(fault, false);
    return UniqueHandle();
}

void PipeListener::Close() {
    if (!instance_) return;
    CancelIoEx(instance_.get(), &connect_);
    DWORD unused = 0;
    GetOverlappedResult(instance_.get(), &connect_, &unused, TRUE);
    instance_.reset();
}

void PipeListener::ReportFull(unsigned most, const std::string& whom) {
    if (!toldFull_) {
        log_("the " + shape_.title + " " + tools::Utf8(shape_.name) + " serves " +
             std::to_string(most) + " " + whom + ", its most: more are refused until one leaves");
    }
    toldFull_ = true;
}

void PipeListener::Report(const std::string& fault, bool taken) {
    const std::string pipe = "the " + shape_.title + " " + tools::Utf8(shape_.name);
    if (!fault.empty() && fault != lastFault_) {
        log_("fault: " + pipe + " cannot be made: " + fault +
             (taken ? OtherServer(shape_.name) : std::string()) + "; trying again every " +
             std::to_string(kPipeRetryMilliseconds / 1000) + " s");
    } else if (fault.empty() && !lastFault_.empty()) {
        log_(pipe + " is served again");
    }
    lastFault_ = fault;
}

void AwaitCancelled(const std::function<size_t()>& left) {
    for (int wait = 0; wait < kEndWaits && left() > 0; ++wait) SleepEx(kEndWaitMilliseconds, TRUE);
}

PipeServerThread::PipeServerThread()
    : stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      error_(stop_ && wake_ ? ERROR_SUCCESS : GetLastError()) {}

PipeServerThread::~PipeServerThread() {
    if (thread_.joinable()) {
        SetEvent(stop_.get());
        thread_.join();
    }
}

DWORD PipeServerThread::Start(std::function<void()> run) {
    if (error_ == ERROR_SUCCESS) thread_ = std::thread(std::move(run));
    return error_;
}

bool PipeWrites::Start(HANDLE pipe, void* client, LPOVERLAPPED_COMPLETION_ROUTINE done) {
    writing = std::move(waiting);
    waiting.clear();
    overlapped = OVERLAPPED{};
    overlapped.hEvent = client;
    inFlight =
        WriteFileEx(pipe, writing.data(), static_cast<DWORD>(writing.size()), &overlapped, done);
    return inFlight;
}

bool PipeWrites::Completed(DWORD error, DWORD bytes) {
    inFlight = false;
    const bool written = error == ERROR_SUCCESS;
    if (written && bytes < writing.size()) waiting.insert(0, writing, bytes, std::string::npos);
    writing.clear();
    return written;
}

}  // namespace qvignition::service
