#include "tools/cli/doctor.h"

#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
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

// One step of the walk: what follows "N. name: " in the text, line ends and all.
struct WalkStep {
    std::string name;
    std::ostringstream text;
    bool failed = false;
};

// What the walk found, as far as it got, for the JSON document.
struct Findings {
    std::optional<std::u16string> executable;
    std::optional<OrderedJson> identity;
    std::optional<std::u16string> profilePath;
    std::optional<size_t> profileBytes;
    std::optional<SerialSectionChoice> section;
    std::optional<std::vector<IgnitionPort>> ports;
};

// Numbers the steps, ends the walk at the first failed one, and prints it as
// text or as one JSON document.
class Walk {
  public:
    // Begins a step; its text goes to out() until the next one.
    void Step(const char* name) {
        steps_.emplace_back();
        steps_.back().name = name;
    }
    std::ostream& out() { return steps_.back().text; }

    bool Fail(const std::string& reason) {
        return Fail(reason, "initialisation fails at step " + std::to_string(steps_.size()) + " (" +
                                steps_.back().name + "); the library prints \"" +
                                std::string(console::Quotable(console::kInitializationFailed)) +
                                "\"");
    }
    bool Fail(const std::string& reason, const std::string& result) {
        steps_.back().failed = true;
        out() << kFailed << reason << "\n";
        result_ = result;
        return false;
    }
    bool Succeed(const std::string& result) {
        result_ = result;
        return true;
    }

    Findings findings;

    void PrintText(std::ostream& out) const {
        for (size_t index = 0; index < steps_.size(); ++index) {
            out << index + 1 << ". " << steps_[index].name << ": " << steps_[index].text.str();
        }
        out << "result: " << result_ << "\n";
    }

    void PrintJson(std::ostream& out) const {
        OrderedJson steps = OrderedJson::array();
        std::optional<size_t> failed;
        for (size_t index = 0; index < steps_.size(); ++index) {
            const WalkStep& step = steps_[index];
            // The first line is the step's outcome, the lines after it its details.
            std::istringstream lines(step.text.str());
            std::string text;
            std::getline(lines, text);
            if (step.failed) {
                failed = index + 1;
                text.erase(0, sizeof kFailed - 1);
            }
            OrderedJson details = OrderedJson::array();
            for (std::string line; std::getline(lines, line);) {
                const size_t start = line.find_first_not_of(' ');
                details.push_back(start == std::string::npos ? std::string() : line.substr(start));
            }
            steps.push_back({{"step", index + 1},
                             {"name", step.name},
                             {"ok", !step.failed},
                             {"text", text},
                             {"details", std::move(details)}});
        }
        const auto orNull = [](const auto& value, const auto& toJson) {
            return value ? OrderedJson(toJson(*value)) : OrderedJson();
        };
        const auto path = [](const std::u16string& text) { return Utf8Of(text); };
        cli::PrintJson(
            {{"steps", std::move(steps)},
             {"host_executable", orNull(findings.executable, path)},
             {"identity", findings.identity ? *findings.identity : OrderedJson()},
             {"profile_path", orNull(findings.profilePath, path)},
             {"profile_bytes", orNull(findings.profileBytes, [](size_t bytes) { return bytes; })},
             {"section",
              orNull(
                  findings.section,
                  [](const SerialSectionChoice& choice) {
                      return OrderedJson{{"section", choice.key}, {"fell_back", choice.fellBack}};
                  })},
             {"ports", orNull(findings.ports, PortTableJson)},
             {"result",
              {{"succeeds", !failed},
               {"failed_step", orNull(failed, [](size_t step) { return step; })},
               {"failed_step_name",
                orNull(failed, [this](size_t step) { return steps_[step - 1].name; })},
               {"count",
                findings.ports && !failed ? OrderedJson(findings.ports->size()) : OrderedJson()},
               {"text", result_}}}},
            out);
    }

  private:
    static constexpr char kFailed[] = "FAILED: ";

    std::vector<WalkStep> steps_;
    std::string result_;
};

std::string Narrow(const std::u16string& text) {
    return platform::ToAnsiCodePage(text);
}

// Walks the library's initialisation; true when it would succeed.
bool WalkInitialisation(const DoctorOptions& options, Walk& walk) {
    if (options.libraries) {
        walk.Step("libraries");
        if (!options.libraries->loaded) {
            return walk.Fail(options.libraries->text,
                             "the application cannot load qvignition.dll; one that imports it "
                             "does not even start");
        }
        walk.out() << options.libraries->text << "\n";
    }

    std::u16string executable;
    walk.Step("host executable");
    if (options.application) {
        executable = *options.application;
    } else if (!platform::ExecutablePath(executable)) {
        return walk.Fail("the path of the running executable cannot be had");
    }
    walk.findings.executable = executable;
    const std::u16string folder = ExecutableFolder(executable);
    walk.out() << Narrow(executable) << "\n   folder: " << Narrow(folder) << "\n";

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
    PrintIdentity(name, serial, source, boardStrings, "   ", walk.out());
    const std::vector<std::string> notes = CacheNotes(cache);
    for (const std::string& note : notes) walk.out() << "   cache: " << note << "\n";
    OrderedJson identity = IdentityJson(name, serial, source, boardStrings);
    identity["cache_notes"] = notes;
    walk.findings.identity = std::move(identity);

    walk.Step("profile path");
    if (!IsFitForFileName(name)) {
        return walk.Fail("the name " + Quoted(name) + " cannot name a profile file");
    }
    const std::u16string path = ProfilePath(folder, name);
    walk.findings.profilePath = path;
    walk.out() << Narrow(path) << "\n";

    std::string text;
    walk.Step("profile file");
    if (!platform::ReadTextFile(path, text)) {
        const std::string line = console::ProfileOpenFailed(Narrow(path));
        return walk.Fail("it cannot be opened; the library prints \"" +
                         std::string(console::Quotable(line)) + "\"");
    }
    walk.findings.profileBytes = text.size();
    walk.out() << "found, " << Counted(text.size(), "byte", "bytes") << "\n";

    nlohmann::json document;
    walk.Step("profile text");
    try {
        document = ParseProfileText(text);
    } catch (const ProfileFault& fault) {
        return walk.Fail("not one JSON value: " + Describe(fault));
    }
    if (MeansNoProfile(document)) {
        return walk.Fail(
            "the whole profile is the number -1, which the library takes for a "
            "missing profile");
    }
    walk.out() << "one JSON value\n";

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
    walk.findings.section = choice;
    walk.out() << DescribeChoice(name, serial, choice) << "\n";

    walk.Step("port table");
    if (fault) return walk.Fail(Describe(*fault));
    walk.findings.ports = ports;
    walk.out() << Counted(ports.size(), "input", "inputs") << "\n";
    PrintPortTable(ports, walk.out());
    return walk.Succeed("initialisation succeeds; GetIgnitionCount returns " +
                        std::to_string(ports.size()));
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
    Walk walk;
    const bool succeeds = WalkInitialisation(options, walk);
    if (options.json) {
        walk.PrintJson(out);
    } else {
        walk.PrintText(out);
    }
    return succeeds;
}

}  // namespace qvignition::cli
