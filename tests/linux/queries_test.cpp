// End to end on libqvignition.so.1: the shared table of
// tests/common/query_cases.h, each row a host in a folder of its own with the
// library and the simulator beside it, the identity cached in the system tree.
#include <gtest/gtest.h>
#include <stdio.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "harness/linux/system_tree.h"
#include "tests/common/query_cases.h"
#include "tests/common/sim_fixture.h"

namespace qvignition {
namespace {

namespace fs = std::filesystem;

// What `command` printed on its standard output.
std::string Output(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "cannot start " + command;
    char chunk[4096];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, got);
    pclose(pipe);
    return output;
}

TEST(Queries, AnswerAsTheTableSays) {
    const fs::path hosts = fs::path(QV_WORK_FOLDER);
    int number = 0;
    for (const test::QueryCase& c : test::QueryCases()) {
        SCOPED_TRACE(c.what);
        harness::ClearSystemTree();
        test::Simulator sim;
        sim.SetPorts(c.ports);
        sim.SetOpenFails(c.openFails);
        sim.SetReadFails(c.readFails);
        harness::PlaceIdentityValue("SystemConfiguration", c.cachedName + "\n");
        harness::PlaceIdentityValue("SerialNumber", "5\n");
        const fs::path folder = hosts / std::to_string(++number);
        fs::remove_all(folder);
        fs::create_directories(folder);
        fs::copy_file(QV_QUERY_HOST, folder / "host");
        fs::copy_file(QV_LIBRARY, folder / "libqvignition.so.1");
        fs::copy_file(QV_SIMULATOR, folder / "libQvGeneralIo.so");
        for (const auto& [path, text] : c.files) {
            fs::create_directories((folder / path).parent_path());
            std::ofstream(folder / path, std::ios::binary) << text;
        }
        EXPECT_EQ(
            Output((folder / "host").string() + " " + c.queries),
            test::WithProfileFolder(c.expected, (folder / "QvignitionProfile").string() + "/"));
        if (c.neverRead != 0) {
            char address[16];
            std::snprintf(address, sizeof address, "0x%04x", c.neverRead);
            for (const auto& call : sim.Calls()) EXPECT_EQ(call.find(address), std::string::npos);
            EXPECT_NE(sim.Calls().size(), 0u);
        }
    }
}

}  // namespace
}  // namespace qvignition
