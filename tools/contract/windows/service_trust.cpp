#include "tools/contract/windows/service_trust.h"

#include <windows.h>

#include "platform/platform.h"
#include "profile/profile_location.h"
#include "tools/common/windows/checked_file.h"
#include "tools/common/windows/service_files.h"
#include "tools/common/windows/windows_text.h"
#include "tools/common/windows/write_access.h"
#include "tools/contract/command_word.h"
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

std::optional<Refusal> ServiceTrust::CheckLogFile(const std::string& logFile) const {
    std::vector<UniqueHandle> looked;
    return CheckObject("the log file", ResolveInFolder(folder_, logFile), GuardedKind::File, looked,
                       LogFileFix, true);
}

std::optional<Refusal> ServiceTrust::CheckCommand(const std::string& commandLine,
                                                  const std::string& role,
                                                  std::vector<UniqueHandle>& held) const {
    const std::string word = FirstWord(commandLine);
    if (word.empty() || IsShellBuiltin(word)) return std::nullopt;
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
                return refusal;
            }
        }
        if (!file) return std::nullopt;
    }
    // A file named by its folder that is not there yet may be put there later.
    const std::wstring path = file.value_or(candidate);
    if (auto refusal =
            tools::CheckFolderChain(tools::ParentOf(path), "the folder of " + role, held)) {
        refusal->fix = "move " + runs + " into " + safeFolder +
                       ", and name it there in the configuration; or let only administrators "
                       "change " +
                       Utf8(refusal->path);
        return refusal;
    }
    if (!file) return std::nullopt;
    return CheckObject(runs, path, GuardedKind::File, held, FileFix);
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
    add(trust.CheckLogFile(config.logFile));
    std::vector<UniqueHandle> held;
    add(trust.CheckCommand(config.command, "the action command", held));
    for (size_t index = 0; index < config.beforeAction.size(); ++index) {
        add(trust.CheckCommand(config.beforeAction[index].command,
                               "before-action command " + std::to_string(index + 1), held));
    }
    if (scope.folder) {
        addFile(kServiceStateFile, kStateSizeLimit);
        add(trust.CheckLibraryFiles());
    }
    return refusals;
}

}  // namespace qvignition::service
