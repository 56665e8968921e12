#include "tools/cli/doctor.h"

#include <cctype>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <vector>

#include "console/console_lines.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "profile/initialize.h"
#include "profile/profile_location.h"
#include "tools/cli/cache_report.h"
#include "tools/cli/check_profile.h"
#include "tools/cli/report.h"
#include "tools/common/initialisation_steps.h"

namespace qvignition::cli {

namespace {

// One step of the report: what follows "N. name: " in the text, line ends and all.
struct ReportStep {
    std::string name;
    std::ostringstream text;
    bool failed = false;
};

// What the walk found, as far as it got, for the JSON document.
struct Findings {
    // Each field is set once its step has passed, so an empty one means that the walk failed at
    // that step or before it, and it becomes null in the JSON document. A profile path can thus be
    // present without a byte count: the path was formed but the file could not be opened.
    std::optional<std::u16string> executable;
    std::optional<OrderedJson> identity;
    std::optional<std::u16string> profilePath;
    std::optional<size_t> profileBytes;
    std::optional<SerialSectionChoice> section;
    std::optional<std::vector<IgnitionPort>> ports;
};

// Numbers the steps, ends the report at the first failed one, and prints it as
// text or as one JSON document.
class Report {
  public:
    // Begins a step; its text goes to out() until the next one.
    void Step(const char* name) {
        // The new step may move the earlier ones in memory, so a stream taken from out() must not
        // be kept across this call.
        steps_.emplace_back();
        steps_.back().name = name;
    }
    // Needs a step begun before it, as does Fail: back() on an empty vector is undefined.
    std::ostream& out() { return steps_.back().text; }

    // Call it before anything else is written to the step, because PrintJson cuts the prefix off
    // the start of the first line. Details may still be added through out() afterwards. It returns
    // false so that a caller can report and leave in one statement.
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
        // The result line has no number and comes from the last Fail or Succeed; without either
        // call it would be empty.
        out << "result: " << result_ << "\n";
    }

