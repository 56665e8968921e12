#include "tools/cli/doctor.h"

#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "console/console_lines.h"
#include "identity/board_identity.h"
#include "platform/platform.h"
#include "profile/profile_document.h"
#include "profile/profile_location.h"
#include "tools/cli/cache_report.h"
#include "tools/cli/library_output.h"
#include "tools/cli/report.h"

namespace qvignition::cli {

namespace {

// Numbers the steps and ends the walk at the first failed one.
class Walk {
  public:
    explicit Walk(std::ostream& out) : out_(out) {}

    std::ostream& Step(const char* label) {
        label_ = label;
        return out_ << ++number_ << ". " << label << ": ";
    }
    bool Fail(const std::string& reason) {
        return Fail(reason, "initialisation fails at step " + std::to_string(number_) + " (" +
                                label_ + "); the library prints \"" +
                                std::string(console::Quotable(console::kInitializationFailed)) +
                                "\"");
    }
    bool Fail(const std::string& reason, const std::string& result) {
        out_ << "FAILED: " << reason << "\n";
        out_ << "result: " << result << "\n";
        return false;
    }

  private:
    std::ostream& out_;
    int number_ = 0;
    const char* label_ = "";
};

std::string Narrow(const std::u16string& text) {
    return platform::ToAnsiCodePage(text);
}

}  // namespace

std::optional<std::u16string> ApplicationPath(const std::string& given, std::string& error) {
    std::u16string path;
    switch (platform::LookUpPath(platform::FromAnsiCodePage(given), path)) {
        case platform::PathKind::File:
            return path;
        case platform::PathKind::NotAPath:
            error = "is not a path";
            break;
        case platform::PathKind::Missing:
            error = "no such file: " + Narrow(path);
            break;
        case platform::PathKind::Folder:
            error = "a folder, not an executable: " + Narrow(path);
            break;
    }
    return std::nullopt;
}

bool RunDoctor(const DoctorOptions& options, std::ostream& out) {
    Walk walk(out);

    if (options.libraries) {
        walk.Step("libraries");
        if (!options.libraries->loaded) {
            return walk.Fail(options.libraries->text,
                             "the application cannot load qvignition.dll; one that imports it "
                             "does not even start");
        }
        out << options.libraries->text << "\n";
    }

    std::u16string executable;
    walk.Step("host executable");
    if (options.application) {
        executable = *options.application;
    } else if (!platform::ExecutablePath(executable)) {
        return walk.Fail("the path of the running executable cannot be had");
    }
    const std::u16string folder = ExecutableFolder(executable);
    out << Narrow(executable) << "\n   folder: " << Narrow(folder) << "\n";

    char nameBuffer[kBoardNameBufferSize] = {};
    char serialBuffer[kBoardSerialBufferSize] = {};
    std::vector<std::string> boardStrings;
    IdentitySource source = IdentitySource::Unavailable;
    walk.Step("board identity");
    // As stored before the library reads it, and may store a derived identity.
    const StoredCache cache = ReadStoredCache();
    try {
        const LibraryOutputToStandardError redirect;
        source = ReadBoardIdentity(nameBuffer, serialBuffer, &boardStrings);
    } catch (const std::exception& error) {
        return walk.Fail(std::string("the board query ended with an error: ") + error.what());
    }
    const std::string name(nameBuffer, strnlen(nameBuffer, sizeof nameBuffer));
    const std::string serial(serialBuffer, strnlen(serialBuffer, sizeof serialBuffer));
    PrintIdentity(name, serial, source, boardStrings, "   ", out);
    out << CacheNotes(cache, "   ");

    walk.Step("profile path");
    if (!IsFitForFileName(name)) {
        return walk.Fail("the name " + Quoted(name) + " cannot name a profile file");
    }
    const std::u16string path = ProfilePath(folder, name);
    out << Narrow(path) << "\n";

    std::string text;
    walk.Step("profile file");
    if (!platform::ReadTextFile(path, text)) {
        const std::string line = console::ProfileOpenFailed(Narrow(path));
        return walk.Fail("it cannot be opened; the library prints \"" +
                         std::string(console::Quotable(line)) + "\"");
    }
    out << "found, " << Counted(text.size(), "byte", "bytes") << "\n";

    nlohmann::json document;
    walk.Step("profile text");
    try {
        document = ParseProfileText(text);
    } catch (const ProfileFault& fault) {
        return walk.Fail("not one JSON value: " + Describe(fault));
    }
    if (document.is_number() && document == -1) {
        return walk.Fail(
            "the whole profile is the number -1, which the library takes for a "
            "missing profile");
    }
    out << "one JSON value\n";

    // The library chooses the section before it reads the port table, so a fault
    // with a choice made lies in the table.
    SerialSectionChoice choice;
    std::vector<IgnitionPort> ports;
    std::optional<ProfileFault> fault;
    try {
        ports = ReadBoardPorts(document, name, serial, &choice);
    } catch (const ProfileFault& caught) {
        fault = caught;
    }
    walk.Step("serial section");
    if (choice.key.empty()) return walk.Fail(Describe(*fault));
    out << DescribeChoice(name, serial, choice) << "\n";

    walk.Step("port table");
    if (fault) return walk.Fail(Describe(*fault));
    out << Counted(ports.size(), "input", "inputs") << "\n";
    PrintPortTable(ports, out);
    out << "result: initialisation succeeds; GetIgnitionCount returns " << ports.size() << "\n";
    return true;
}

}  // namespace qvignition::cli
