// An application folder for end-to-end tests: a copy of query_host.exe in a
// fresh folder, its profiles beside it, and the board identity in the registry.
#pragma once

#include <memory>
#include <string>

#include "tests/windows/cli_fixture.h"

namespace qvignition::test {

class HostFolder {
  public:
    // `leaf` (any characters, any length) in a fresh folder under the temp folder.
    explicit HostFolder(const std::wstring& leaf = L"app");
    ~HostFolder();

    // Writes QvignitionProfile\QvignitionProfile[<board>].json (any bytes).
    void WriteProfile(const std::wstring& board, const std::string& text) const;
    // Writes a file at `relative` below the folder, making its folders.
    void WriteFile(const std::wstring& relative, const std::string& text) const;
    // Runs the host with `queries` and returns everything it printed, with
    // line ends as "\n".
    std::string Run(const std::string& queries) const;
    // Starts the host with `queries` (separated by blanks).
    std::unique_ptr<RunningProgram> Start(const std::string& queries) const;
    const std::wstring& folder() const { return folder_; }
    // The folder as narrow text, for expected console lines of ASCII paths.
    std::string NarrowFolder() const;

  private:
    std::wstring root_;  // the fresh folder, removed with everything in it
    std::wstring folder_;
};

}  // namespace qvignition::test
