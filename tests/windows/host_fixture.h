// An application folder for end-to-end tests: a copy of query_host.exe in a
// fresh folder, its profiles beside it, and the board identity in the registry.
#pragma once

#include <memory>
#include <string>

namespace qvignition::test {

// A host process that is still running: its output can be read line by line
// while the test changes the folder around it.
class RunningHost {
  public:
    RunningHost(void* process, void* output) : process_(process), output_(output) {}
    ~RunningHost();
    RunningHost(const RunningHost&) = delete;
    RunningHost& operator=(const RunningHost&) = delete;

    // The next line without its end; false once the host has closed its output.
    bool ReadLine(std::string& line);
    // Everything still to come, then waits for the host to end.
    std::string Finish();

  private:
    bool Fill();

    void* process_;
    void* output_;
    std::string buffered_;
};

class HostFolder {
  public:
    // A fresh folder under the temp folder; `leaf` may hold any characters.
    explicit HostFolder(const std::wstring& leaf = L"app");
    ~HostFolder();

    // Writes QvignitionProfile\QvignitionProfile[<board>].json (any bytes).
    void WriteProfile(const std::wstring& board, const std::string& text) const;
    // Writes a file at `relative` below the folder, making its folders.
    void WriteFile(const std::wstring& relative, const std::string& text) const;
    // Runs the host with `queries` and returns everything it printed, with
    // line ends as "\n".
    std::string Run(const std::string& queries) const;
    // Starts the host with `queries`; null when it cannot be started.
    std::unique_ptr<RunningHost> Start(const std::string& queries) const;
    const std::wstring& folder() const { return folder_; }
    // The folder as narrow text, for expected console lines of ASCII paths.
    std::string NarrowFolder() const;

  private:
    std::wstring folder_;
};

// Sets the board identity cache HKLM\SOFTWARE\VELK (64-bit view) for the life
// of the object and removes the key afterwards.
class CachedIdentity {
  public:
    CachedIdentity(const std::wstring& name, const std::wstring& serial);
    ~CachedIdentity();
};

}  // namespace qvignition::test
