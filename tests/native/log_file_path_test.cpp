// The log's path as the service and check-config both resolve it, and how the
// service tells its own log from another file by the file's first line.
#include <gtest/gtest.h>

#include "tools/common/resolved_path.h"
#include "tools/contract/log_words.h"

namespace qvignition {
namespace {

// A relative path is joined to the base folder, and a path with a drive or a leading backslash
// stays where it points. Forward slashes become backslashes, runs of separators shrink to one and
// "." parts vanish: ".\logs\.\svc.log" gives "C:\svc\logs\svc.log". A separator at the end is
// kept, and ".." is left in place and not folded.
TEST(ResolvedPath, GivesOneFormForOnePlace) {
    const struct {
        const wchar_t* path;
        const wchar_t* resolved;
    } cases[] = {
        {L"qvignition-service.log", L"C:\\svc\\qvignition-service.log"},
        {L"logs\\\\svc.log", L"C:\\svc\\logs\\svc.log"},
        {L"logs//svc.log", L"C:\\svc\\logs\\svc.log"},
        {L"logs\\\\\\/svc.log", L"C:\\svc\\logs\\svc.log"},
        {L".\\logs\\.\\svc.log", L"C:\\svc\\logs\\svc.log"},
        {L"logs/svc.log", L"C:\\svc\\logs\\svc.log"},
        {L"D:\\\\fleet\\\\svc.log", L"D:\\fleet\\svc.log"},
        {L"D:/fleet/./svc.log", L"D:\\fleet\\svc.log"},
        {L"D:\\", L"D:\\"},
        {L"D:\\fleet\\\\", L"D:\\fleet\\"},
        {L"\\fleet\\\\svc.log", L"\\fleet\\svc.log"},
        // A leading "\\" opens a network or device path: it stays.
        {L"\\\\server\\share\\\\svc.log", L"\\\\server\\share\\svc.log"},
        {L"\\\\?\\C:\\svc.log", L"\\\\?\\C:\\svc.log"},
        {L"\\\\.\\pipe\\x", L"\\\\.\\pipe\\x"},
        {L"logs\\.", L"C:\\svc\\logs\\"},
        {L"logs\\.\\.\\svc.log", L"C:\\svc\\logs\\svc.log"},
        {L"logs\\..\\svc.log", L"C:\\svc\\logs\\..\\svc.log"},
    };
    for (const auto& c : cases) {
        // A failing case is told by the length of its path.
        EXPECT_EQ(tools::ResolvedPath(L"C:\\svc", c.path), c.resolved)
            << std::wstring(c.path).size();
    }
}

TEST(ServiceLogHead, IsTheStartUpLineAfterTheLocalTime) {
    // The head must open with a local time that has "T" and a numeric offset, so a space or "Z" in
    // their place is refused. The starting line follows, with the service's full name and then a
    // space: "qvignition-servicex" and "qvignition" both fail. An empty head counts as the
    // service's own, so an empty file can become its log. Only the first line decides, and it need
    // not be complete: the second case has no line end, while a blank line in front is refused.
    const struct {
        const char* head;
        bool isServiceLog;
    } cases[] = {
        {"2026-12-24T01:50:38.651+01:00 starting: qvignition-service 1.2.0 in C:\\svc\r\n"
         "2026-12-24T01:50:38.700+01:00 configuration: ...\r\n",
         true},
        {"2026-12-24T01:50:38.651-05:30 starting: qvignition-service 1.2.0 in C:\\svc", true},
        {"", true},
        {"2026-12-24T01:50:38.651+01:00 countdown: action shutdown in 4 s\r\n", false},
        {"2026-12-24T01:50:38.651+01:00 starting: qvignition-servicex", false},
        {"2026-12-24T01:50:38.651+01:00 starting: qvignition", false},
        {"2026-12-24 01:50:38.651+01:00 starting: qvignition-service 1.2.0", false},
        {"2026-12-24T01:50:38.651Z starting: qvignition-service 1.2.0", false},
        {"starting: qvignition-service 1.2.0 in C:\\svc", false},
        {"MZ\x90", false},
        {"{\"off_delay_seconds\": 300}", false},
        {"\r\n2026-12-24T01:50:38.651+01:00 starting: qvignition-service 1.2.0", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(service::IsServiceLogHead(c.head), c.isServiceLog) << c.head;
    }
}

}  // namespace
}  // namespace qvignition
