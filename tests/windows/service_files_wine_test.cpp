// The files the service writes, under Wine: its log (lines of note, a full
// file kept as the one before, a file that cannot be opened, links and files
// others may change refused) and the replacement of a protected file.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "tests/windows/service_fixture.h"
#include "tests/windows/service_parts_fixture.h"
#include "tools/common/windows/protected_file.h"
#include "tools/common/windows/windows_text.h"
#include "tools/service/windows/service_log.h"

namespace qvignition::test {
namespace {

using tools::Utf8;

// --- The log ---

TEST(ServiceLog, LinesOfNoteGoAlsoToTheSinkAndAFullFileBecomesTheOneBefore) {
    ScratchFolder scratch;
    struct Notice {
        service::LogKind kind;
        std::string text;
        std::vector<std::string> fields;
    };
    std::vector<Notice> notices;
    const uint64_t limit = 300;
    {
        // The inner block ends the log's life before its files are read back. `notices` stands
        // outside it, as the sink fills it by reference and the checks need it afterwards.
        service::ServiceLog log(
            false,
            [&](service::LogKind kind, const std::string& text,
                const std::vector<std::string>& fields) {
                notices.push_back({kind, text, fields});
            },
            limit);
        log.UseFile(scratch / L"service.log");
        for (int line = 1; line <= 20; ++line) {
            log.Write("line " + std::to_string(line),
                      line == 3 ? service::LogKind::HoldBudgetRunOut : service::LogKind::None,
                      {"7", "budget"});
        }
    }
    const std::string current = ReadWholeFile(scratch / L"service.log");
    const std::string previous = ReadWholeFile(scratch / L"service.log.1");
    EXPECT_LE(current.size(), limit);
    EXPECT_LE(previous.size(), limit);
    // A file may give way only once it is well filled: more than 150 of its 300 bytes means at
    // least four lines.
    EXPECT_GT(previous.size(), limit / 2);
    EXPECT_TRUE(Contains(current, " line 20\r\n")) << current;
    EXPECT_FALSE(Contains(previous, " line 20\r\n")) << previous;
    EXPECT_FALSE(Contains(current + previous, " line 1\r\n")) << "only one file before is kept";
    // "2025-01-31T14:02:07.123+01:00 line 20": ISO 8601 local time to the
    // millisecond with the offset from UTC, as watch prints it.
    const std::string last = current.substr(current.rfind("\r\n", current.size() - 3) + 2);
    // `last` still ends in its own \r\n: the backward search starts at size - 3, just before the
    // final \r\n at size - 2, and so finds the end of the line before it. The indexes below are
    // places in the sample time, such as 23 for the sign of the offset and 26 for its colon.
    EXPECT_EQ(last.size(), std::string("2025-01-31T14:02:07.123+01:00 line 20\r\n").size()) << last;
    EXPECT_EQ(last[4], '-');
    EXPECT_EQ(last[10], 'T');
    EXPECT_EQ(last[19], '.');
    EXPECT_TRUE(last[23] == '+' || last[23] == '-') << last;
    EXPECT_EQ(last[26], ':');
    EXPECT_FALSE(Contains(current + previous, "budget")) << "the fields go to the sink only";
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, service::LogKind::HoldBudgetRunOut);
    EXPECT_EQ(notices[0].text, "line 3");
    EXPECT_EQ(notices[0].fields, (std::vector<std::string>{"7", "budget"}));
}

// However many lines follow, each file of the log begins with the run's
// start-up and configuration lines, in their order and as first written.
TEST(ServiceLog, EachNewFileBeginsWithTheStartUpAndConfigurationLines) {
    ScratchFolder scratch;
    {
        // The two lines to be repeated take 53 and 55 bytes, which leaves 292 of a file's 400,
        // room for seven numbered lines. The 40 lines therefore pass through several files, and
        // neither of the two kept at the end is the one that was begun first.
        service::ServiceLog log(false, nullptr, 400);
        // It has no kind, so unlike the two lines after it, it must not be carried over into later
        // files.
        log.Write("an earlier line");
        log.Write("starting: the service", service::LogKind::Started);
        log.Write("configuration: the keys", service::LogKind::Configuration);
        log.UseFile(scratch / L"service.log");
        for (int line = 1; line <= 40; ++line) log.Write("line " + std::to_string(line));
    }
    // Expects \r\n after each line, the last one too, since the loop goes on two characters behind
    // the end it finds.
    const auto linesOf = [](const std::string& text) {
        std::vector<std::string> lines;
        for (size_t start = 0; start < text.size();) {
            const size_t end = text.find("\r\n", start);
            // Without the time before the first space.
            const std::string line = text.substr(start, end - start);
            lines.push_back(line.substr(line.find(' ') + 1));
            start = end + 2;
        }
        return lines;
    };
    const std::vector<std::string> current = linesOf(ReadWholeFile(scratch / L"service.log"));
    const std::vector<std::string> previous = linesOf(ReadWholeFile(scratch / L"service.log.1"));
    for (const auto* file : {&current, &previous}) {
        ASSERT_GE(file->size(), 3u);
        EXPECT_EQ((*file)[0], "starting: the service");
        EXPECT_EQ((*file)[1], "configuration: the keys");
        // Exactly one: a file must not hold the start-up line both as its repeated head and again
        // further down.
        EXPECT_EQ(std::count(file->begin(), file->end(), "starting: the service"), 1);
    }
    EXPECT_EQ(current.back(), "line 40");
    EXPECT_EQ(std::count(current.begin(), current.end(), "an earlier line"), 0);
}

// A log without a file yet keeps what is written and puts it ahead of later lines once UseFile
// names one. The sink is null here, so the log has to work without one.
TEST(ServiceLog, LinesBeforeTheFirstFileGoToIt) {
    ScratchFolder scratch;
    {
        service::ServiceLog log(false, nullptr);
        log.Write("starting");
        log.UseFile(scratch / L"named.log");
        log.Write("configured");
    }
    const std::string text = ReadWholeFile(scratch / L"named.log");
    // A missing text gives npos, the largest value. If " starting" were missing the comparison
    // would fail, but if " configured" were missing it would pass, so the next line checks that
    // one by itself.
    EXPECT_LT(text.find(" starting\r\n"), text.find(" configured\r\n")) << text;
    EXPECT_NE(text.find(" configured\r\n"), std::string::npos) << text;
}

TEST(ServiceLog, ALogFileThatCannotBeOpenedIsSaidOnceAsAFault) {
    ScratchFolder scratch;
    // Declared before the log, whose sink refers to it, so that it outlives the log.
    std::vector<std::string> faults;
    service::ServiceLog log(false, [&](service::LogKind kind, const std::string& text,
                                       const std::vector<std::string>&) {
        EXPECT_EQ(kind, service::LogKind::OtherError);
        faults.push_back(text);
    });
    // Nothing has made the folder "missing", so the open must fail. The two writes that follow
    // must neither fail nor report the same fault again.
    log.UseFile(scratch / L"missing\\service.log");
    log.Write("one");
    log.Write("two");
    ASSERT_EQ(faults.size(), 1u);
    // Only the beginning is compared, as the reason that follows the colon is left open here.
    EXPECT_TRUE(Contains(
        faults[0],
        "fault: the log file " + Utf8(scratch / L"missing\\service.log") + " cannot be opened: "))
        << faults[0];
}

// Takes four paths that must be refused: a second name of another file, a link as the file itself,
// a link in a folder on the way, and a file whose access list lets Everyone change it. For each
// the refusal must be returned, reported once, and leave the file behind the path as it was.
TEST(ServiceLog, NeverWritesThroughALinkOrToAFileOthersMayChange) {
    const std::wstring links = LinkFolder();
    struct Case {
        std::wstring path;
        std::string refusal;
    };
    ScratchFolder scratch;
    WriteWholeFile(scratch / L"open.log", "");
    LetEveryoneWrite(scratch / L"open.log");
    // It has content of its own, so that a write through its second name linked.log would show
    // when it is read at the end.
    WriteWholeFile(scratch / L"other.txt", "other\n");
    ASSERT_TRUE(CreateHardLinkW((scratch / L"linked.log").c_str(), (scratch / L"other.txt").c_str(),
                                nullptr));
    const Case cases[] = {
        {scratch / L"linked.log",
         "it has 2 names (hard links), and what is written to it would change the file under "
         "each of them"},
        {links + L"\\service.log",
         "it leads to " + Utf8(links + L"\\victim.txt") +
             ", not to the one its path names (a link or a junction on the way)"},
        {links + L"\\through\\service.log",
         "it leads to " + Utf8(links + L"\\real\\service.log") +
             ", not to the one its path names (a link or a junction on the way)"},
        {scratch / L"open.log",
         "Everyone (S-1-1-0) may change it (write data, append data, write extended "
         "attributes, write attributes, delete)"},
    };
    for (const Case& test : cases) {
        std::vector<std::string> faults;
        service::ServiceLog log(false, [&](service::LogKind kind, const std::string& text,
                                           const std::vector<std::string>&) {
            EXPECT_EQ(kind, service::LogKind::UnsafeAccess);
            faults.push_back(text);
        });
        // Written before the file is named, so this line is waiting when UseFile refuses the path.
        // Neither it nor "more" may reach the file, which the reads after the loop confirm.
        log.Write("starting");
        // The caller gets the bare reason, while the sink gets it behind "refused: the log file"
        // and the path.
        EXPECT_EQ(log.UseFile(test.path), test.refusal);
        log.Write("more");
        ASSERT_EQ(faults.size(), 1u) << Utf8(test.path);
        EXPECT_EQ(faults[0], "refused: the log file " + Utf8(test.path) + ": " + test.refusal);
    }
    EXPECT_EQ(ReadWholeFile(links + L"\\victim.txt"), "victim\n");
    EXPECT_EQ(ReadWholeFile(links + L"\\real\\service.log"), "");
    EXPECT_EQ(ReadWholeFile(scratch / L"open.log"), "");
    EXPECT_EQ(ReadWholeFile(scratch / L"other.txt"), "other\n");
}

// --- The protected replacement ---

TEST(ProtectedFile, TheNewContentReplacesTheOldAndNoTemporaryFileIsLeft) {
    ScratchFolder scratch;
    const std::wstring path = scratch / L"qvignition-service.state";
    std::string error;
    // The first call finds no file to replace and the second finds one; both have to work. The
    // content goes through path + ".tmp", which must be gone after each success.
    ASSERT_TRUE(tools::ReplaceProtectedFile(path, "first", error)) << error;
    ASSERT_TRUE(tools::ReplaceProtectedFile(path, "second", error)) << error;
    EXPECT_EQ(ReadWholeFile(path), "second");
    EXPECT_EQ(GetFileAttributesW((path + L".tmp").c_str()), INVALID_FILE_ATTRIBUTES);

    // One left by a power cut gives way to the new one.
    WriteWholeFile(path + L".tmp", "half written");
    ASSERT_TRUE(tools::ReplaceProtectedFile(path, "third", error)) << error;
    EXPECT_EQ(ReadWholeFile(path), "third");
    EXPECT_EQ(GetFileAttributesW((path + L".tmp").c_str()), INVALID_FILE_ATTRIBUTES);

    // With no folder to create it in, the temporary file is what fails first, so the error names
    // x.state.tmp and not x.state.
    EXPECT_FALSE(tools::ReplaceProtectedFile(scratch / L"missing\\x.state", "x", error));
    EXPECT_TRUE(Contains(error, "cannot create " + Utf8(scratch / L"missing\\x.state.tmp") + ": "))
        << error;
}

// A link left where the temporary file goes is neither followed nor removed
// through: the replacement fails and says so.
TEST(ProtectedFile, ALinkInPlaceOfTheTemporaryFileIsNeverFollowed) {
    const std::wstring links = LinkFolder();
    std::string error;
    EXPECT_FALSE(tools::ReplaceProtectedFile(links + L"\\x.state", "state", error));
    EXPECT_EQ(error, "the old " + Utf8(links + L"\\x.state.tmp") + " is not removed: it leads to " +
                         Utf8(links + L"\\victim.txt") +
                         ", not to the one its path names (a link or a junction on the way)");
    // Neither end was touched: the link's target keeps its text, and x.state was not created
    // because the replacement stopped at the temporary file.
    EXPECT_EQ(ReadWholeFile(links + L"\\victim.txt"), "victim\n");
    EXPECT_EQ(GetFileAttributesW((links + L"\\x.state").c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace qvignition::test
