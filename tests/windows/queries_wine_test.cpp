// End to end on the real DLL: a host in its own folder, the profile beside it,
// the identity in the prefix's registry and the simulator behind the reads; the
// shared table of cases, and hosts in folders of any name.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "tests/common/query_cases.h"
#include "tests/common/sim_fixture.h"
#include "tests/windows/host_fixture.h"
#include "tests/windows/test_folder.h"

namespace qvignition {
namespace {

using test::CachedIdentity;
using test::HostFolder;
using test::QueryCase;

// Wine makes Unix file names in the character set of the Unix locale: outside
// UTF-8, a name beyond ASCII cannot be made, and its path is not found (error 3).
std::string LikelyCause(DWORD error) {
    if (error != ERROR_PATH_NOT_FOUND) return "";
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        char value[256] = "";
        if (GetEnvironmentVariableA(name, value, sizeof value) == 0) continue;
        std::string charset = value;
        for (char& c : charset) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (charset.find("utf-8") != std::string::npos ||
            charset.find("utf8") != std::string::npos) {
            return "";
        }
        return std::string(": likely the locale, ") + name + "=" + value +
               " is not UTF-8 (the scripts run Wine with LC_ALL=C.UTF-8)";
    }
    return ": likely the locale, none is set (the scripts run Wine with LC_ALL=C.UTF-8)";
}

class QueriesTest : public ::testing::Test {
  protected:
    test::Simulator sim;
    CachedIdentity identity{L"BOARD-A1", L"5"};
};

// The shared table of tests/common/query_cases.h, each row in a host folder of
// its own.
TEST(Queries, AnswerAsTheTableSays) {
    for (const QueryCase& c : test::QueryCases()) {
        SCOPED_TRACE(c.what);
        test::Simulator sim;
        sim.SetPorts(c.ports);
        sim.SetOpenFails(c.openFails);
        sim.SetReadFails(c.readFails);
        const std::wstring name(c.cachedName.begin(), c.cachedName.end());
        CachedIdentity identity{name, L"5"};
        HostFolder host;
        for (const auto& [path, text] : c.files) {
            std::wstring relative(path.begin(), path.end());
            std::replace(relative.begin(), relative.end(), L'/', L'\\');
            host.WriteFile(relative, text);
        }
        EXPECT_EQ(
            host.Run(c.queries),
            test::WithProfileFolder(c.expected, host.NarrowFolder() + "\\QvignitionProfile\\"));
        if (c.neverRead != 0) {
            char address[16];
            std::snprintf(address, sizeof address, "0x%04x", c.neverRead);
            for (const auto& call : sim.Calls()) EXPECT_EQ(call.find(address), std::string::npos);
            EXPECT_NE(sim.Calls().size(), 0u);
        }
    }
}

// (A host whose path is longer than 260 units is tested by long_path_host.sh:
// Wine starts such a program only from a Unix path.)
TEST_F(QueriesTest, HostsInFoldersWithAnyCharactersFindTheirProfile) {
    for (const wchar_t* leaf : {L"\u041F\u0440\u043E\u0433\u0440\u0430\u043C\u043C\u0430",
                                L"\u8F66\u8F7D\u7A0B\u5E8F", L"\u00C4pp \u00DF"}) {
        HostFolder host(leaf);
        if (GetFileAttributesW(test::Extended(host.folder() + L"\\host.exe").c_str()) ==
            INVALID_FILE_ATTRIBUTES) {
            const DWORD error = GetLastError();
            FAIL() << "no host in the test folder, error " << error << LikelyCause(error);
        }
        host.WriteProfile(L"BOARD-A1", test::kQueryProfile);
        EXPECT_EQ(host.Run("count"), "count = 4\n");
    }
}

}  // namespace
}  // namespace qvignition
