// The service's log: one line per event, begun with the local time to the
// millisecond, kept at most 1 MB with one previous file <name>.1 (renamed
// through the log's own handle, so a link is never followed); each new file
// begins with the run's start-up and configuration lines again, so that no
// flood of lines pushes them out of both files; in console mode also on
// standard output. Lines of note (start, stop, configuration,
// countdown start, cancel, action, faults) also go to the Application event log,
// each with the event ID of its kind: the line as its first string, then its
// fields, each a string of its own.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/contract/log_kind.h"

namespace qvignition::service {

// Receives the lines of note with their fields; the service's is the
// Application event log.
using NoticeSink = std::function<void(LogKind kind, const std::string& text,
                                      const std::vector<std::string>& fields)>;

// The ID of the kind's message in qvignition-service.exe's message table: the
// event ID with the level's severity in the top two bits, as ReportEventW takes it.
DWORD EventMessageId(LogKind kind);

// Writes to the Application event log under the source "qvignition".
class ApplicationEventLog {
  public:
    ApplicationEventLog();
    ~ApplicationEventLog();
    ApplicationEventLog(const ApplicationEventLog&) = delete;
    ApplicationEventLog& operator=(const ApplicationEventLog&) = delete;

    void Report(LogKind kind, const std::string& text,
                const std::vector<std::string>& fields) const;

  private:
    HANDLE source_;
};

constexpr uint64_t kLogFileLimit = 1024 * 1024;

class ServiceLog {
  public:
    ServiceLog(bool toConsole, NoticeSink notices, uint64_t fileLimit = kLogFileLimit);
    ~ServiceLog();
    ServiceLog(const ServiceLog&) = delete;
    ServiceLog& operator=(const ServiceLog&) = delete;

    // From now on the lines go to `path` (appended to). Lines written before
    // the first call are held and go to the first file given, so that the
    // start's lines land in the log the configuration names. The file is
    // never followed through a link: "" when it can be used, else why it is
    // refused (a link, not the file it names, or others may change it); then
    // no line goes to any file.
    std::string UseFile(const std::wstring& path);
    // Safe from any thread; a line never mixes with another. `fields` go to
    // the sink only.
    void Write(const std::string& text, LogKind kind = LogKind::None,
               const std::vector<std::string>& fields = {});

  private:
    void WriteToFile(const std::string& line);
    void Append(const std::string& line);
    bool OpenFile();
    // "" when the open file is the one `path_` names, has no other name and only
    // trusted principals may change it.
    std::string RefusalOfOpenFile() const;
    void CloseFile();

    const bool toConsole_;
    const NoticeSink notices_;
    const uint64_t fileLimit_;
    std::mutex mutex_;
    std::wstring path_;
    std::vector<std::string> held_;  // lines before the first file
    // The start-up line and the configuration line of this run, as written.
    std::vector<std::string> header_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    std::string lastOpenFault_;
    std::string refusal_;  // why path_ is not written
};

}  // namespace qvignition::service
