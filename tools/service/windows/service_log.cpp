#include "tools/service/windows/service_log.h"

#include <cstdio>

#include "tools/common/windows/checked_file.h"
#include "tools/common/windows/event_log_source.h"
#include "tools/common/windows/local_time.h"
#include "tools/common/windows/protected_file.h"
#include "tools/common/windows/unique_handle.h"
#include "tools/common/windows/windows_text.h"
#include "tools/common/windows/write_access.h"

namespace qvignition::service {

using tools::Utf8;
using tools::Wide;
using tools::WindowsErrorText;

ApplicationEventLog::ApplicationEventLog()
    : source_(RegisterEventSourceW(nullptr, tools::kEventSourceName)) {}

ApplicationEventLog::~ApplicationEventLog() {
    if (source_) DeregisterEventSource(source_);
}

// The shift binds tighter than the or: an error gives 3 << 30, 0xC0000000, and a warning
// 0x80000000, with the event ID in the bits below.
DWORD EventMessageId(LogKind kind) {
    const DWORD severity = LevelOf(kind) == Notice::Error     ? 3
                           : LevelOf(kind) == Notice::Warning ? 2
                                                              : 1;
    return severity << 30 | EventIdOf(kind);
}

void ApplicationEventLog::Report(LogKind kind, const std::string& text,
                                 const std::vector<std::string>& fields) const {
    if (!source_ || kind == LogKind::None) return;
    const WORD type = LevelOf(kind) == Notice::Error     ? EVENTLOG_ERROR_TYPE
                      : LevelOf(kind) == Notice::Warning ? EVENTLOG_WARNING_TYPE
                                                         : EVENTLOG_INFORMATION_TYPE;
    std::vector<std::wstring> wide{Wide(text)};
    for (const std::string& field : fields) wide.push_back(Wide(field));
    std::vector<const wchar_t*> strings;
    for (const std::wstring& string : wide) strings.push_back(string.c_str());
    // Every message of the table is the text itself ("%1"); the fields are
    // the event's data, for filters and scripts.
    ReportEventW(source_, type, 0, EventMessageId(kind), nullptr, static_cast<WORD>(strings.size()),
                 0, strings.data(), nullptr);
}

ServiceLog::ServiceLog(bool toConsole, NoticeSink notices, uint64_t fileLimit)
    : toConsole_(toConsole), notices_(std::move(notices)), fileLimit_(fileLimit) {}

ServiceLog::~ServiceLog() {
    CloseFile();
}

std::string ServiceLog::UseFile(const std::wstring& path) {
    std::lock_guard lock(mutex_);
    // OpenFile keeps a handle that is already open, so without this close the lines would go on
    // into the old file.
    CloseFile();
    path_ = path;
    lastOpenFault_.clear();
    refusal_.clear();
    OpenFile();
    for (const std::string& line : held_) WriteToFile(line);
    held_.clear();
    return refusal_;
}

void ServiceLog::Write(const std::string& text, LogKind kind,
                       const std::vector<std::string>& fields) {
    const std::string line = tools::LocalIsoTimestamp() + " " + text + "\r\n";
    std::lock_guard lock(mutex_);
    if (kind == LogKind::Started) header_.clear();
    if (kind == LogKind::Started || kind == LogKind::Configuration) header_.push_back(line);
    if (toConsole_) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    if (path_.empty()) {
        held_.push_back(line);
    } else {
        WriteToFile(line);
    }
    if (kind != LogKind::None && notices_) notices_(kind, text, fields);
}

bool ServiceLog::OpenFile() {
    if (file_ != INVALID_HANDLE_VALUE) return true;
    if (path_.empty() || !refusal_.empty()) return false;
    std::string fault;
    LogKind kind = LogKind::OtherError;
    // The link itself is opened, never what it leads to. Readers may hold the
    // log open; sharing deletion lets it be rotated meanwhile.
    file_ = tools::CreateProtectedFile(
        path_, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL, OPEN_ALWAYS,
        FILE_FLAG_OPEN_REPARSE_POINT, fault, FILE_SHARE_DELETE);
    if (file_ != INVALID_HANDLE_VALUE) {
        lastOpenFault_.clear();
        refusal_ = RefusalOfOpenFile();
        if (refusal_.empty()) return true;
        CloseFile();
        fault = "refused: the log file " + Utf8(path_) + ": " + refusal_;
        kind = LogKind::UnsafeAccess;
    } else {
        fault = "fault: the log file " + Utf8(path_) +
                " cannot be opened: " + WindowsErrorText(GetLastError());
    }
    // Said once for each new reason, on the console and in the event log.
    if (fault != lastOpenFault_) {
        lastOpenFault_ = fault;
        if (toConsole_) {
            std::fprintf(stdout, "%s %s\n", tools::LocalIsoTimestamp().c_str(), fault.c_str());
        }
        if (notices_) notices_(kind, fault, {});
    }
    return false;
}

std::string ServiceLog::RefusalOfOpenFile() const {
    if (std::string elsewhere = tools::NotTheFileNamed(file_, path_); !elsewhere.empty()) {
        return elsewhere;
    }
    if (std::string names = tools::OtherNamesOf(file_); !names.empty()) return names;
    return tools::WhoElseMayChangeObject(file_, tools::GuardedKind::File);
}

void ServiceLog::CloseFile() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
}

void ServiceLog::WriteToFile(const std::string& line) {
    if (!OpenFile()) return;
    uint64_t headerSize = 0;
    for (const std::string& kept : header_) headerSize += kept.size();
    LARGE_INTEGER size{};
    // A file of the header alone is never rotated, however long the line.
    if (GetFileSizeEx(file_, &size) &&
        static_cast<uint64_t>(size.QuadPart) + line.size() > fileLimit_ &&
        static_cast<uint64_t>(size.QuadPart) > headerSize) {
        // The full file becomes <name>.1, replacing the one before it, renamed
        // as the file already open, never by its path.
        const tools::UniqueHandle renaming(
            ReOpenFile(file_, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       FILE_FLAG_OPEN_REPARSE_POINT));
        if (renaming) tools::RenameOpenFile(renaming.get(), path_ + L".1");
        CloseFile();
        if (!OpenFile()) return;
        for (const std::string& kept : header_) {
            if (kept != line) Append(kept);
        }
    }
    Append(line);
}

void ServiceLog::Append(const std::string& line) {
    DWORD written = 0;
    WriteFile(file_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace qvignition::service
