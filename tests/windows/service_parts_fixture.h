// What the tests of the service program's Windows pieces share: scratch
// folders, whole files, and the links laid out from the Linux side.
#pragma once

#include <string>

#include "tests/windows/test_folder.h"

namespace qvignition::test {

// A fresh folder under the temp folder, removed with everything in it.
class ScratchFolder {
  public:
    ScratchFolder() : path_(MakeTempFolder(L"qvp")) {}
    ~ScratchFolder() { RemoveTree(path_); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::wstring& path() const { return path_; }
    std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

  private:
    std::wstring path_;
};

std::string ReadWholeFile(const std::wstring& path);
void WriteWholeFile(const std::wstring& path, const std::string& text);
bool Contains(const std::string& text, const std::string& part);

// Links laid out from the Linux side: service.log and x.state.tmp lead to
// victim.txt, the folder through\ to real\.
std::wstring LinkFolder();

}  // namespace qvignition::test
