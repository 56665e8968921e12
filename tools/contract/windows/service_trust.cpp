#include "tools/contract/windows/service_trust.h"

#include <windows.h>

#include "platform/platform.h"
#include "profile/profile_location.h"
#include "tools/common/windows/checked_file.h"
#include "tools/common/windows/service_files.h"
#include "tools/common/windows/windows_text.h"
#include "tools/common/windows/write_access.h"
#include "tools/contract/command_word.h"
#include "tools/contract/log_words.h"
#include "tools/contract/service_names.h"
#include "tools/contract/service_state.h"

namespace qvignition::service {

namespace {

using tools::CheckedOpen;
using tools::GuardedKind;
using tools::UniqueHandle;
using tools::Utf8;
using tools::Wide;

constexpr wchar_t kLibraryFile[] = L"qvignition.dll";
constexpr wchar_t kGeneralIoFile[] = L"QvGeneralIo.dll";
constexpr char kDefaultExtensions[] = ".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC";
constexpr char kSuggestedFolder[] = "C:\\Program Files\\qvignition";

// The fixes, each for the object it fits. `path` is the object at fault.
using Fix = std::string (*)(const std::wstring& path);

// A file in a folder that passed: it takes that folder's access again.
std::string FileFix(const std::wstring& path) {
    return "let only administrators change it: icacls \"" + Utf8(path) +
           "\" /reset gives it the access of the folder it lies in";
}

std::string ServiceFolderFix(const std::wstring& path) {
    return "let only administrators change " + Utf8(path) +
           ", or install the service from a folder that only they may change, such as " +
           kSuggestedFolder;
}

std::string ProfileFolderFix(const std::wstring& path) {
    return "let only administrators change it and what is in it: icacls \"" + Utf8(path) +
           "\" /reset /t gives them the access of the service folder";
}

std::string ConfigurationFix(const std::wstring& path) {
    return "qvignition-cli service install --config \"" + Utf8(path) +
           "\" writes it anew with an access list that lets only SYSTEM and Administrators "
           "change it";
}

std::string IdentityCacheFix(const std::wstring& path) {
    return "run qvignition-cli service install again: it gives " + Utf8(path) +
           " an access list that lets only SYSTEM and Administrators change it";
}

std::string LogFolderFix(const std::wstring& path) {
    return "let only administrators change " + Utf8(path) +
           ", or set log_file to a file in the service folder (the default is " +
           kServiceDefaultLog + ")";
}

std::string LogFileFix(const std::wstring&) {
    return "delete it: the service makes a new one that only SYSTEM and Administrators may "
           "change";
}

// `refusal` with the fix `fix` gives for its path.
std::optional<Refusal> WithFix(std::optional<Refusal> refusal, Fix fix) {
    if (refusal) refusal->fix = fix(refusal->path);
    return refusal;
}

// Checks the object at `path` and holds it in `held`; a missing one is no
// refusal. A refused one gets the fix that `fix` gives.
std::optional<Refusal> CheckObject(const std::string& what, const std::wstring& path,
                                   GuardedKind kind, std::vector<UniqueHandle>& held, Fix fix,
                                   bool shareAll = false) {
    UniqueHandle handle;
    std::string why;
    switch (tools::OpenChecked(path, kind, handle, why, shareAll)) {
        case CheckedOpen::Held:
            held.push_back(std::move(handle));
            return std::nullopt;
        case CheckedOpen::Missing:
            return std::nullopt;
        case CheckedOpen::Refused:
            return Refusal{what + " " + Utf8(path), why, path, fix(path)};
        case CheckedOpen::Unreadable:
            break;
    }
    return Refusal{what + " " + Utf8(path), why, path, ""};
}

std::string OwnLogFix() {
    return std::string("set log_file to a file for the service's log alone, such as the default ") +
           kServiceDefaultLog;
}

// A file of someone else's, or a log that an earlier version rotated.
std::string ForeignLogFix(const std::wstring& path) {
    return "move " + Utf8(path) + " away (the service then makes a new one), or " + OwnLogFix();
}

// Of a file that may be there, the most of its first bytes read to tell the
// service's log from another file.
constexpr size_t kLogHeadLimit = 4096;

// The log and its previous file, each with how a refusal names it.
std::vector<std::pair<std::string, std::wstring>> LogFiles(const std::wstring& log) {
    return {{"the log file", log}, {"the log's previous file", log + L".1"}};
}

bool SameName(const std::wstring& one, const std::wstring& other) {
    return !one.empty() &&
           CompareStringOrdinal(one.c_str(), -1, other.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Whether `path` lies in `folder` or in a folder below it.
bool Within(const std::wstring& path, const std::wstring& folder) {
    return !folder.empty() && path.size() > folder.size() + 1 && path[folder.size()] == L'\\' &&
           SameName(path.substr(0, folder.size()), folder);
}

// The object at `path` opened as whatever it leads to, for its name and identity only.
UniqueHandle OpenAsIs(const std::wstring& path) {
    return UniqueHandle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// Where `path` leads in full, every link and junction on the way resolved: the
// final path of the object, or of the nearest folder above it that is there
// with the rest of the path after it; the full path when none can be opened.
std::wstring FinalName(const std::wstring& path) {
    if (const UniqueHandle object = OpenAsIs(path)) {
        if (std::wstring final = tools::FinalPath(object.get()); !final.empty()) return final;
    }
    const std::wstring parent = tools::ParentOf(path);
    if (parent.empty() || parent == path) {
        std::vector<wchar_t> full(32768);
        const DWORD length =
            GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        return length > 0 && length < full.size() ? std::wstring(full.data(), length) : path;
    }
    std::wstring above = FinalName(parent);
    if (!above.empty() && above.back() != L'\\') above += L'\\';
    return above + path.substr(path.rfind(L'\\') + 1);
}

// Whether `one` and `other` are the same file: the same final path, or both
// there and the same file of one volume (a hard link is another name of it).
bool SameFile(const std::wstring& one, const std::wstring& other) {
    if (SameName(FinalName(one), FinalName(other))) return true;
    const UniqueHandle first = OpenAsIs(one);
    const UniqueHandle second = OpenAsIs(other);
    BY_HANDLE_FILE_INFORMATION a{};
    BY_HANDLE_FILE_INFORMATION b{};
    return first && second && GetFileInformationByHandle(first.get(), &a) &&
           GetFileInformationByHandle(second.get(), &b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// A file the service loads, reads, runs or writes, and what it is in words.
struct OwnFile {
    std::string what;
    std::wstring path;
};

std::wstring Variable(const wchar_t* name) {
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return std::wstring();
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), size));
    return value;
}

std::vector<std::wstring> Split(const std::wstring& list) {
    std::vector<std::wstring> parts;
    for (size_t start = 0; start <= list.size();) {
        const size_t end = std::min(list.find(L';', start), list.size());
        if (end > start) parts.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The file cmd.exe would run for `word`: a name with a folder is taken from
// there, a bare one from the current folder and then each folder of PATH; a
// name without an extension with each of PATHEXT. `candidate` is where a
// named file would be looked for first, also when none is there yet;
// `searchedBefore` the folders looked in before the file was found (all of
// them when none was), where a file put later would be run instead.
std::optional<std::wstring> ResolveCommand(const std::wstring& folder, const std::string& word,
                                           std::wstring& candidate,
                                           std::vector<std::wstring>& searchedBefore) {
    const std::wstring wide = ResolveInFolder(folder, word);
    const bool hasFolder = word.find_first_of("\\/:") != std::string::npos;
    const size_t nameStart = wide.rfind(L'\\') + 1;
    const bool hasExtension = wide.find(L'.', nameStart) != std::wstring::npos;
    std::wstring extensionList = Variable(L"PATHEXT");
    if (extensionList.empty()) extensionList = Wide(kDefaultExtensions);
    std::vector<std::wstring> extensions = {L""};
    if (!hasExtension) extensions = Split(extensionList);

    std::vector<std::wstring> folders = {tools::ParentOf(wide)};
    if (!hasFolder) {
        for (const std::wstring& entry : Split(Variable(L"PATH"))) folders.push_back(entry);
    }
    const std::wstring name = wide.substr(nameStart);
    candidate = wide;
    searchedBefore.clear();
    for (const std::wstring& place : folders) {
        for (const std::wstring& extension : extensions) {
            const std::wstring path = place + L"\\" + name + extension;
            if (tools::IsFile(path)) return path;
        }
        searchedBefore.push_back(place);
    }
    return std::nullopt;
}

// What the service loads, reads, runs or writes in `folder` with `config`,
// besides its log: a command's file where cmd.exe would find it.
std::vector<OwnFile> OwnFiles(const std::wstring& folder, const ServiceConfig& config) {
    const auto in = [&](const wchar_t* name) { return folder + L"\\" + name; };
    std::vector<OwnFile> files = {
        {"the service program", in(kServiceExecutable)},
        {"the library qvignition.dll, which the service loads", in(kLibraryFile)},
        {"the library QvGeneralIo.dll, which the service loads", in(kGeneralIoFile)},
        {"the service's configuration", in(kServiceConfigFile)},
        {"the service's state file", in(kServiceStateFile)},
        {"the file the service writes its state through", in(kServiceStateFile) + L".tmp"},
    };
    const auto addCommand = [&](const std::string& commandLine, const std::string& role) {
        const std::string word = FirstWord(commandLine);
        if (word.empty() || IsShellBuiltin(word)) return;
        std::wstring candidate;
        std::vector<std::wstring> searchedBefore;
        const std::optional<std::wstring> file =
            ResolveCommand(folder, word, candidate, searchedBefore);
        files.push_back({"the file that " + role + " runs", file.value_or(candidate)});
    };
    addCommand(config.command, "the action command");
    for (size_t index = 0; index < config.beforeAction.size(); ++index) {
        addCommand(config.beforeAction[index].command, BeforeActionRole(index));
    }
    return files;
}

}  // namespace

std::optional<Refusal> ServiceTrust::CheckFolder() {
    if (auto refusal = tools::CheckFolderChain(folder_, "the service folder", folderFiles_)) {
        return WithFix(std::move(refusal), ServiceFolderFix);
    }
    return CheckObject("the service program", folder_ + L"\\" + kServiceExecutable,
                       GuardedKind::File, folderFiles_, FileFix);
}

ServiceTrust::Read ServiceTrust::ReadOwnFile(const wchar_t* name, size_t limit, std::string& text,
                                             Refusal& refusal) const {
    const std::wstring path = folder_ + L"\\" + name;
    refusal.object = "the file " + Utf8(path);
    refusal.path = path;
    switch (tools::ReadChecked(path, limit, text, refusal.why)) {
        case CheckedOpen::Held:
            return Read::Read;
        case CheckedOpen::Missing:
            return Read::Missing;
        case CheckedOpen::Refused:
            // The service's own configuration is best written by install.
            refusal.fix =
                std::wstring(name) == kServiceConfigFile ? ConfigurationFix(path) : FileFix(path);
            return Read::Refused;
        case CheckedOpen::Unreadable:
            if (text.size() > limit) return Read::Read;
            break;
    }
    return Read::Unreadable;
}

std::optional<Refusal> ServiceTrust::CheckLibraryFiles() {
    libraryFiles_.clear();
    for (const wchar_t* file : {kLibraryFile, kGeneralIoFile}) {
        if (auto refusal = CheckObject("the library", folder_ + L"\\" + file, GuardedKind::File,
                                       libraryFiles_, FileFix)) {
            return refusal;
        }
    }
    const std::wstring profiles =
        folder_ + L"\\" + reinterpret_cast<const wchar_t*>(kProfileFolderName);
    if (auto refusal = CheckObject("the profile folder", profiles, GuardedKind::Folder,
                                   libraryFiles_, ProfileFolderFix)) {
        return refusal;
    }
    // The library reads one file of the folder, named by the board's identity.
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW((profiles + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        std::optional<Refusal> refusal;
        do {
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            refusal = CheckObject("the profile", profiles + L"\\" + entry.cFileName,
                                  GuardedKind::File, libraryFiles_, FileFix);
        } while (!refusal && FindNextFileW(search, &entry));
        FindClose(search);
        if (refusal) return refusal;
    }
    // Whoever may write the identity cache picks the profile.
    std::vector<uint8_t> descriptor;
    uint32_t error = 0;
    const std::wstring key = L"HKEY_LOCAL_MACHINE\\" +
                             std::wstring(reinterpret_cast<const wchar_t*>(platform::kIdentityKey));
    const std::string cache = "the board identity cache " + Utf8(key) + " (64-bit view)";
    switch (platform::ReadIdentityCacheSecurity(descriptor, error)) {
        case platform::CacheSecurityRead::Missing:
            return std::nullopt;
        case platform::CacheSecurityRead::Unreadable:
            return Refusal{cache,
                           "its access list cannot be read: " +
                               tools::WindowsErrorText(static_cast<DWORD>(error)),
                           key, ""};
        case platform::CacheSecurityRead::Read:
            break;
    }
    const std::string why = tools::WhoElseMayChange(
        reinterpret_cast<PSECURITY_DESCRIPTOR>(descriptor.data()), GuardedKind::RegistryKey);
    if (!why.empty()) return Refusal{cache, why, key, IdentityCacheFix(key)};
    return std::nullopt;
}

std::optional<Refusal> ServiceTrust::CheckLogFolder(const std::string& logFile) {
    const std::wstring folder = tools::ParentOf(ResolveInFolder(folder_, logFile));
    // The service's own folder has its check already.
    if (CompareStringOrdinal(folder.c_str(), -1, folder_.c_str(), -1, TRUE) == CSTR_EQUAL) {
        return std::nullopt;
    }
    return WithFix(tools::CheckFolderChain(folder, "the log's folder", folderFiles_), LogFolderFix);
}

std::optional<Refusal> ServiceTrust::CheckLogIsItsOwn(const ServiceConfig& config) const {
    const std::wstring log = ResolveInFolder(folder_, config.logFile);
    const std::vector<OwnFile> own = OwnFiles(folder_, config);
    const std::wstring profiles =
        FinalName(folder_ + L"\\" + reinterpret_cast<const wchar_t*>(kProfileFolderName));
    for (const auto& [what, path] : LogFiles(log)) {
        const std::string object = what + " " + Utf8(path);
        for (const OwnFile& file : own) {
            if (SameFile(path, file.path)) {
                return Refusal{object, "it is " + file.what + ", not a log", path, OwnLogFix()};
            }
        }
        if (Within(FinalName(path), profiles)) {
            return Refusal{object,
                           "it lies in the profile folder " + Utf8(profiles) +
                               ", whose files the library reads",
                           path, OwnLogFix()};
        }
        std::string head;
        std::string error;
        switch (ReadFileUpTo(path, kLogHeadLimit, head, error)) {
            case FileRead::Missing:
                break;
            case FileRead::Unreadable:
                return Refusal{object, "whether it is the service's log cannot be read: " + error,
                               path, ""};
            case FileRead::Read:
                if (!IsServiceLogHead(head)) {
                    return Refusal{object,
                                   "it is not the service's log: its first line is not the "
                                   "service's start-up line (\"" +
                                       std::string(kStartingWords) + "...\")",
                                   path, ForeignLogFix(path)};
                }
                break;
        }
    }
    return std::nullopt;
}

std::optional<Refusal> ServiceTrust::CheckLogFile(const std::string& logFile) const {
    for (const auto& [what, path] : LogFiles(ResolveInFolder(folder_, logFile))) {
        std::vector<UniqueHandle> looked;
        if (auto refusal = CheckObject(what, path, GuardedKind::File, looked, LogFileFix, true)) {
            return refusal;
        }
        if (looked.empty()) continue;
        if (std::string names = tools::OtherNamesOf(looked.back().get()); !names.empty()) {
            return Refusal{what + " " + Utf8(path), names, path, LogFileFix(path)};
        }
    }
    return std::nullopt;
}

ServiceTrust::CommandCheck ServiceTrust::CheckCommand(const std::string& commandLine,
                                                      const std::string& role,
                                                      std::vector<UniqueHandle>& held) const {
    const std::string word = FirstWord(commandLine);
    if (word.empty() || IsShellBuiltin(word)) return {std::nullopt, true};
    std::wstring candidate;
    std::vector<std::wstring> searchedBefore;
    const std::optional<std::wstring> file =
        ResolveCommand(folder_, word, candidate, searchedBefore);
    const bool named = word.find_first_of("\\/:") != std::string::npos;
    const std::string runs = "the file that " + role + " runs";
    const std::string safeFolder =
        "a folder that only administrators may change, such as the "
        "service folder " +
        Utf8(folder_) + " or one below it";
    // A bare name runs the first file of its name on the search path: each
    // folder looked in before must be one where no one else may put a file.
    if (!named) {
        for (const std::wstring& place : searchedBefore) {
            std::vector<UniqueHandle> looked;
            if (auto refusal = tools::CheckFolderChain(
                    place, "a folder on the search path of " + role, looked, false)) {
                refusal->fix = "name " + runs + " by its full path, in " + safeFolder +
                               ", so that no folder is searched for it; or let only "
                               "administrators change " +
                               Utf8(refusal->path);
                return {refusal};
            }
        }
        if (!file) return {};
    }
    // A file named by its folder that is not there yet may be put there later.
    const std::wstring path = file.value_or(candidate);
    if (auto refusal =
            tools::CheckFolderChain(tools::ParentOf(path), "the folder of " + role, held)) {
        refusal->fix = "move " + runs + " into " + safeFolder +
                       ", and name it there in the configuration; or let only administrators "
                       "change " +
                       Utf8(refusal->path);
        return {refusal};
    }
    if (!file) return {};
    const size_t folders = held.size();
    std::optional<Refusal> refusal = CheckObject(runs, path, GuardedKind::File, held, FileFix);
    return {refusal, held.size() > folders};
}

// CheckCommand holds the file's folder, each folder above it, then the file.
bool ServiceTrust::HeldCommandStillTrusted(const std::vector<UniqueHandle>& held) const {
    for (size_t index = 0; index < held.size(); ++index) {
        const GuardedKind kind = index + 1 == held.size() ? GuardedKind::File
                                 : index == 0             ? GuardedKind::Folder
                                                          : GuardedKind::FolderAbove;
        if (!tools::WhoElseMayChangeObject(held[index].get(), kind).empty()) return false;
    }
    return true;
}

std::vector<Refusal> ReviewServiceFiles(const std::wstring& folder, const ServiceConfig& config,
                                        ReviewScope scope) {
    ServiceTrust trust(folder);
    std::vector<Refusal> refusals;
    const auto add = [&](std::optional<Refusal> refusal) {
        if (refusal) refusals.push_back(std::move(*refusal));
    };
    const auto addFile = [&](const wchar_t* name, size_t limit) {
        std::string text;
        Refusal refusal;
        const ServiceTrust::Read read = trust.ReadOwnFile(name, limit, text, refusal);
        if (read == ServiceTrust::Read::Refused || read == ServiceTrust::Read::Unreadable) {
            refusals.push_back(refusal);
        }
    };
    if (scope.folder) add(trust.CheckFolder());
    if (scope.configuration) addFile(kServiceConfigFile, kConfigSizeLimit);
    add(trust.CheckLogFolder(config.logFile));
    add(trust.CheckLogIsItsOwn(config));
    add(trust.CheckLogFile(config.logFile));
    std::vector<UniqueHandle> held;
    add(trust.CheckCommand(config.command, "the action command", held).refusal);
    for (size_t index = 0; index < config.beforeAction.size(); ++index) {
        add(trust
                .CheckCommand(config.beforeAction[index].command,
                              "before-action command " + std::to_string(index + 1), held)
                .refusal);
    }
    if (scope.folder) {
        addFile(kServiceStateFile, kStateSizeLimit);
        add(trust.CheckLibraryFiles());
    }
    return refusals;
}

}  // namespace qvignition::service
