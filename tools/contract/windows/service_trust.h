// What the service loads code from, reads a decision from, runs or writes, and
// the check that only trusted principals may change each of it: SYSTEM,
// Administrators, TrustedInstaller and the local administrators. Each file and
// folder is checked on a handle that is held while it is in use, so nothing can
// change between its check and its use: the service reads the configuration and
// the state through that very handle; a DLL, a profile or a command's file is
// opened again by the loader, the library or cmd.exe while it is held, which
// then cannot be changed or replaced. The identity cache is checked on a key
// opened for it. Each refusal names the object at fault by its path, and the
// fix that fits that object.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/common/windows/checked_file.h"
#include "tools/common/windows/unique_handle.h"
#include "tools/contract/service_config.h"

namespace qvignition::service {

using tools::Refusal;

class ServiceTrust {
  public:
    explicit ServiceTrust(std::wstring folder) : folder_(std::move(folder)) {}

    const std::wstring& folder() const { return folder_; }

    // The service's folder, every folder above it and qvignition-service.exe,
    // held for as long as this object lives.
    std::optional<Refusal> CheckFolder();

    enum class Read { Read, Missing, Refused, Unreadable };
    // The file `name` in the service's folder, checked and read through one handle.
    // Refused and Unreadable put why in `refusal`. Of a file longer than `limit`
    // only the first limit + 1 bytes are read, and given as Read: its reader
    // refuses it as too long in its own words.
    Read ReadOwnFile(const wchar_t* name, size_t limit, std::string& text, Refusal& refusal) const;

    // What the library is loaded and initialised from: qvignition.dll,
    // QvGeneralIo.dll, QvignitionProfile\ and everything in it, and the
    // identity cache, held until ReleaseLibraryFiles. Missing ones are left
    // for the library to report.
    std::optional<Refusal> CheckLibraryFiles();
    void ReleaseLibraryFiles() { libraryFiles_.clear(); }

    // The folder of the log (`logFile` as the configuration gives it) and the
    // folders above it, unless it is the service's own folder; held from now on.
    std::optional<Refusal> CheckLogFolder(const std::string& logFile);

    // That the log (`config.logFile`) and its previous file <log>.1 are files of
    // their own: neither is a file that the service loads, reads, runs or
    // writes otherwise, nor lies in the profile folder (told apart by final
    // path and by file identity, so neither a link nor another spelling of a
    // path hides one), and each, when it is there, is empty or the service's
    // own log. A refusal of the configuration, not of who may change a file.
    std::optional<Refusal> CheckLogIsItsOwn(const ServiceConfig& config) const;

    // The log file itself and its previous file <log>.1, when they are there,
    // looked at beside whoever holds them open for writing (the running
    // service); not held. Each must have one name only (no hard link).
    std::optional<Refusal> CheckLogFile(const std::string& logFile) const;

    // The file that the first word of `commandLine` names, resolved as cmd.exe
    // resolves it from the service's folder (PATH, PATHEXT), and its folder;
    // held in `held` while the command runs. A built-in command or a name that
    // is no file anywhere has nothing to check.
    struct CommandCheck {
        std::optional<Refusal> refusal;
        // Whether `held` covers what the command runs: its file, or nothing
        // for a built-in. False while no file of its name is there, since one
        // put there later is not checked yet.
        bool settled = false;
    };
    CommandCheck CheckCommand(const std::string& commandLine, const std::string& role,
                              std::vector<tools::UniqueHandle>& held) const;
    // What a settled CheckCommand holds, checked again on those handles alone
    // (no path is walked): false when someone else may change one of them now,
    // as its access list may be changed while it is held.
    bool HeldCommandStillTrusted(const std::vector<tools::UniqueHandle>& held) const;

  private:
    std::wstring folder_;
    std::vector<tools::UniqueHandle> folderFiles_;
    std::vector<tools::UniqueHandle> libraryFiles_;
};

// What a review for `service install` and `service check-config` covers
// besides the log and the commands that the configuration names.
struct ReviewScope {
    bool folder = true;         // the folder, the program, the library, the state file
    bool configuration = true;  // the installed configuration file
};

// Every refusal at once, in the order the service meets them at start: the
// folder and the program, the configuration, the log (its folder, that it is
// a file of its own, the file), the commands, the state file, then what the
// library loads and reads.
std::vector<Refusal> ReviewServiceFiles(const std::wstring& folder, const ServiceConfig& config,
                                        ReviewScope scope);

}  // namespace qvignition::service
