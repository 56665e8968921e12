#include "profile/initialize.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "console/console_lines.h"
#include "platform/platform.h"
#include "profile/library_state.h"
#include "profile/profile_location.h"

namespace qvignition {

LibraryState libraryState;

namespace {

// Serialises first attempts of several threads; after success it is never taken.
std::mutex initializationMutex;

std::string BufferText(const char* buffer, size_t size) {
    return std::string(buffer, strnlen(buffer, size));
}

// Keeps each console line of the walk with the step that prints it and, when
// asked, prints it at once.
class StepLines final : public console::LineSink {
  public:
    StepLines(InitializationWalk& walk, bool print) : walk_(walk), print_(print) {}

    void Begin(InitializationStep step) { step_ = step; }

    void Take(std::string_view line) override {
        if (print_) console::PrintLine(line);
        walk_.lines.push_back({step_, std::string(line)});
    }
    void Take(std::wstring_view line) override {
        if (print_) console::PrintLine(line);
        std::string text;
        for (const wchar_t unit : line) text += static_cast<char>(unit);
        walk_.lines.push_back({step_, std::move(text)});
    }

  private:
    InitializationWalk& walk_;
    const bool print_;
    InitializationStep step_ = InitializationStep::HostExecutable;
};

// Ends the walk at `failure`, unless an earlier step failed already.
InitializationWalk& Fail(InitializationWalk& walk, StepFailure failure) {
    if (!walk.failure) walk.failure = std::move(failure);
    return walk;
}

// Makes the table visible to readers; it is never released.
void Publish(std::vector<IgnitionPort>& table) {
    std::unique_ptr<IgnitionPort[]> ports(new IgnitionPort[table.size()]);
    for (size_t i = 0; i < table.size(); ++i) ports[i] = std::move(table[i]);
    libraryState.portCount = static_cast<int32_t>(table.size());
    libraryState.ports = ports.release();
    libraryState.initialized.store(1, std::memory_order_release);
}

int32_t Attempt() {
    // Without its general-I/O library the library reads nothing: it fails as
    // the general-I/O open does. (The DLL does not even load without
    // QvGeneralIo.dll; the Linux library loads its provider when it runs.)
    if (!platform::GeneralIoLoaded()) {
        console::PrintLine(console::kIoOpenFailed);
        return -1;
    }
    InitializationWalk walk = WalkInitialization(WalkOptions{std::nullopt, true});
    if (walk.thrown) std::rethrow_exception(walk.thrown);
    if (walk.failure) return -1;
    Publish(*walk.ports);
    return 1;
}

}  // namespace

bool InitializationWalk::Passed(InitializationStep step) const {
    return !failure || step < failure->step;
}

InitializationWalk WalkInitialization(const WalkOptions& options) {
    using Step = InitializationStep;
    InitializationWalk walk;
    StepLines lines(walk, options.printLines);

    // Asked first, as asking changes nothing; the library needs the path only
    // after the identity and the check of the name, so those run all the same.
    std::u16string executable;
    if (options.executable) {
        executable = *options.executable;
    } else if (!platform::ExecutablePath(executable)) {
        Fail(walk, {Step::HostExecutable, std::nullopt, {}});
    }
    if (!walk.failure) walk.executable = std::move(executable);

    lines.Begin(Step::BoardIdentity);
    char nameBuffer[kBoardNameBufferSize] = {};
    char serialBuffer[kBoardSerialBufferSize] = {};
    FoundIdentity identity;
    try {
        identity.source =
            ReadBoardIdentity(nameBuffer, serialBuffer, &identity.boardStrings, lines);
    } catch (const std::exception& error) {
        walk.thrown = std::current_exception();
        return Fail(walk, {Step::BoardIdentity, std::nullopt, error.what()});
    }
    identity.name = BufferText(nameBuffer, sizeof nameBuffer);
    identity.serial = BufferText(serialBuffer, sizeof serialBuffer);
    walk.identity = std::move(identity);
    const std::string& name = walk.identity->name;
    const std::string& serial = walk.identity->serial;

    lines.Begin(Step::ProfilePath);
    if (!IsFitForFileName(name)) {
        lines.Take(console::NameUnfitForFile(PrintableName(name)));
        return Fail(walk, {Step::ProfilePath, std::nullopt, {}});
    }
    if (walk.failure) return walk;  // so the executable's path was had
    walk.profilePath = ProfilePath(ExecutableFolder(*walk.executable), name);
    const std::u16string& path = *walk.profilePath;

    lines.Begin(Step::ProfileFile);
    std::string text;
    if (!platform::ReadTextFile(path, text)) {
        lines.Take(console::ProfileOpenFailed(platform::ToAnsiCodePage(path)));
        return Fail(walk, {Step::ProfileFile, std::nullopt, {}});
    }
    walk.profileBytes = text.size();

    nlohmann::json document;
    try {
        document = ParseProfileText(text);
    } catch (const ProfileFault& fault) {
        walk.thrown = std::current_exception();
        return Fail(walk, {Step::ProfileText, fault, {}});
    }
    if (MeansNoProfile(document)) return Fail(walk, {Step::ProfileText, std::nullopt, {}});

    // The section is chosen before the port table is read, so a fault with a
    // choice made lies in the table.
    SerialSectionChoice choice;
    try {
        std::vector<IgnitionPort> ports = ReadBoardPorts(document, name, serial, &choice);
        walk.section = choice;
        walk.ports = std::move(ports);
    } catch (const ProfileFault& fault) {
        walk.thrown = std::current_exception();
        if (choice.key.empty()) return Fail(walk, {Step::SerialSection, fault, {}});
        walk.section = choice;
        return Fail(walk, {Step::PortTable, fault, {}});
    }
    return walk;
}

int32_t InitializeLibrary() {
    if (libraryState.initialized.load(std::memory_order_acquire) != 0) return 1;
    std::lock_guard lock(initializationMutex);
    if (libraryState.initialized.load(std::memory_order_acquire) != 0) return 1;
    return Attempt();
}

}  // namespace qvignition
