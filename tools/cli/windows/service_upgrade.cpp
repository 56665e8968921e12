// upgrade: the installed service's program and DLLs replaced in place by those
// of a newer SDK, the service stopped for it and started again.
#include <windows.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tools/cli/exit_codes.h"
#include "tools/cli/report.h"
#include "tools/cli/windows/service_console.h"
#include "tools/cli/windows/service_control.h"
#include "tools/cli/windows/service_subcommands.h"
#include "tools/common/windows/checked_file.h"
#include "tools/common/windows/desk_simulator.h"
#include "tools/common/windows/unique_handle.h"
#include "tools/common/windows/version_resource.h"
#include "tools/common/windows/windows_text.h"
#include "tools/common/windows/write_access.h"
#include "tools/contract/service_names.h"

namespace qvignition::cli {

using service::kServiceNameNarrow;
using tools::UniqueHandle;
using tools::WindowsErrorText;

namespace {

// How long the stopped service's process may take to end.
constexpr DWORD kProcessEndMilliseconds = 30000;
constexpr char kNothingReplaced[] = "nothing replaced";

// A file of the service's folder that an upgrade replaces.
struct UpgradedFile {
    const wchar_t* name;
    bool dll;
    // An SDK's bin\ has no QvGeneralIo.dll (the board maker's), and the CLI
    // may run from the service's folder: without one in the new files the
    // installed one is kept.
    bool required;
};
constexpr UpgradedFile kUpgradedFiles[] = {
    {service::kServiceExecutable, false, true},
    {L"qvignition.dll", true, true},
    {L"QvGeneralIo.dll", true, false},
    {L"qvignition-cli.exe", false, false},
};

bool SamePath(const std::wstring& one, const std::wstring& other) {
    return CompareStringOrdinal(one.c_str(), -1, other.c_str(), -1, TRUE) == CSTR_EQUAL;
}

std::wstring FullPath(const std::wstring& path) {
    std::vector<wchar_t> full(32768);
    const DWORD length =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    std::wstring result =
        length > 0 && length < full.size() ? std::wstring(full.data(), length) : path;
    while (result.size() > 3 && result.back() == L'\\') result.pop_back();
    return result;
}

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Where the new files are: FOLDER\bin when it holds the program (an SDK's
// folder), otherwise FOLDER itself. Nothing, with `why`, when neither holds it
// or FOLDER is the service's own folder.
std::optional<std::wstring> FindNewFiles(const std::wstring& given, const std::wstring& installed,
                                         std::string& why) {
    const std::wstring folder = FullPath(given);
    if (!IsFolder(folder)) {
        why = "cannot open " + ConsoleText(given) + ": no such folder";
        return std::nullopt;
    }
    std::wstring found;
    for (const std::wstring& candidate : {folder + L"\\bin", folder}) {
        if (tools::IsFile(candidate + L"\\" + service::kServiceExecutable)) {
            found = candidate;
            break;
        }
    }
    if (found.empty()) {
        why = ConsoleText(folder) +
              " holds no qvignition-service.exe, neither in bin\\ nor itself: give the new SDK's "
              "folder or its bin folder";
        return std::nullopt;
    }
    if (SamePath(found, installed)) {
        why = ConsoleText(found) +
              " is the service's own folder: give the folder of the new files, such as the new "
              "SDK's";
        return std::nullopt;
    }
    return found;
}

// "" when the file is a 64-bit x64 image of the kind wanted that Windows can
// map; otherwise why not.
std::string ImageFault(const std::wstring& path, bool dll) {
    const UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
    if (!file) return "cannot be read: " + WindowsErrorText(GetLastError());
    std::array<char, 4096> header{};
    DWORD got = 0;
    if (!ReadFile(file.get(), header.data(), static_cast<DWORD>(header.size()), &got, nullptr)) {
        return "cannot be read: " + WindowsErrorText(GetLastError());
    }
    constexpr char kNoImage[] = "is no Windows program or DLL";
    IMAGE_DOS_HEADER dos{};
    if (got < sizeof dos) return kNoImage;
    std::memcpy(&dos, header.data(), sizeof dos);
    const size_t headers = static_cast<size_t>(dos.e_lfanew);
    DWORD signature = 0;
    IMAGE_FILE_HEADER image{};
    WORD magic = 0;
    if (dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0 ||
        headers + sizeof signature + sizeof image + sizeof magic > got) {
        return kNoImage;
    }
    std::memcpy(&signature, header.data() + headers, sizeof signature);
    std::memcpy(&image, header.data() + headers + sizeof signature, sizeof image);
    std::memcpy(&magic, header.data() + headers + sizeof signature + sizeof image, sizeof magic);
    if (signature != IMAGE_NT_SIGNATURE) return kNoImage;
    if (image.Machine != IMAGE_FILE_MACHINE_AMD64 || magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        char machine[8];
        std::snprintf(machine, sizeof machine, "0x%x", image.Machine);
        const std::string name = image.Machine == IMAGE_FILE_MACHINE_I386    ? "32-bit x86 "
                                 : image.Machine == IMAGE_FILE_MACHINE_ARM64 ? "64-bit ARM "
                                                                             : "";
        return "is built for " + name + "machine " + machine + ", not for 64-bit x64 Windows";
    }
    if (((image.Characteristics & IMAGE_FILE_DLL) != 0) != dll) {
        return dll ? "is a program, not a DLL" : "is a DLL, not a program";
    }
    // Mapped as the loader maps it, running none of its code.
    const tools::UniqueModule mapped(
        LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    if (!mapped) return "cannot be loaded: " + WindowsErrorText(GetLastError());
    return "";
}

// The file version of the version resource, "1.0.0.0"; "" without one.
std::string VersionOf(const std::wstring& path) {
    std::string failure;
    const std::optional<tools::VersionResource> resource =
        tools::VersionResource::Read(path, failure);
    return resource ? resource->FileVersion() : "";
}

std::optional<std::array<unsigned long, 4>> VersionNumbers(const std::string& text) {
    std::array<unsigned long, 4> numbers{};
    if (std::sscanf(text.c_str(), "%lu.%lu.%lu.%lu", &numbers[0], &numbers[1], &numbers[2],
                    &numbers[3]) != 4) {
        return std::nullopt;
    }
    return numbers;
}

std::string VersionText(const std::string& version) {
    return version.empty() ? "(without version information)" : version;
}

// One file to put in place: the new one, copied beside the installed one
// first, the installed one moved aside while the new one takes its name.
struct Replacement {
    std::wstring name;
    std::wstring source;
    std::wstring target;
    std::string oldVersion;
    std::string newVersion;
    bool existed = false;  // the service's folder has one to replace
    std::wstring Staged() const { return target + L".new"; }
    std::wstring Old() const { return target + L".old"; }
};

// What the upgrade would do, or the faults that keep it from starting.
struct UpgradePlan {
    std::vector<Replacement> replaced;
    std::vector<std::string> kept;    // lines for the installed files that stay
    std::vector<std::string> faults;  // lines for new files that cannot be put in place
};

UpgradePlan PlanUpgrade(const std::wstring& from, const std::wstring& installed,
                        const std::string& givenFolder, bool allowOlder) {
    UpgradePlan plan;
    const bool runFromServiceFolder = SamePath(FullPath(tools::ExecutableFolder()), installed);
    for (const UpgradedFile& file : kUpgradedFiles) {
        Replacement replacement;
        replacement.name = file.name;
        replacement.source = from + L"\\" + file.name;
        replacement.target = installed + L"\\" + file.name;
        replacement.existed = tools::IsFile(replacement.target);
        replacement.oldVersion = replacement.existed ? VersionOf(replacement.target) : "";
        const std::string name = ConsoleText(file.name);
        const std::string source = ConsoleText(replacement.source);
        const std::string keptLine =
            "kept " + name + " " + VersionText(replacement.oldVersion) + ": ";
        if (!tools::IsFile(replacement.source)) {
            if (file.required) {
                plan.faults.push_back(source + " is missing");
            } else if (replacement.existed) {
                plan.kept.push_back(keptLine + ConsoleText(from) + " has none");
            }
            continue;
        }
        if (std::string fault = ImageFault(replacement.source, file.dll); !fault.empty()) {
            plan.faults.push_back(source + " " + fault);
            continue;
        }
        if (!file.dll && !file.required && runFromServiceFolder) {
            plan.kept.push_back(keptLine +
                                "it is the program running this upgrade; to replace it too, "
                                "run \"" +
                                source + "\" service upgrade \"" + givenFolder + "\"");
            continue;
        }
        replacement.newVersion = VersionOf(replacement.source);
        const auto newNumbers = VersionNumbers(replacement.newVersion);
        const auto oldNumbers = VersionNumbers(replacement.oldVersion);
        if (!allowOlder && newNumbers && oldNumbers && *newNumbers < *oldNumbers) {
            plan.faults.push_back(source + " " + replacement.newVersion +
                                  " is older than the installed " + replacement.oldVersion +
                                  " (--allow-older replaces it all the same)");
            continue;
        }
        if (file.dll && !file.required && replacement.existed &&
            tools::IsDeskSimulator(replacement.source) &&
            !tools::IsDeskSimulator(replacement.target)) {
            plan.faults.push_back(source +
                                  " is the desk simulator, which touches no hardware, and the "
                                  "installed one is not: the service would read simulated inputs");
            continue;
        }
        plan.replaced.push_back(std::move(replacement));
    }
    return plan;
}

// Copies `source` to the new file `target`, which takes the access list its
// folder gives new files; "" once it is written and flushed and the service
// would trust it, otherwise why not.
std::string CopyInto(const std::wstring& source, const std::wstring& target) {
    const UniqueHandle from(CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!from)
        return "cannot read " + ConsoleText(source) + ": " + WindowsErrorText(GetLastError());
    const UniqueHandle to(CreateFileW(target.c_str(), GENERIC_WRITE | READ_CONTROL, 0, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!to) return "cannot make " + ConsoleText(target) + ": " + WindowsErrorText(GetLastError());
    std::vector<char> chunk(1 << 16);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(from.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr)) {
            return "cannot read " + ConsoleText(source) + ": " + WindowsErrorText(GetLastError());
        }
        if (got == 0) break;
        DWORD written = 0;
        if (!WriteFile(to.get(), chunk.data(), got, &written, nullptr) || written != got) {
            return "cannot write " + ConsoleText(target) + ": " + WindowsErrorText(GetLastError());
        }
    }
    if (!FlushFileBuffers(to.get())) {
        return "cannot write " + ConsoleText(target) + ": " + WindowsErrorText(GetLastError());
    }
    const std::string others = tools::WhoElseMayChangeObject(to.get(), tools::GuardedKind::File);
    if (!others.empty()) {
        return "the service would refuse " + ConsoleText(target) + ": " + others +
               " (the access list that the service's folder gives new files)";
    }
    return "";
}

// The new files put in place together: staged beside the installed ones, then
// exchanged. Until Done, anything staged is removed and anything exchanged put
// back when this ends.
class FileExchange {
  public:
    explicit FileExchange(const std::vector<Replacement>& files) : files_(files) {}
    FileExchange(const FileExchange&) = delete;
    FileExchange& operator=(const FileExchange&) = delete;
    ~FileExchange() { Undo(); }

    // "" once every new file lies beside its installed one, otherwise why not.
    std::string Stage() {
        for (const Replacement& file : files_) {
            // Left by an upgrade that was cut off.
            DeleteFileW(file.Staged().c_str());
            if (std::string why = CopyInto(file.source, file.Staged()); !why.empty()) return why;
        }
        return "";
    }

    // "" once each installed file is moved aside and the new one has its
    // name; otherwise why not, with every file as it was.
    std::string Exchange() {
        for (const Replacement& file : files_) {
            if (file.existed) {
                if (!MoveFileExW(file.target.c_str(), file.Old().c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
                    return InUseText(file.target, GetLastError());
                }
                movedAside_.push_back(&file);
            }
            if (!MoveFileExW(file.Staged().c_str(), file.target.c_str(), MOVEFILE_WRITE_THROUGH)) {
                return "cannot put " + ConsoleText(file.Staged()) + " in place of " +
                       ConsoleText(file.target) + ": " + WindowsErrorText(GetLastError());
            }
            placed_.push_back(&file);
        }
        return "";
    }

    // Removes the installed files moved aside; a line for each that cannot
    // be removed (a program still has it loaded).
    std::vector<std::string> Done() {
        done_ = true;
        std::vector<std::string> left;
        for (const Replacement* file : movedAside_) {
            if (!DeleteFileW(file->Old().c_str())) {
                left.push_back("left " + ConsoleText(file->Old()) + ": " +
                               WindowsErrorText(GetLastError()) +
                               "; remove it once no program uses it");
            }
        }
        return left;
    }

    // Puts every installed file back, unless Done, and removes what was staged.
    void Undo() {
        if (!done_) PutBack();
        done_ = true;
        for (const Replacement& file : files_) DeleteFileW(file.Staged().c_str());
    }

  private:
    static std::string InUseText(const std::wstring& path, DWORD error) {
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) {
            return "cannot move " + ConsoleText(path) + " aside: " + WindowsErrorText(error);
        }
        return ConsoleText(path) + " is in use (" + WindowsErrorText(error) +
               "): end the program that has it open, such as an application started from that "
               "folder, and upgrade again";
    }

    // In the reverse order: each new file removed, each installed one given its name back.
    void PutBack() {
        for (auto file = placed_.rbegin(); file != placed_.rend(); ++file) {
            MoveFileExW((*file)->target.c_str(), (*file)->Staged().c_str(),
                        MOVEFILE_REPLACE_EXISTING);
        }
        for (auto file = movedAside_.rbegin(); file != movedAside_.rend(); ++file) {
            if (!MoveFileExW((*file)->Old().c_str(), (*file)->target.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
                Fail("cannot give " + ConsoleText((*file)->Old()) + " its name " +
                     ConsoleText((*file)->target) + " back: " + WindowsErrorText(GetLastError()) +
                     "; rename it by hand");
            }
        }
    }

    const std::vector<Replacement>& files_;
    std::vector<const Replacement*> movedAside_;
    std::vector<const Replacement*> placed_;
    bool done_ = false;
};

// Stops the service when it runs and waits for its process to end. False,
// said why, when it does not stop.
bool StopForUpgrade(const ServiceStatus& status) {
    if (status.state == SERVICE_STOPPED) return true;
    // Opened before the stop: the process may end, and its id be reused, meanwhile.
    const UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, status.processId));
    if (RunServiceStop() != kExitOk) {
        Fail("the service did not stop: " + std::string(kNothingReplaced));
        return false;
    }
    if (process && WaitForSingleObject(process.get(), kProcessEndMilliseconds) != WAIT_OBJECT_0) {
        Fail("the service's process " + std::to_string(status.processId) + " has not ended " +
             std::to_string(kProcessEndMilliseconds / 1000) +
             " s after it stopped: " + kNothingReplaced);
        RunServiceStart();
        return false;
    }
    return true;
}

}  // namespace

int RunServiceUpgrade(const std::string& folder, bool allowOlder) {
    ServiceFailure failure;
    const std::optional<InstalledService> service = InstalledService::Open(
        SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG | SERVICE_STOP | SERVICE_START,
        "upgrade the service", failure);
    if (!service && failure.error == ERROR_SERVICE_DOES_NOT_EXIST) {
        return Fail(Describe(failure) +
                    ": nothing to upgrade (qvignition-cli service install installs it)");
    }
    if (!service) return Fail(failure);
    const std::optional<std::wstring> installed = service->Folder(failure);
    const std::optional<ServiceStatus> status = installed ? service->State(failure) : std::nullopt;
    if (!status) return Fail(failure);
    std::string why;
    const std::optional<std::wstring> from = FindNewFiles(FromArgument(folder), *installed, why);
    if (!from) {
        std::cout.flush();
        std::cerr << "qvignition-cli: " << why << "; " << kNothingReplaced << "\n";
        return kExitUsage;
    }
    std::cout << "new files: " << ConsoleText(*from);
    if (!SamePath(*from, FullPath(FromArgument(folder)))) {
        std::cout << " (the bin folder of " << ConsoleText(FullPath(FromArgument(folder))) << ")";
    }
    std::cout << "\n";

    const UpgradePlan plan = PlanUpgrade(*from, *installed, folder, allowOlder);
    if (!plan.faults.empty()) {
        for (const std::string& fault : plan.faults) std::cout << "fault: " << fault << "\n";
        return Fail("the new files have " + Counted(plan.faults.size(), "fault", "faults") + ": " +
                    kNothingReplaced + ", and the service is left as it was");
    }
    FileExchange exchange(plan.replaced);
    if (std::string staged = exchange.Stage(); !staged.empty()) {
        return Fail(staged + "; " + kNothingReplaced + ", and the service is left as it was");
    }
    if (!StopForUpgrade(*status)) return kExitFailed;
    const bool wasRunning = status->state != SERVICE_STOPPED;
    if (std::string exchanged = exchange.Exchange(); !exchanged.empty()) {
        Fail(exchanged + "; " + kNothingReplaced);
        exchange.Undo();
        if (wasRunning) RunServiceStart();
        return kExitFailed;
    }
    const std::vector<std::string> left = exchange.Done();
    for (const Replacement& file : plan.replaced) {
        std::cout << (file.existed ? "replaced " : "added ") << ConsoleText(file.name) << " "
                  << (file.existed ? VersionText(file.oldVersion) + " with " : "")
                  << VersionText(file.newVersion) << "\n";
    }
    for (const std::string& line : plan.kept) std::cout << line << "\n";
    for (const std::string& line : left) std::cout << line << "\n";
    std::cout << "the configuration, state and log in " << ConsoleText(*installed)
              << " stay as they were\n";
    if (!wasRunning) {
        std::cout << "the service " << kServiceNameNarrow
                  << " was not running and stays stopped (qvignition-cli service start starts "
                     "it)\n";
        return kExitOk;
    }
    if (RunServiceStart() != kExitOk) {
        return Fail("the new files are in place, but the service did not start again");
    }
    return kExitOk;
}

}  // namespace qvignition::cli