    void PrintJson(std::ostream& out) const {
        OrderedJson steps = OrderedJson::array();
        // Counted from 1 as in the text: a failure at index 1 is stored as step 2, and its name is
        // looked up again at steps_[2 - 1].
        std::optional<size_t> failed;
        for (size_t index = 0; index < steps_.size(); ++index) {
            const ReportStep& step = steps_[index];
            // The first line is the step's outcome, the lines after it its details.
            std::istringstream lines(step.text.str());
            std::string text;
            std::getline(lines, text);
            if (step.failed) {
                failed = index + 1;
                // sizeof counts the closing NUL, hence the minus one: the 8 characters of the
                // prefix go and the bare reason stays, since "ok" already tells of the failure.
                text.erase(0, sizeof kFailed - 1);
            }
            OrderedJson details = OrderedJson::array();
            // getline drops the line ends, so the newline that closes a step's text adds no empty
            // detail at the end.
            for (std::string line; std::getline(lines, line);) {
                const size_t start = line.find_first_not_of(' ');
                // The indent serves the text report alone: "   folder: X" becomes "folder: X". A
                // blank line has to be caught first, as substr throws when given npos.
                details.push_back(start == std::string::npos ? std::string() : line.substr(start));
            }
            steps.push_back({{"step", index + 1},
                             {"name", step.name},
                             {"ok", !step.failed},
                             {"text", text},
                             {"details", std::move(details)}});
        }
        // A default-made OrderedJson is null, so a finding the walk did not reach keeps its key
        // with a null value and the document has the same fields on success and failure.
        const auto orNull = [](const auto& value, const auto& toJson) {
            return value ? OrderedJson(toJson(*value)) : OrderedJson();
        };
        const auto path = [](const std::u16string& text) { return Utf8Of(text); };
        // The qualifier is needed: inside the class the plain name finds this member function and
        // not the free one.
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

    std::vector<ReportStep> steps_;
    std::string result_;
};

// Used for the text report; the paths in the JSON findings go through Utf8Of instead.
std::string Narrow(const std::u16string& text) {
    return platform::ToAnsiCodePage(text);
}

// After a profile that cannot be opened: what the profile folder holds, and a
// profile of the name that lies beside the executable instead of in that folder.
void DescribeProfileFolder(const std::u16string& executable, const std::u16string& profilePath,
                           std::ostream& out) {
    const std::u16string executableFolder = ExecutableFolder(executable);
    const std::u16string folder = platform::JoinPath(executableFolder, kProfileFolderName);
    std::vector<std::u16string> files;
    if (!platform::ListFolderFiles(folder, files)) {
        out << "   the folder " << Narrow(folder) << " is missing or cannot be read\n";
    } else if (files.empty()) {
        out << "   the folder " << Narrow(folder) << " holds no file\n";
    } else {
        std::vector<std::string> names;
        for (const std::u16string& file : files) names.push_back(Narrow(file));
        out << "   the folder " << Narrow(folder) << " holds "
            << Counted(files.size(), "file", "files") << ": " << FirstNames(names) << "\n";
    }
    const std::u16string beside =
        platform::JoinPath(executableFolder, platform::FileNameOfPath(profilePath));
    std::u16string full;
    if (platform::LookUpPath(beside, full) == platform::PathKind::File) {
        out << "   " << Narrow(beside)
            << " lies beside the executable instead: the library looks for it in "
            << Narrow(platform::JoinPath(folder, u"")) << "\n";
    }
}

// A letter's lower case, for names that differ only in case.
std::string Folded(const std::string& text) {
    std::string folded;
    // The loop variable is unsigned because tolower is undefined for negative values, which bytes
    // from 0x80 up would be where char is signed.
    for (const unsigned char byte : text) folded += static_cast<char>(std::tolower(byte));
    return folded;
}

// The board entries of the profile at `path`, read again after the walk
// found none of the board's name; nothing when it no longer reads.
std::optional<std::vector<std::string>> BoardsOfProfile(const std::u16string& path) {
    std::string text;
    // The file may have changed or gone since the walk read it, so a failed read or a parse fault
    // gives nothing, and the caller then reports the plain failure.
    if (!platform::ReadTextFile(path, text)) return std::nullopt;
    try {
        return PresentBoards(ParseProfileText(text));
    } catch (const ProfileFault&) {
        return std::nullopt;
    }
}

// Names each entry that differs from board name `name` only in letter case.
void NameEntriesDifferingInCase(const std::vector<std::string>& boards, const std::string& name,
                                std::ostream& out) {
    for (const std::string& board : boards) {
        // An exact match would pass this test too; the caller comes here only after the walk found
        // no entry of the board's name.
        if (Folded(board) == Folded(name)) {
            out << "   " << Quoted(board)
                << " differs from the board name only in letter case: names are matched "
                   "exactly\n";
        }
    }
}

// Reports the walk of initialisation step by step; true when it succeeds.
bool ReportWalk(const DoctorOptions& options, Report& report, std::ostream& libraryLines) {
    using Step = InitializationStep;
    using tools::StepName;
    const bool librariesWalked = options.libraries.has_value();
    if (librariesWalked) {
        report.Step(tools::kLibrariesStep);
        if (!options.libraries->loaded) {
            return report.Fail(options.libraries->text,
                               std::string("the application cannot load ") + Names().library +
                                   "; one that imports it does not even "
                                   "start");
        }
        report.out() << options.libraries->text << "\n";
    }

    // As stored before the walk reads it, and may store a derived identity.
    const StoredCache cache = ReadStoredCache();
    const InitializationWalk walk = WalkInitialization(WalkOptions{options.application, false});
    for (const StepLine& line : walk.lines) {
        if (line.step == Step::BoardIdentity) libraryLines << line.text << std::flush;
    }
    // Begins the report of `step`; false when the walk failed there.
    const auto passes = [&](Step step) {
        report.Step(StepName(step));
        return walk.Passed(step);
    };
    const auto fail = [&] {
        const Step step = walk.failure->step;
        return report.Fail(
            tools::FailureReason(walk),
            "initialisation fails at " +
                tools::StepLabel(tools::StepNumber(step, librariesWalked), StepName(step)) +
                "; the library prints \"" +
                std::string(console::Quotable(console::kInitializationFailed)) + "\"");
    };

    if (!passes(Step::HostExecutable)) return fail();
    report.findings.executable = walk.executable;
    report.out() << Narrow(*walk.executable)
                 << "\n   folder: " << Narrow(ExecutableFolder(*walk.executable)) << "\n";

    if (!passes(Step::BoardIdentity)) return fail();
    const FoundIdentity& identity = *walk.identity;
    PrintIdentity(identity.name, identity.serial, identity.source, identity.boardStrings, "   ",
                  report.out());
    const std::vector<std::string> notes = CacheNotes(cache);
    for (const std::string& note : notes) report.out() << "   cache: " << note << "\n";
    OrderedJson identityJson =
        IdentityJson(identity.name, identity.serial, identity.source, identity.boardStrings);
    identityJson["cache_notes"] = notes;
    report.findings.identity = std::move(identityJson);

    if (!passes(Step::ProfilePath)) return fail();
    report.findings.profilePath = walk.profilePath;
    report.out() << Narrow(*walk.profilePath) << "\n";

    if (!passes(Step::ProfileFile)) {
        fail();
        DescribeProfileFolder(*walk.executable, *walk.profilePath, report.out());
        return false;
    }
    report.findings.profileBytes = walk.profileBytes;
    report.out() << "found, " << Counted(*walk.profileBytes, "byte", "bytes") << "\n";

    if (!passes(Step::ProfileText)) return fail();
    report.out() << "one JSON value\n";

    if (!passes(Step::SerialSection)) {
        const std::optional<ProfileFault>& fault = walk.failure->fault;
        if (!fault || fault->rule() != kNoBoardEntry) return fail();
        const std::optional<std::vector<std::string>> boards = BoardsOfProfile(*walk.profilePath);
        if (!boards) return fail();
        fail();
        report.out() << "   " << EntriesPresent(*boards) << "\n";
        NameEntriesDifferingInCase(*boards, identity.name, report.out());
        return false;
    }
    report.findings.section = walk.section;
    report.out() << DescribeChoice(identity.name, identity.serial, *walk.section) << "\n";

    if (!passes(Step::PortTable)) return fail();
    report.findings.ports = walk.ports;
    report.out() << Counted(walk.ports->size(), "input", "inputs") << "\n";
    PrintPortTable(*walk.ports, report.out());
    return report.Succeed("initialisation succeeds; GetIgnitionCount returns " +
                          std::to_string(walk.ports->size()));
}

}  // namespace

// On success error is left as it was. Missing files and folders are named by the path that the
// lookup filled in, so the message shows where it looked, not just what was typed.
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

bool RunDoctor(const DoctorOptions& options, std::ostream& out, std::ostream& libraryLines) {
    Report report;
    // The report is printed after the walk has ended, on failure as well, and the return value
    // does not depend on the format.
    const bool succeeds = ReportWalk(options, report, libraryLines);
    if (options.json) {
        report.PrintJson(out);
    } else {
        report.PrintText(out);
    }
    return succeeds;
}

}  // namespace qvignition::cli
