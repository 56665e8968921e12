// Scratch folders of the Windows tests: made fresh under the temp folder and
// removed with everything in them. Paths of any length (the \\?\ form is used).
#pragma once

#include <string>

namespace qvignition::test {

// The folder of the running test program.
std::wstring ThisFolder();

// The \\?\ form of an absolute path, for the file functions beyond MAX_PATH.
std::wstring Extended(const std::wstring& path);

// A new, empty folder under the temp folder whose name begins with `prefix`.
std::wstring MakeTempFolder(const std::wstring& prefix);

// Makes `path` and every folder above it that is missing.
void MakeFolders(const std::wstring& path);

// Removes `path` and everything below it.
void RemoveTree(const std::wstring& path);

// Scratch folders under the temp folder have ASCII paths: the same text narrow
// and wide.
std::string Narrow(const std::wstring& text);
std::wstring Wide(const std::string& text);

}  // namespace qvignition::test
