// qvignition.dll loaded at run time from a folder under Wine: which library
// fails, where and why.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "tests/windows/service_parts_fixture.h"
#include "tools/common/windows/qvignition_library.h"
#include "tools/common/windows/windows_text.h"

namespace qvignition::test {
namespace {

using tools::Utf8;

struct LoaderCase {
    const char* name;
    // A null pointer leaves that file out of the folder, and "text" puts a file there that is no
    // DLL.
    const wchar_t* library;    // what becomes qvignition.dll: a built file, "text", or none
    const wchar_t* generalIo;  // what becomes QvGeneralIo.dll
    const char* expected;      // the start of the failure, "" when it loads; {folder} is replaced
};

// Any name but qvignition.dll gives the simulator's build: from build\windows\bin the last folder
// is cut off, which leads to build\windows\sim\QvGeneralIo.dll.
std::wstring BuiltFile(const std::wstring& name) {
    const std::wstring bin = ThisFolder();  // build/windows/bin
    if (name == L"qvignition.dll") return bin + L"\\qvignition.dll";
    return bin.substr(0, bin.rfind(L'\\')) + L"\\sim\\QvGeneralIo.dll";
}

class LoaderTest : public ::testing::TestWithParam<LoaderCase> {};

TEST_P(LoaderTest, SaysWhichLibraryFailsWhereAndWhy) {
    const LoaderCase& test = GetParam();
    ScratchFolder folder;
    // Puts one file into the scratch folder under the name `as`, whatever its source was called.
    // ASSERT_TRUE returns from this lambda only, so the lambda must return void.
    const auto place = [&](const wchar_t* what, const std::wstring& as) {
        if (!what) return;
        if (std::wstring(what) == L"text") {
            WriteWholeFile(folder / as, "not a library");
        } else {
            ASSERT_TRUE(CopyFileW(BuiltFile(what).c_str(), (folder / as).c_str(), FALSE));
        }
    };
    place(test.library, L"qvignition.dll");
    place(test.generalIo, L"QvGeneralIo.dll");
    std::string failure;
    const auto library = tools::QvignitionLibrary::Load(folder.path(), failure);
    std::string expected = test.expected;
    // The 8 is the length of "{folder}". The search starts again after each replacement because a
    // text may hold the mark more than once, as in NoGeneralIo, which names the folder twice.
    for (size_t at; (at = expected.find("{folder}")) != std::string::npos;) {
        expected.replace(at, 8, Utf8(folder.path()));
    }
    // ASSERT_TRUE ends the test on a null library, before the function table is reached through
    // it.
    if (expected.empty()) {
        ASSERT_TRUE(library) << failure;
        EXPECT_NE(library->functions().getIgnitionCount, nullptr);
        EXPECT_NE(library->functions().getOutputSignal, nullptr);
        return;
    }
    EXPECT_FALSE(library);
    // Only the start is compared, as the Windows error text follows it. A failure shorter than
    // `expected` gives a shorter substr and a plain mismatch.
    EXPECT_EQ(failure.substr(0, expected.size()), expected) << failure;
    EXPECT_TRUE(Contains(failure, "(error ")) << "no Windows error: " << failure;
}

// AnotherLibraryByThatName copies the simulator to qvignition.dll: a real DLL that loads, so the
// failure comes from the lookup of qvignition_open. The names become test name suffixes and must
// be unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoaderTest,
    ::testing::Values(
        LoaderCase{"BothThere", L"qvignition.dll", L"QvGeneralIo.dll", ""},
        LoaderCase{"NoLibrary", nullptr, L"QvGeneralIo.dll",
                   "qvignition.dll cannot be loaded from {folder}\\qvignition.dll: "},
        // The simulator in the test's DLL path is never taken for the missing one.
        LoaderCase{"NoGeneralIo", L"qvignition.dll", nullptr,
                   "QvGeneralIo.dll, which qvignition.dll imports, is not in {folder} (looked at "
                   "{folder}\\QvGeneralIo.dll): "},
        LoaderCase{"LibraryNotALibrary", L"text", L"QvGeneralIo.dll",
                   "qvignition.dll cannot be loaded from {folder}\\qvignition.dll: "},
        LoaderCase{"GeneralIoNotALibrary", L"qvignition.dll", L"text",
                   "QvGeneralIo.dll cannot be loaded from {folder}\\QvGeneralIo.dll: "},
        LoaderCase{"AnotherLibraryByThatName", L"QvGeneralIo.dll", nullptr,
                   "{folder}\\qvignition.dll has no function qvignition_open: "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvignition::test
