// Text and paths on Linux: UTF-8 whatever the locale, paths split by '/'.
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <string>
#include <vector>

#include "harness/linux/system_tree.h"
#include "platform/paths.h"
#include "platform/platform.h"

namespace qvignition {
namespace {

// The ANSI code page functions are held to the same results as the UTF-8 ones, so on Linux both
// pairs must convert alike.
TEST(LinuxText, ConvertsUtf8BothWays) {
    struct Case {
        const char* what;
        std::string utf8;
        std::u16string utf16;
    };
    // U+1F697 takes four bytes in UTF-8 and the two units D83D DE97 in UTF-16. The NUL row gives
    // its lengths explicitly and shows that conversion goes by length, not up to a terminator.
    const std::vector<Case> cases = {
        {"ASCII", "B-1", u"B-1"},
        {"two bytes", "K\xC3\x89", u"K\u00C9"},
        {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
        {"four bytes: a surrogate pair", "\xF0\x9F\x9A\x97", u"\U0001F697"},
        {"a NUL inside", std::string("A\0B", 3), std::u16string(u"A\0B", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::FromUtf8(c.utf8), c.utf16) << c.what;
        EXPECT_EQ(platform::ToUtf8(c.utf16), c.utf8) << c.what;
        EXPECT_EQ(platform::FromAnsiCodePage(c.utf8), c.utf16) << c.what;
        EXPECT_EQ(platform::ToAnsiCodePage(c.utf16), c.utf8) << c.what;
    }
}

// Each byte that belongs to no valid sequence becomes one U+FFFD, and decoding goes on at the next
// byte. "A\xE2\x82" thus gives two replacements for its two leftover bytes, and the S after the
// lone \xE9 survives.
TEST(LinuxText, ReplacesWhatIsNoCharacter) {
    struct Case {
        const char* what;
        std::string utf8;
        std::u16string utf16;
    };
    for (const Case& c : std::vector<Case>{
             {"a Latin-1 byte", "K\xE9S", u"K\uFFFDS"},
             {"a lone continuation byte", "\x80", u"\uFFFD"},
             {"an overlong form", "\xC0\xAF", u"\uFFFD\uFFFD"},
             {"an encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
             {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
             {"cut short", "A\xE2\x82", u"A\uFFFD\uFFFD"},
         }) {
        EXPECT_EQ(platform::FromUtf8(c.utf8), c.utf16) << c.what;
    }
    // A high surrogate without its partner becomes U+FFFD, and the letter after it is kept. The
    // expected literal is split because "\xBDA" would be read as a single hex escape.
    EXPECT_EQ(platform::ToUtf8(std::u16string(1, u'\xD800') + u"A"),
              "\xEF\xBF\xBD"
              "A");
    EXPECT_EQ(platform::ToUtf8(std::u16string(1, u'\xDC00')), "\xEF\xBF\xBD");
}

// A service in the C locale and a tool in a UTF-8 one derive the same identity.
TEST(LinuxText, NarrowsAndWidensInUtf8WhateverTheLocale) {
    for (const char* locale : {"C", "C.UTF-8"}) {
        // Stops the test if the system lacks the locale, as the checks would otherwise run under
        // the previous one.
        ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << locale;
        char narrow[16] = {};
        EXPECT_EQ(platform::WideToNarrow(narrow, u"K\u00C9", sizeof narrow), 3u) << locale;
        EXPECT_STREQ(narrow, "K\xC3\x89") << locale;
        char16_t wide[16] = {};
        EXPECT_EQ(platform::NarrowToWide(wide, "K\xC3\x89", 16), 2u) << locale;
        EXPECT_EQ(std::u16string(wide), u"K\u00C9") << locale;
    }
    // The locale belongs to the whole process, so it is set back to the one a program starts in
    // before other tests run.
    std::setlocale(LC_ALL, "C");
}

// The size is the room in bytes, terminator included if it fits. A character is written whole or
// not at all, and one that cannot be converted gives SIZE_MAX, with what came before it already in
// the buffer.
TEST(LinuxText, NarrowsAndWidensAsTheCRuntimeDoes) {
    struct Case {
        const char* what;
        std::u16string wide;
        size_t size;
        size_t written;
        std::string narrow;  // what lies in the zero-filled buffer after
    };
    for (const Case& c : std::vector<Case>{
             {"room for the terminator", u"AB", 3, 2, "AB"},
             {"no room for it: unterminated", u"AB", 2, 2, "AB"},
             {"a character that no longer fits is left out", u"A\u00C9", 2, 1, "A"},
             {"a lone surrogate cannot be converted", std::u16string(u"A") + u'\xD800', 8, SIZE_MAX,
              "A"},
         }) {
        // The zero fill matters: a full result gets no terminator, and the comparison below still
        // finds the end because the buffer is larger than the size passed in those rows.
        char narrow[8] = {};
        EXPECT_EQ(platform::WideToNarrow(narrow, c.wide.c_str(), c.size), c.written) << c.what;
        EXPECT_EQ(std::string(narrow), c.narrow) << c.what;
    }
    // Malformed input makes this conversion fail, whereas FromUtf8 replaces it with U+FFFD.
    char16_t wide[4] = {};
    EXPECT_EQ(platform::NarrowToWide(wide, "A\xE9", 4), SIZE_MAX);
    // A takes one of the two units, and the surrogate pair needs two, so it is left out whole
    // instead of being split.
    char16_t pair[4] = {};
    EXPECT_EQ(platform::NarrowToWide(pair, "A\xF0\x9F\x9A\x97", 2), 1u)
        << "a pair that no longer fits is left out";
    EXPECT_EQ(std::u16string(pair), u"A");
}

TEST(LinuxPaths, SplitsAndJoinsBySlashes) {
    EXPECT_EQ(platform::JoinPath(u"/usr/lib/qvignition", u"QvignitionProfile"),
              u"/usr/lib/qvignition/QvignitionProfile");
    EXPECT_EQ(platform::FolderOfPath(u"/usr/lib/qvignition/host"), u"/usr/lib/qvignition");
    // A backslash is an ordinary character here, so this path has no folder part.
    EXPECT_EQ(platform::FolderOfPath(u"C:\\Apps\\host.exe"), u"");
    EXPECT_EQ(platform::FileNameOfPath(u"/a/b/QvignitionProfile[B].json"),
              u"QvignitionProfile[B].json");
    EXPECT_EQ(platform::FileNameOfPath(u"host"), u"host");
}

TEST(LinuxPaths, TheExecutableIsThisProgramsOwnFile) {
    std::u16string path;
    ASSERT_TRUE(platform::ExecutablePath(path));
    // This is the name of the built test program; renaming the target breaks the check.
    EXPECT_EQ(platform::FileNameOfPath(path), u"linux_text_test");
    EXPECT_EQ(path.front(), u'/');
}

TEST(LinuxPaths, LooksUpWhatAPathNames) {
    harness::ClearSystemTree();
    harness::WriteSystemFile("/apps/host", "");
    harness::MakeSystemFolder("/apps/QvignitionProfile");
    const std::u16string root = platform::FromUtf8(harness::SystemRoot());
    // Relative paths are resolved against the working directory, which stays changed for the rest
    // of the process; the tests after this one name their files by full path.
    ASSERT_EQ(chdir((harness::SystemRoot() + "/apps").c_str()), 0);
    struct Case {
        std::u16string given;
        platform::PathKind kind;
        std::u16string full;
    };
    // The full path is tidied even when nothing exists there: "missing//x/.." loses its double
    // slash, and "x/.." cancels out, leaving "missing".
    for (const Case& c : std::vector<Case>{
             {u"host", platform::PathKind::File, root + u"/apps/host"},
             {u"./QvignitionProfile/../host", platform::PathKind::File, root + u"/apps/host"},
             {u"QvignitionProfile", platform::PathKind::Folder, root + u"/apps/QvignitionProfile"},
             {u"missing//x/..", platform::PathKind::Missing, root + u"/apps/missing"},
             {root + u"/apps/host", platform::PathKind::File, root + u"/apps/host"},
         }) {
        std::u16string full;
        EXPECT_EQ(platform::LookUpPath(c.given, full), c.kind) << platform::ToUtf8(c.given);
        EXPECT_EQ(full, c.full) << platform::ToUtf8(c.given);
    }
    // An empty path is the one case here that leaves the output alone; a missing file still gets
    // its full path.
    std::u16string untouched = u"kept";
    EXPECT_EQ(platform::LookUpPath(u"", untouched), platform::PathKind::NotAPath);
    EXPECT_EQ(untouched, u"kept");
}

// The files are created in reverse order so that sorting shows, and the subfolder must be left
// out. A folder that does not exist is a failure, not an empty list.
TEST(LinuxFiles, ListsTheFilesOfAFolderSorted) {
    harness::ClearSystemTree();
    harness::WriteSystemFile("/p/b.json", "");
    harness::WriteSystemFile("/p/A.json", "");
    harness::MakeSystemFolder("/p/folder");
    std::vector<std::u16string> names;
    ASSERT_TRUE(platform::ListFolderFiles(platform::FromUtf8(harness::SystemRoot() + "/p"), names));
    EXPECT_EQ(names, (std::vector<std::u16string>{u"A.json", u"b.json"}));
    EXPECT_FALSE(
        platform::ListFolderFiles(platform::FromUtf8(harness::SystemRoot() + "/none"), names));
}

TEST(LinuxFiles, ReadsAProfileAsWindowsReadsItInTextMode) {
    harness::ClearSystemTree();
    // Each CR LF must come back as a single LF, and the 0x1A byte ends the text, so "after" is
    // dropped. The literal is split because the "a" would otherwise join the hex escape.
    harness::WriteSystemFile("/p.json",
                             "{\r\n\"a\": 1\r\n}\x1A"
                             "after");
    std::string text;
    ASSERT_TRUE(
        platform::ReadTextFile(platform::FromUtf8(harness::SystemRoot() + "/p.json"), text));
    EXPECT_EQ(text, "{\n\"a\": 1\n}");
    EXPECT_FALSE(platform::ReadTextFile(platform::FromUtf8(harness::SystemRoot() + "/none"), text));
}

}  // namespace
}  // namespace qvignition
