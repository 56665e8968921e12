// The board's configuration strings: those of every SMBIOS type 12 entry, in
// the order of the entries' instances (12-9 before 12-10).
#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include "console/console_lines.h"
#include "platform/linux/file_reads.h"
#include "platform/linux/smbios_strings.h"
#include "platform/linux/system_paths.h"
#include "platform/platform.h"

namespace qvignition::platform {

namespace {

// Lets unique_ptr close the folder on every return; it is not called for the null of a failed
// opendir.
struct FolderCloser {
    void operator()(DIR* folder) const { closedir(folder); }
};

// The type 12 entries' folder names by instance; false when they cannot be listed.
bool ListOptionEntries(std::vector<std::pair<unsigned long, std::string>>& entries, int& error) {
    const std::unique_ptr<DIR, FolderCloser> folder(opendir(linux_paths::kSmbiosEntries));
    if (!folder) {
        error = errno;
        return false;
    }
    while (const dirent* entry = readdir(folder.get())) {
        if (const auto instance = SmbiosOptionsInstance(entry->d_name)) {
            entries.emplace_back(*instance, entry->d_name);
        }
    }
    // readdir promises no order. Pairs compare by instance number first, so 9 comes before 10,
    // where comparing the names as text would put "12-10" first.
    std::sort(entries.begin(), entries.end());
    return true;
}

}  // namespace

// Adds the strings of all entries or none: the first entry that cannot be read or parsed is
// reported to `lines` and ends the query.
void QueryConfigOptions(std::vector<std::string>& list, console::LineSink& lines) {
    const std::string folder = linux_paths::kSmbiosEntries;
    std::vector<std::pair<unsigned long, std::string>> entries;
    int error = 0;
    if (!ListOptionEntries(entries, error)) {
        lines.Take(console::FileStepFailed(console::kSmbiosEntriesUnlisted, folder, error));
        return;
    }
    if (entries.empty()) {
        lines.Take(console::kConfigOptionsNull);
        return;
    }
    // Gathered apart from `list`, so that a failure at a later entry leaves the caller's list
    // untouched.
    std::vector<std::string> strings;
    for (const auto& entry : entries) {
        const std::string path = folder + "/" + entry.second + "/raw";
        std::string raw;
        if (const int readError = ReadWholeFile(path, raw); readError != 0) {
            lines.Take(console::FileStepFailed(console::kSmbiosEntryUnreadable, path, readError));
            return;
        }
        const auto options = ParseSmbiosOptions(raw);
        if (!options) {
            lines.Take(console::FileStepFailed(console::kSmbiosEntryMalformed, path));
            return;
        }
        strings.insert(strings.end(), options->begin(), options->end());
    }
    // Here entries exist but hold no strings, which gets a different line from having no entries
    // at all; the insert below then adds nothing.
    if (strings.empty()) lines.Take(console::kConfigOptionsEmpty);
    list.insert(list.end(), strings.begin(), strings.end());
}

}  // namespace qvignition::platform
