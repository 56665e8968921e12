// The entry as sd_journal_sendv puts it on the journal's socket, received in a
// mount namespace of the test's own, where /run/systemd is a fresh tmpfs whose
// journal socket stands in for journald's. It needs root for the namespace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tools/common/linux/unique_fd.h"
#include "tools/service/linux/journal_entry.h"

namespace qvignition::service {
namespace {

// In a child in its own mount namespace: the outcome of SendToSystemJournal
// as text, then a NUL, then the datagram the socket received; "" when the
// stand-in could not be set up.
std::string SentThroughStandIn(const std::vector<std::string>& entry) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return "";
    tools::UniqueFd reading(ends[0]);
    tools::UniqueFd writing(ends[1]);
    const pid_t child = fork();
    if (child == 0) {
        reading.Reset();
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/run/systemd", "tmpfs", 0, "mode=0755") != 0 ||
            mkdir("/run/systemd/journal", 0755) != 0) {
            _exit(1);
        }
        const tools::UniqueFd journal(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, "/run/systemd/journal/socket");
        if (bind(journal.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            _exit(1);
        std::string report = std::to_string(SendToSystemJournal(entry)) + '\0';
        std::vector<char> datagram(1 << 20);
        const ssize_t size = recv(journal.Get(), datagram.data(), datagram.size(), MSG_DONTWAIT);
        if (size > 0) report.append(datagram.data(), size);
        const bool written = write(writing.Get(), report.data(), report.size()) ==
                             static_cast<ssize_t>(report.size());
        _exit(written ? 0 : 1);
    }
    writing.Reset();
    std::string report;
    char buffer[4096];
    for (ssize_t size; (size = read(reading.Get(), buffer, sizeof(buffer))) > 0;) {
        report.append(buffer, size);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? report : "";
}

// The fields of a datagram of the journal's native protocol: "NAME=value\n",
// or for a value with line breaks "NAME\n", its size as 64 bits little-endian,
// the value and "\n".
std::vector<std::string> NativeFields(const std::string& datagram) {
    std::vector<std::string> fields;
    size_t at = 0;
    while (at < datagram.size()) {
        const size_t end = datagram.find('\n', at);
        const size_t equals = datagram.find('=', at);
        if (end == std::string::npos) break;
        if (equals < end) {
            fields.push_back(datagram.substr(at, end - at));
            at = end + 1;
            continue;
        }
        uint64_t size = 0;
        for (int byte = 7; byte >= 0; --byte) {
            size = size << 8 | static_cast<unsigned char>(datagram[end + 1 + byte]);
        }
        fields.push_back(datagram.substr(at, end - at) + "=" + datagram.substr(end + 9, size));
        at = end + 9 + size + 1;
    }
    return fields;
}

TEST(SystemJournal, ReceivesEachFieldOfTheEntryExactly) {
    if (geteuid() != 0) GTEST_SKIP() << "a mount namespace of its own needs root";
    const struct {
        const char* name;
        std::vector<std::string> entry;
    } cases[] = {
        {"one-line fields, one empty",
         JournalEntry(LogKind::PowerLostWhileIdle, "the previous run ended",
                      {"power lost while idle", "2026-12-24T00:54:38.651Z", "", "", ""})},
        {"a text over lines",
         JournalEntry(LogKind::ConfigurationRefused, "configuration: line 3\nline 4", {})},
    };
    for (const auto& test : cases) {
        const std::string report = SentThroughStandIn(test.entry);
        ASSERT_NE(report, "") << test.name << ": the stand-in could not be set up";
        const size_t outcomeEnd = report.find('\0');
        EXPECT_EQ(report.substr(0, outcomeEnd), "0") << test.name;
        EXPECT_EQ(NativeFields(report.substr(outcomeEnd + 1)), test.entry) << test.name;
    }
}

}  // namespace
}  // namespace qvignition::service
