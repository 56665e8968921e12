// What is shipped and written beside the code: the operator manual's table of
// message IDs, the journal catalog as journalctl reads it, and the systemd unit
// as systemd-analyze verifies it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/contract/journal_kinds.h"

namespace qvignition::service {
namespace {

namespace fs = std::filesystem;

std::string FileText(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

struct CommandOutput {
    int exitCode = -1;
    std::string output;  // standard output and error
};

CommandOutput RunCommand(const std::string& command) {
    CommandOutput result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    for (size_t size; (size = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) {
        result.output.append(buffer, size);
    }
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A fresh folder, removed with what it holds.
class TempFolder {
  public:
    TempFolder() {
        char name[] = "/tmp/qv-journal-XXXXXX";
        path_ = mkdtemp(name);
    }
    ~TempFolder() { fs::remove_all(path_); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

std::string FieldList(const JournalKind& kind) {
    std::string list;
    for (const char* name : kind.fieldNames) list += (list.empty() ? "" : ", ") + std::string(name);
    return list;
}

constexpr char kIdTableHeader[] = "| Event ID | MESSAGE_ID | Journal fields, in order |";

TEST(OperatorManual, ListsEveryMessageIdAndItsFieldsAsTheCodeHasThem) {
    std::ifstream manual(QV_OPERATOR_MANUAL);
    std::string line;
    bool found = false;
    while (!found && std::getline(manual, line)) found = line == kIdTableHeader;
    ASSERT_TRUE(found) << QV_OPERATOR_MANUAL << " has no line " << kIdTableHeader;
    std::getline(manual, line);  // |---|---|---|
    std::vector<std::string> rows;
    while (std::getline(manual, line) && line.rfind('|', 0) == 0) {
        line.erase(std::remove(line.begin(), line.end(), '`'), line.end());
        rows.push_back(line);
    }
    std::vector<std::string> expected;
    for (const JournalKind& kind : JournalKinds()) {
        const std::string fields = FieldList(kind);
        expected.push_back("| " + std::to_string(EventIdOf(kind.kind)) + " | " + kind.messageId +
                           " | " + fields + (fields.empty() ? "|" : " |"));
    }
    EXPECT_EQ(rows, expected);
}

struct CatalogEntry {
    std::map<std::string, std::string> headers;  // Subject, Defined-By, ...
    std::string text;
};

// The catalog's entries by message ID, read as the format has them: "-- <id>",
// header lines up to an empty line, then the text up to the next entry.
std::map<std::string, CatalogEntry> CatalogEntries(const std::string& catalog) {
    std::map<std::string, CatalogEntry> entries;
    std::istringstream lines(catalog);
    CatalogEntry* entry = nullptr;
    bool inHeaders = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("-- ", 0) == 0) {
            entry = &entries[line.substr(3)];
            inHeaders = true;
        } else if (entry == nullptr) {
            continue;  // the comment above the first entry
        } else if (inHeaders && line.empty()) {
            inHeaders = false;
        } else if (inHeaders) {
            const size_t colon = line.find(": ");
            entry->headers[line.substr(0, colon)] =
                colon == std::string::npos ? "" : line.substr(colon + 2);
        } else {
            entry->text += line + "\n";
        }
    }
    return entries;
}

TEST(JournalCatalog, ExplainsEveryMessageIdWithItsOwnFields) {
    const std::map<std::string, CatalogEntry> entries = CatalogEntries(FileText(QV_CATALOG));
    std::set<std::string> listed;
    for (const auto& [id, entry] : entries) listed.insert(id);
    std::set<std::string> ids;
    for (const JournalKind& kind : JournalKinds()) {
        ids.insert(kind.messageId);
        const uint16_t eventId = EventIdOf(kind.kind);
        const auto found = entries.find(kind.messageId);
        if (found == entries.end()) {
            ADD_FAILURE() << eventId << " (" << kind.messageId << ") has no entry";
            continue;
        }
        const CatalogEntry& entry = found->second;
        for (const char* header : {"Subject", "Defined-By", "Documentation"}) {
            EXPECT_FALSE(entry.headers.count(header) == 0 || entry.headers.at(header).empty())
                << eventId << " has no " << header;
        }
        EXPECT_NE(entry.text.find("the event " + std::to_string(eventId) + " "), std::string::npos)
            << kind.messageId << " explains another event than " << eventId << ":\n"
            << entry.text;
        // Each field put in is one that entries of this ID carry.
        std::set<std::string> own(kind.fieldNames.begin(), kind.fieldNames.end());
        own.insert("MESSAGE");
        std::set<std::string> used;
        const std::regex field("@([A-Z0-9_]+)@");
        for (auto it = std::sregex_iterator(entry.text.begin(), entry.text.end(), field);
             it != std::sregex_iterator(); ++it) {
            EXPECT_EQ(own.count((*it)[1]), 1u) << eventId << " puts in " << (*it)[1];
            used.insert((*it)[1]);
        }
        EXPECT_EQ(used, own) << eventId << " leaves fields out";
    }
    EXPECT_EQ(listed, ids);
}

// journalctl builds its catalog database from the file in a root of its own,
// as the package's install does, and lists each entry.
TEST(JournalCatalog, IsReadByJournalctl) {
    const TempFolder root;
    const fs::path folder = root.path() / "usr/lib/systemd/catalog";
    fs::create_directories(folder);
    fs::copy_file(QV_CATALOG, folder / "qvignition.catalog");
    const std::string rootOption = " --root=" + root.path().string();
    const CommandOutput update = RunCommand("journalctl" + rootOption + " --update-catalog");
    ASSERT_EQ(update.exitCode, 0) << update.output;
    EXPECT_EQ(update.output, "");
    const CommandOutput list = RunCommand("journalctl" + rootOption + " --list-catalog");
    ASSERT_EQ(list.exitCode, 0) << list.output;
    std::set<std::string> listed;
    std::istringstream lines(list.output);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_NE(line.find(" qvignition: "), std::string::npos) << line;
        listed.insert(line.substr(0, line.find(' ')));
    }
    std::set<std::string> ids;
    for (const JournalKind& kind : JournalKinds()) ids.insert(kind.messageId);
    EXPECT_EQ(listed, ids);
}

// systemd-analyze verify, with the program a stand-in: a unit it reads without
// a word to say, and one with a fault it names, to show that a word counts.
TEST(ServiceUnit, PassesSystemdAnalyzeVerifyWithoutAWarning) {
    const TempFolder folder;
    const std::string shipped = FileText(QV_SERVICE_UNIT);
    const std::regex program("^ExecStart=.*$", std::regex::multiline);
    ASSERT_TRUE(std::regex_search(shipped, program));
    const std::string standIn = std::regex_replace(shipped, program, "ExecStart=/bin/true");
    const struct {
        const char* name;
        std::string unit;
        bool passes;
    } cases[] = {
        {"as shipped", standIn, true},
        {"with a key systemd does not know", standIn + "\n[Service]\nRestartWhenever=yes\n", false},
    };
    for (const auto& test : cases) {
        const fs::path unit = folder.path() / "qvignition-service.service";
        std::ofstream(unit) << test.unit;
        const CommandOutput verify = RunCommand("systemd-analyze verify " + unit.string());
        EXPECT_EQ(verify.exitCode == 0 && verify.output.empty(), test.passes) << test.name << ":\n"
                                                                              << verify.output;
    }
}

}  // namespace
}  // namespace qvignition::service
