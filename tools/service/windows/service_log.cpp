#include "tools/service/windows/service_log.h"

#include <cstdio>

#include "tools/common/windows/event_log_source.h"
#include "tools/common/windows/local_time.h"
#include "tools/common/windows/windows_text.h"

namespace qvignition::service {

using tools::Utf8;
using tools::Wide;
using tools::WindowsErrorText;

ApplicationEventLog::ApplicationEventLog()
    : source_(RegisterEventSourceW(nullptr, tools::kEventSourceName)) {}

ApplicationEventLog::~ApplicationEventLog() {
    if (source_) DeregisterEventSource(source_);
}

void ApplicationEventLog::Report(Notice notice, const std::string& text) const {
    if (!source_ || notice == Notice::None) return;
    const WORD type = notice == Notice::Error     ? EVENTLOG_ERROR_TYPE
                      : notice == Notice::Warning ? EVENTLOG_WARNING_TYPE
                                                  : EVENTLOG_INFORMATION_TYPE;
    const std::wstring wide = Wide(text);
    const wchar_t* strings[] = {wide.c_str()};
    // Event 1 of the service's message table is the text itself ("%1").
    ReportEventW(source_, type, 0, 1, nullptr, 1, 0, strings, nullptr);
}

ServiceLog::ServiceLog(bool toConsole, NoticeSink notices, uint64_t fileLimit)
    : toConsole_(toConsole), notices_(std::move(notices)), fileLimit_(fileLimit) {}

ServiceLog::~ServiceLog() {
    CloseFile();
}

void ServiceLog::UseFile(const std::wstring& path) {
    std::lock_guard lock(mutex_);
    CloseFile();
    path_ = path;
    lastOpenError_ = ERROR_SUCCESS;
    for (const std::string& line : held_) WriteToFile(line);
    held_.clear();
}

bool ServiceLog::HasFile() {
    std::lock_guard lock(mutex_);
    return !path_.empty();
}

void ServiceLog::Write(const std::string& text, Notice notice) {
    const std::string line = tools::LocalTimestamp() + " " + text + "\r\n";
    std::lock_guard lock(mutex_);
    if (toConsole_) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    if (path_.empty()) {
        held_.push_back(line);
    } else {
        WriteToFile(line);
    }
    if (notice != Notice::None && notices_) notices_(notice, text);
}

bool ServiceLog::OpenFile() {
    if (file_ != INVALID_HANDLE_VALUE) return true;
    if (path_.empty()) return false;
    // Readers may hold the log open; sharing deletion lets it be rotated meanwhile.
    file_ = CreateFileW(path_.c_str(), FILE_APPEND_DATA,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ != INVALID_HANDLE_VALUE) {
        lastOpenError_ = ERROR_SUCCESS;
        return true;
    }
    const DWORD error = GetLastError();
    // Said once for each new reason, on the console and in the event log.
    if (error != lastOpenError_) {
        lastOpenError_ = error;
        const std::string fault =
            "fault: the log file " + Utf8(path_) + " cannot be opened: " + WindowsErrorText(error);
        if (toConsole_)
            std::fprintf(stdout, "%s %s\n", tools::LocalTimestamp().c_str(), fault.c_str());
        if (notices_) notices_(Notice::Error, fault);
    }
    return false;
}

void ServiceLog::CloseFile() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
}

void ServiceLog::WriteToFile(const std::string& line) {
    if (!OpenFile()) return;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file_, &size) &&
        static_cast<uint64_t>(size.QuadPart) + line.size() > fileLimit_ && size.QuadPart > 0) {
        // The full file becomes <name>.1, replacing the one before it.
        CloseFile();
        MoveFileExW(path_.c_str(), (path_ + L".1").c_str(), MOVEFILE_REPLACE_EXISTING);
        if (!OpenFile()) return;
    }
    DWORD written = 0;
    WriteFile(file_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace qvignition::service
