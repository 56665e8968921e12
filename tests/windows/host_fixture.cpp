/*
 * Builds a temporary folder holding a copy of query_host.exe and runs that copy with queries as
 * its arguments. The constructor makes both, files such as board profiles are then written below
 * the folder, and the destructor removes the tree. Windows keeps a running image from deletion, so
 * started programs must end first.
 */
#include "tests/windows/host_fixture.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <sstream>
#include <vector>

#include "tests/windows/test_folder.h"

namespace qvignition::test {

namespace {

struct Handle {
    HANDLE value = nullptr;
    ~Handle() {
        if (value) CloseHandle(value);
    }
};

}  // namespace

HostFolder::HostFolder(const std::wstring& leaf)
    : root_(MakeTempFolder(L"qvh")), folder_(root_ + L"\\" + leaf) {
    MakeFolders(folder_);
    const std::wstring host = ThisFolder() + L"\\query_host.exe";
    // EXPECT, since ASSERT returns from its function and cannot stand in a constructor.
    EXPECT_TRUE(CopyFileW(host.c_str(), Extended(folder_ + L"\\host.exe").c_str(), FALSE))
        << "cannot copy the host into the test folder";
}

HostFolder::~HostFolder() {
    RemoveTree(root_);
}

void HostFolder::WriteFile(const std::wstring& relative, const std::string& text) const {
    const std::wstring path = folder_ + L"\\" + relative;
    // For QvignitionProfile\QvignitionProfile[BOARD-M1].json this makes the QvignitionProfile
    // folder.
    MakeFolders(path.substr(0, path.rfind(L'\\')));
    Handle file{CreateFileW(Extended(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr)};
    // A failed open leaves only this method; the caller runs on.
    ASSERT_NE(file.value, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ::WriteFile(file.value, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void HostFolder::WriteProfile(const std::wstring& board, const std::string& text) const {
    WriteFile(L"QvignitionProfile\\QvignitionProfile[" + board + L"].json", text);
}

std::string HostFolder::NarrowFolder() const {
    return Narrow(folder_);
}

std::string HostFolder::Run(const std::string& queries) const {
    return Start(queries)->Finish();
}

std::unique_ptr<RunningProgram> HostFolder::Start(const std::string& queries) const {
    std::vector<std::string> arguments;
    std::istringstream words(queries);
    // Splits at whitespace: "data:0 data:1 data:0" gives three arguments, repeats kept; quotes do
    // not group words.
    for (std::string word; words >> word;) arguments.push_back(word);
    return std::make_unique<RunningProgram>(folder_ + L"\\host.exe", arguments);
}

}  // namespace qvignition::test
