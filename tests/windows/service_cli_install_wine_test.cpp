// qvignition-cli service install, uninstall and check-config under Wine: what
// each installs or refuses, and what the check says of a configuration.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "tests/common/encoded_text.h"
#include "tests/windows/service_cli_fixture.h"
#include "tests/windows/test_folder.h"
#include "tools/common/windows/checked_file.h"

namespace qvignition::test {
namespace {

// Runs qvignition-cli's service commands as a separate program and compares its exit code,
// standard output and standard error, then what it left behind: the registration, the files and
// the access lists. The ServiceCliTest tests start with no service installed; the
// InstalledServiceTest tests install one, or try to. The expected exit codes follow one pattern: 0
// for done or clean, 1 for a refusal or a fault, 2 for a configuration file that cannot be opened.
// The table tests share one folder among their cases, so what a case deletes or installs can reach
// the next. The last test runs once for each object whose access the service checks.
TEST_F(ServiceCliTest, EveryCommandOnAServiceNotInstalledSaysSo) {
    // check-config belongs in this list only because it is given no file here: it then looks for
    // the installed service's configuration. Given a path, it works without a service, as the
    // tests below show.
    for (const char* command :
         {"start", "stop", "restart", "status", "events", "check-config", "hold"}) {
        // Standard error is compared whole, so each command must print this one message and
        // nothing more there. The command is streamed into the failure text because the loop would
        // otherwise not tell which one failed.
        const ProgramResult result = Service({command});
        EXPECT_EQ(result.exitCode, 1u) << command;
        EXPECT_EQ(result.errors, kNotInstalled) << command;
    }
    // What uninstall is for is already so.
    const ProgramResult result = Service({"uninstall"});
    // Unlike the commands above, uninstall succeeds here and reports on standard output, so
    // running it a second time is no error.
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    EXPECT_EQ(result.output, "the service qvignition is not installed: nothing to remove\n");
    EXPECT_EQ(result.errors, "");
}

TEST_F(ServiceCliTest, InstallWithoutTheServiceProgramBesideItInstallsNothing) {
    // The program must be gone before install runs, since the test is about what install finds
    // beside the CLI.
    DeleteFileW(folder_.Path(L"qvignition-service.exe").c_str());
    const ProgramResult result = Service({"install"});
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_EQ(result.errors,
              "qvignition-cli: qvignition-service.exe is not beside "
              "qvignition-cli.exe in " +
                  folder_.NarrowFolder() + ": nothing installed\n");
    // Read back from the registration itself: a failing exit code alone would not show that no
    // service was left half installed.
    EXPECT_FALSE(Registered().installed);
}

// Every file is written first; then each row of the table is checked by its path. Rows give only
// the beginnings of the output lines, so wording after a given prefix may change without breaking
// the test, while positions, counts and file names are pinned.
TEST_F(ServiceCliTest, CheckConfigNamesEachFaultsPlaceAndTellsAnUnreadableFile) {
    Write("clean.json", kQuietConfig);
    Write("faulty.json", "{\n  \"off_delay_seconds\": -5,\n  \"poll_intervall_ms\": 200\n}\n");
    // The brace stands where a value should: the key fills columns 2 to 9, then come the colon and
    // a space, so the fault is at column 12.
    Write("broken.json", "{\"action\": }");
    // Under Wine the PC can hibernate and cannot sleep.
    Write("hibernate.json", R"({"action": "hibernate"})");
    Write("sleep.json", R"({"action": "sleep"})");
    // One file draws both a fault and a warning: the warning about sleep is still printed when
    // another key is faulty, and the result line counts the fault alone. With fallback_action
    // "none" the warning ends in "nothing is done instead" rather than in a shutdown.
    Write("sleep or nothing.json",
          R"({"action": "sleep", "fallback_action": "none", "dry_run": 1})");
    // With the two braces this is 1048578 bytes, two beyond the limit of 1048576. It would be an
    // empty object in valid JSON, so only its length can be the fault.
    Write("oversized.json", "{" + std::string(1 << 20, ' ') + "}");
    // Refused in the same words, though no more than its first 1 MB and one byte
    // is read.
    Write("20 MB.json", "{" + std::string(20 << 20, ' ') + "}");
    // The board of the sample profile's serial 1 has inputs 0 to 2.
    Write("on the board.json", R"({"inputs": [2, 0]})");
    // Input 0 exists, so the warnings must name inputs[1] and inputs[2]: the index is the place in
    // the configured list, not among the inputs at fault. Such inputs are warnings only, and the
    // file still counts as clean with exit code 0.
    Write("beyond the board.json", R"({"inputs": [0, 5, 3]})");
    Write("beyond and faulty.json", R"({"inputs": [4], "dry_run": 1})");
    // As Windows PowerShell 5's Out-File writes it: UTF-16 LE with a BOM, CR LF.
    // A column counts characters there.
    Write("powershell.json", Utf16(u"{\r\n  \"log_file\": \"\u00e9.log\", \"dry_run\": 1\r\n}\r\n",
                                   ByteOrder::Little));
    // Three unrelated faults in one file must all be reported, in the order of their places. The
    // log path differs from the configuration's name in letter case and has a leading "./", yet
    // must be recognised as the same file. The command of 8151 characters gains 41 from the
    // cmd.exe text around it, which makes 8192, one beyond the limit. The NUL is added as a string
    // of one character, because a C string literal would end at it, and the x behind it must not
    // be reported as a further fault.
    Write("own log.json",
          "{\"log_file\": \"./Qvignition-Service.json\",\n"
          " \"before_action\": [{\"command\": \"" +
              std::string(8151, 'x') + "\"}]}\n" + std::string(1, '\0') + "x");
    // A fault on each of 150 lines: the first 100 are printed.
    std::string unknownKeys = "{\n";
    // Collects the expected output alongside the input, so that the two cannot drift apart.
    std::vector<std::string> unknownKeyLines;
    for (int key = 0; key < 150; ++key) {
        unknownKeys += "  \"key" + std::to_string(key) + "\": 0,\n";
        if (key < 100) {
            unknownKeyLines.push_back("fault: line " + std::to_string(key + 2) +
                                      ", column 3: unknown key \"key" + std::to_string(key) + "\"");
        }
    }
    // The known key dry_run closes the object without a trailing comma, which would be a fault of
    // its own, and adds nothing to the 150.
    Write("unknown keys.json", unknownKeys + "  \"dry_run\": true\n}\n");
    // 150 faults less the 100 printed leaves 50. The result line still gives the full count, so
    // the cap shortens the list and not the total.
    unknownKeyLines.push_back("... and 50 more faults");
    unknownKeyLines.push_back("result: 150 faults in " + PathOf("unknown keys.json"));
    const std::string noSleep =
        "this PC cannot sleep (no S3 sleep state; on PCs with modern standby, use hibernate or "
        "shutdown)";
    // The structured binding in the loop below takes these members by position, so their order
    // here must match the names there. The last row passes a folder instead of a file; it gives
    // only the beginning of the message, leaving open the reason that follows.
    const struct {
        std::string file;
        DWORD exitCode;
        std::vector<std::string> lines;  // the beginnings of the lines printed, in order
        std::string errors;
    } cases[] = {
        {"clean.json", 0, {"result: " + PathOf("clean.json") + " is clean"}, ""},
        {"hibernate.json", 0, {"result: " + PathOf("hibernate.json") + " is clean"}, ""},
        {"sleep.json",
         0,
         {"warning: " + noSleep + "; the service shuts down instead",
          "result: " + PathOf("sleep.json") + " is clean"},
         ""},
        {"sleep or nothing.json",
         1,
         {"fault: line 1, column 59: dry_run ", "warning: " + noSleep + "; nothing is done instead",
          "result: 1 fault in " + PathOf("sleep or nothing.json")},
         ""},
        {"on the board.json", 0, {"result: " + PathOf("on the board.json") + " is clean"}, ""},
        {"beyond the board.json",
         0,
         {"warning: inputs[1] is input 5, but the board has 3 inputs (0 to 2): the service "
          "cannot watch it, and takes no action",
          "warning: inputs[2] is input 3, but the board has 3 inputs (0 to 2): the service "
          "cannot watch it, and takes no action",
          "result: " + PathOf("beyond the board.json") + " is clean"},
         ""},
        {"beyond and faulty.json",
         1,
         {"fault: line 1, column 28: dry_run ", "warning: inputs[0] is input 4, but the board ",
          "result: 1 fault in " + PathOf("beyond and faulty.json")},
         ""},
        {"faulty.json",
         1,
         {"fault: line 2, column 24: off_delay_seconds ",
          "fault: line 3, column 3: ", "result: 2 faults in " + PathOf("faulty.json")},
         ""},
        {"broken.json",
         1,
         {"fault: line 1, column 12: ", "result: 1 fault in " + PathOf("broken.json")},
         ""},
        {"powershell.json",
         1,
         {"fault: line 2, column 35: dry_run must be true or false, but is 1",
          "result: 1 fault in " + PathOf("powershell.json")},
         ""},
        {"oversized.json",
         1,
         {"fault: the configuration is longer than 1048576 bytes (1 MB), far beyond any real "
          "one: it is not read",
          "result: 1 fault in " + PathOf("oversized.json")},
         ""},
        {"20 MB.json",
         1,
         {"fault: the configuration is longer than 1048576 bytes (1 MB), far beyond any real "
          "one: it is not read",
          "result: 1 fault in " + PathOf("20 MB.json")},
         ""},
        {"own log.json",
         1,
         {"fault: line 1, column 14: log_file must be a path inside the service's folder or an "
          "absolute local path (C:\\...), but it is the service's configuration file",
          "fault: line 2, column 32: before_action[0].command is 8151 characters long, 8192 "
          "with \"C:\\Windows\\system32\\cmd.exe\" /d /s /c \"\" around it, beyond cmd.exe's "
          "limit of 8191",
          "fault: line 3, column 1: only white space may follow the configuration's object, but "
          "a NUL character follows it here",
          "result: 3 faults in " + PathOf("own log.json")},
         ""},
        {"unknown keys.json", 1, unknownKeyLines, ""},
        {"missing.json",
         2,
         {},
         "qvignition-cli: cannot open " + PathOf("missing.json") + ": no such file\n"},
        {"QvignitionProfile",
         2,
         {},
         "qvignition-cli: cannot open " + PathOf("QvignitionProfile") + ": "},
    };
    for (const auto& [file, exitCode, lines, errors] : cases) {
        const ProgramResult result = Service({"check-config", PathOf(file)});
        EXPECT_EQ(result.exitCode, exitCode) << file;
        EXPECT_TRUE(LinesBeginWith(result.output, lines)) << file;
        // Only the beginning is compared, and an empty expectation would match any text. The line
        // below closes that gap: standard error must be empty exactly when the row expects nothing
        // there.
        EXPECT_EQ(result.errors.substr(0, errors.size()), errors) << file;
        EXPECT_EQ(result.errors.empty(), errors.empty()) << result.errors;
    }
}

// Without a count from the library the inputs are not checked; the
// configuration is judged as before.
TEST_F(ServiceCliTest, TheInputsAreNotCheckedWhenTheLibraryCannotCountThem) {
    // Input 5 is beyond the sample board, so a check that still ran would print a warning about
    // inputs[1] in place of the one expected here.
    Write("beyond the board.json", R"({"inputs": [0, 5]})");
    const std::string skipped = "warning: the inputs are not checked against the board: ";
    const std::string result = "result: " + PathOf("beyond the board.json") + " is clean";
    // The order of the rows matters, as what they delete stays deleted. The profile goes first,
    // while the library can still be loaded and fails to initialise; once the library is gone too,
    // loading fails before any profile is read. The other way round, the first failure could not
    // be reached.
    const struct {
        const wchar_t* removed;  // from the folder, for this case and those after it
        std::string warning;
        std::string errors;  // the beginning of standard error
    } cases[] = {
        {L"QvignitionProfile\\QvignitionProfile[KESTREL700].json",
         skipped + "the library cannot be initialised; \"qvignition-cli doctor\" tells why",
         "Error opening " + PathOf("QvignitionProfile\\QvignitionProfile[KESTREL700].json") +
             "!\nLibrary initializes fail!\n"},
        {L"qvignition.dll",
         skipped + "qvignition.dll cannot be loaded from " + PathOf("qvignition.dll") + ": ", ""},
    };
    for (const auto& [removed, warning, errors] : cases) {
        // An assertion and not an expectation: with the file still in place, the rest of the case
        // would test nothing.
        ASSERT_TRUE(DeleteFileW(folder_.Path(removed).c_str()));
        const ProgramResult checked = Service({"check-config", PathOf("beyond the board.json")});
        EXPECT_EQ(checked.exitCode, 0u) << warning;
        EXPECT_TRUE(LinesBeginWith(checked.output, {warning, result}));
        // The library's own messages reach standard error in the first case, although the check
        // succeeds. The second case expects standard error empty, which the next line makes sure
        // of.
        EXPECT_EQ(checked.errors.substr(0, errors.size()), errors);
        EXPECT_EQ(checked.errors.empty(), errors.empty()) << checked.errors;
    }
}

TEST_F(InstalledServiceTest, InstallRegistersTheServiceAndProtectsItsConfiguration) {
    Write("quiet.json", kQuietConfig);
    // The source file has another name than the installed one, so the test shows that install
    // copies it to qvignition-service.json. The result line names the source and the configuration
    // line the copy.
    const ProgramResult result = Service({"install", "--config", PathOf("quiet.json")});
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    const std::string installed = PathOf("qvignition-service.json");
    EXPECT_EQ(result.output, "result: " + PathOf("quiet.json") +
                                 " is clean\n"
                                 "installed the service qvignition: " +
                                 PathOf("qvignition-service.exe") +
                                 ", automatic start as LocalSystem\n"
                                 "configuration: " +
                                 installed +
                                 " (only SYSTEM and Administrators may change it)\n"
                                 "identity cache: HKEY_LOCAL_MACHINE\\SOFTWARE\\VELK (only "
                                 "SYSTEM and Administrators may change it)\n");

    const Registration registration = Registered();
    ASSERT_TRUE(registration.installed);
    // The registered path is in quotes, so that Windows does not cut it at a space in the folder's
    // name when it starts the service.
    EXPECT_EQ(registration.binaryPath, L"\"" + folder_.Path(L"qvignition-service.exe") + L"\"");
    EXPECT_EQ(registration.config.dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(registration.config.dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(registration.account, L"LocalSystem");
    EXPECT_EQ(registration.displayName, L"qvignition ignition service");
    EXPECT_FALSE(registration.description.empty());
    // As long as the service asks for when it stops.
    EXPECT_EQ(registration.preshutdownTimeout, 15000u);
    EXPECT_TRUE(EventSourceRegistered());

    // The checked bytes, which only SYSTEM and Administrators may change.
    std::string text;
    std::string why;
    // ReadChecked is the tools' own checked read, so Held here vouches for the access list as well
    // as the content, which a plain read would not. The limit is the same 1 MB that check-config
    // applies.
    EXPECT_EQ(tools::ReadChecked(folder_.Path(L"qvignition-service.json"), 1 << 20, text, why),
              tools::CheckedOpen::Held)
        << why;
    EXPECT_EQ(text, kQuietConfig);
    // The identity cache, owned by Administrators, which with SYSTEM alone may change it.
    const std::string cache = IdentityCacheAccess();
    // The access is in SDDL text: O:BA names Administrators as owner, and D: begins the access
    // list. rfind with position 0 looks only at the start of the string, so it serves as a "begins
    // with" test.
    EXPECT_EQ(cache.rfind("O:BAD:", 0), 0u) << cache;
    // Full access (KA) for SYSTEM and Administrators, read access (KR) for Users, each entry
    // passed on to subkeys (CI). The three are sought as one run, so their order counts and no
    // other entry may stand between them.
    EXPECT_NE(cache.find("(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)"), std::string::npos) << cache;
    EXPECT_EQ(Service({"check-config"}).exitCode, 0u);
}

TEST_F(InstalledServiceTest, CheckConfigWithoutAFileChecksTheInstalledOne) {
    // Installed without --config, so there is no configuration file yet. That is a valid state, in
    // which the check reports the defaults and exits with 0.
    ASSERT_EQ(Service({"install"}).exitCode, 0u);
    const std::string installed = PathOf("qvignition-service.json");
    ProgramResult result = Service({"check-config"});
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(result.output,
              "result: no file " + installed + ": the service uses every key's default\n");

    // Written straight into the folder after the install, as an editor would do it: check-config
    // must read the file as it is now. The value 1 follows the brace, nine characters of key, a
    // colon and a space, hence column 13.
    folder_.Write(L"qvignition-service.json", "{\"dry_run\": 1}");
    result = Service({"check-config"});
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_TRUE(Contains(result.output, "fault: line 1, column 13: dry_run ")) << result.output;
    EXPECT_TRUE(Contains(result.output, "result: 1 fault in " + installed + "\n")) << result.output;
}

TEST_F(InstalledServiceTest, AFolderThatOthersMayWriteInstallsNothing) {
    // Done before the first install, so the refusal must come from install's own look at the
    // folder. The reasons go to standard output, one line per object, and the verdict to standard
    // error.
    LetEveryoneWrite(folder_.folder());
    const ProgramResult result = Service({"install"});
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_EQ(result.output, "refused: the service folder " + folder_.NarrowFolder() +
                                 ": Everyone (S-1-1-0) may change it (add a file, add a subfolder, "
                                 "write extended attributes, delete what is in it, write "
                                 "attributes, delete); to mend it, let only administrators "
                                 "change " +
                                 folder_.NarrowFolder() +
                                 ", or install the service from a folder that only they may "
                                 "change, such as C:\\Program Files\\qvignition\n");
    EXPECT_EQ(result.errors,
              "qvignition-cli: the service would refuse to start: mend each object above as its "
              "line says; nothing installed\n");
    EXPECT_FALSE(Registered().installed);
}

TEST_F(InstalledServiceTest, AFaultyConfigurationInstallsNothingAndKeepsTheInstalledOne) {
    // Installs a good configuration and then removes only the service. The file stays behind, so
    // each of the three failures below can be seen both to register nothing and to leave that file
    // as it was.
    InstallQuietly();
    RemoveService();
    Write("faulty.json", "{\"action\": \"command\"}");
    ProgramResult result = Service({"install", "--config", PathOf("faulty.json")});
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_TRUE(Contains(result.output, "fault: line 1, column 12: ")) << result.output;
    EXPECT_EQ(result.errors, "qvignition-cli: the configuration has faults: nothing installed\n");
    EXPECT_FALSE(Registered().installed);
    EXPECT_EQ(folder_.Read(L"qvignition-service.json"), kQuietConfig);

    // Refused for its length alone, and compared whole: neither a line about the installation nor
    // a second fault may follow the result line.
    Write("oversized.json", "{" + std::string(1 << 20, ' ') + "}");
    result = Service({"install", "--config", PathOf("oversized.json")});
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_EQ(result.output,
              "fault: the configuration is longer than 1048576 bytes (1 MB), far "
              "beyond any real one: it is not read\nresult: 1 fault in " +
                  PathOf("oversized.json") + "\n");
    EXPECT_FALSE(Registered().installed);
    EXPECT_EQ(folder_.Read(L"qvignition-service.json"), kQuietConfig);

    result = Service({"install", "--config", PathOf("missing.json")});
    // A file that cannot be opened gives 2, as with check-config, and sets a wrong path apart from
    // a configuration with faults.
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_EQ(result.errors, "qvignition-cli: cannot open " + PathOf("missing.json") +
                                 ": no such file; nothing installed\n");
    EXPECT_FALSE(Registered().installed);
}

TEST_F(InstalledServiceTest, InstallAgainUpdatesAndUninstallStopsARunningService) {
    // The service must be running for both halves of the test: install then says that the old
    // settings stay in force, and uninstall has to stop the service before it removes it.
    InstallAndStart();
    const std::string slower =
        R"({"off_delay_seconds": 7200, "action": "command", "command": "exit 1"})";
    Write("slower.json", slower);
    ProgramResult result = Service({"install", "--config", PathOf("slower.json")});
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    EXPECT_TRUE(Contains(result.output, "updated the service qvignition: ")) << result.output;
    EXPECT_TRUE(Contains(result.output,
                         "\nthe service runs on with its old settings until it is started again "
                         "(qvignition-cli service restart)\n"))
        << result.output;
    // The new file is already in place although the running service does not use it yet; the
    // restart named in the message is what applies it.
    EXPECT_EQ(folder_.Read(L"qvignition-service.json"), slower);

    result = Service({"uninstall"});
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    // The two messages are sought as one text across the line break, which fixes their order:
    // first the stop, then the removal.
    EXPECT_TRUE(Contains(result.output, "the service qvignition has stopped\nremoved the service"))
        << result.output;
    EXPECT_FALSE(Registered().installed);
}

// Installed with inputs beyond the board's three: install and check-config
// warn, from the service's folder; a CLI elsewhere says it cannot tell.
TEST_F(InstalledServiceTest, InputsBeyondTheBoardAreAWarningWhereTheServiceRuns) {
    const std::string beyond =
        "warning: inputs[1] is input 5, but the board has 3 inputs (0 to 2): the service cannot "
        "watch it, and takes no action";
    Write("beyond.json", QuietConfigWith(R"("inputs": [0, 5])"));
    ProgramResult result = Service({"install", "--config", PathOf("beyond.json")});
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    // The output is compared from its first character, so the warning must precede the result
    // line, and the installation may begin only after the configuration was found clean.
    EXPECT_TRUE(BeginsWith(result.output,
                           beyond + "\nresult: " + PathOf("beyond.json") + " is clean\ninstalled "))
        << result.output;

    result = Service({"check-config"});
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    EXPECT_TRUE(LinesBeginWith(
        result.output, {beyond, "result: " + PathOf("qvignition-service.json") + " is clean"}));

    ASSERT_TRUE(CreateDirectoryW(folder_.Path(L"elsewhere").c_str(), nullptr));
    // The copy gets a folder of its own below the service's, without the library and the profile.
    // It still finds the installed configuration, as the result line shows, and leaves out only
    // the check of the inputs.
    const std::wstring elsewhere = folder_.Path(L"elsewhere\\qvignition-cli.exe");
    ASSERT_TRUE(CopyFileW(folder_.Path(L"qvignition-cli.exe").c_str(), elsewhere.c_str(), FALSE));
    result = RunningProgram(elsewhere, {"service", "check-config"}).Wait();
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    EXPECT_TRUE(LinesBeginWith(
        result.output,
        {"warning: the inputs are not checked against the board: qvignition-cli.exe is not in the "
         "service's folder " +
             folder_.NarrowFolder() +
             ", and the library reads the profile beside the program that loads it",
         "result: " + PathOf("qvignition-service.json") + " is clean"}));
}

// Install without --config keeps the installed configuration and says which,
// with what the service makes of it.
TEST_F(InstalledServiceTest, InstallWithoutAConfigurationSaysWhatItKeeps) {
    const std::string installed = PathOf("qvignition-service.json");
    // The third row holds two faults, a number for dry_run and the unknown action "nap". Install
    // without --config still succeeds on it and only says that the service will refuse to start,
    // whereas the same content given with --config would be refused.
    const struct {
        const char* config;              // nullptr: no file
        std::vector<std::string> lines;  // those after the line "installed" or "updated"
    } cases[] = {
        {nullptr,
         {"configuration: no file " + installed + ": the service uses every key's default"}},
        {kQuietConfig, {"configuration: keeping the installed " + installed}},
        {R"({"dry_run": 1, "action": "nap"})",
         {"configuration: keeping the installed " + installed +
          ", which has 2 faults: the service refuses to start on it (qvignition-cli service "
          "check-config names them)"}},
        {R"({"inputs": [0, 5]})",
         {"configuration: keeping the installed " + installed,
          "warning: inputs[1] is input 5, but the board has 3 inputs (0 to 2): the service "
          "cannot watch it, and takes no action"}},
    };
    for (const auto& [config, lines] : cases) {
        if (config) {
            folder_.WriteConfiguration(config);
        } else {
            // The result is not looked at, since there may be no such file to delete.
            DeleteFileW(folder_.Path(L"qvignition-service.json").c_str());
        }
        const ProgramResult result = Service({"install"});
        EXPECT_EQ(result.exitCode, 0u) << result.errors;
        std::vector<std::string> expected = {"", "identity cache: "};
        // The first line depends on whether the service is registered already, which can change as
        // the cases follow one another. The test therefore takes the wording from the output and
        // checks the rest of the line against it.
        expected[0] = BeginsWith(result.output, "updated") ? "updated the service qvignition: "
                                                           : "installed the service qvignition: ";
        // Puts the row's lines between the first line and the one on the identity cache, so their
        // place in the output is checked too. For the last row that gives four lines: installed or
        // updated, configuration, warning, identity cache.
        expected.insert(expected.begin() + 1, lines.begin(), lines.end());
        EXPECT_TRUE(LinesBeginWith(result.output, expected)) << (config ? config : "no file");
        // Install must leave the kept file byte for byte as it was, and must not create one where
        // there was none; a missing file reads as empty text here.
        EXPECT_EQ(folder_.Read(L"qvignition-service.json"), config ? config : "");
    }
}

// A countdown kept in the state file: install says the service resumes it, and
// uninstall ends it, leaving the history as it was.
TEST_F(InstalledServiceTest, UninstallEndsAKeptCountdownThatInstallTells) {
    const std::string statePath = PathOf("qvignition-service.state");
    // The tail of a state file: each row puts its own off_since before it, and the closing brace
    // is at its end. The key from_a_later_version is there to show that uninstall also keeps what
    // it does not know.
    const std::string history =
        R"("last_action": {"time": "2026-12-23T18:00:00.000Z", "off_for_seconds": 300,)"
        R"( "action": "command", "dry_run": true, "before_action": []},)"
        R"( "alive_at": "2026-12-24T00:54:38.651Z",)"
        R"( "stopped": {"time": "2026-12-24T00:55:00.000Z", "why": "stop"},)"
        R"( "last_run": {"alive_at": "2026-12-23T18:02:11.020Z", "stopped": null,)"
        R"( "ending": "power lost", "report": "the previous run ended without a stop"},)"
        R"( "from_a_later_version": 1})";
    const struct {
        const char* what;
        std::string state;  // empty: no file
        std::string installLine;
        std::string uninstallLine;
    } cases[] = {
        {"a kept countdown", R"({"off_since": "2026-12-24T00:50:38.651Z", )" + history,
         "kept countdown: the vehicle off since 2026-12-24T00:50:38.651Z (" + statePath +
             "): the service resumes it when it next starts, unless it reads the vehicle on by "
             "then",
         "ended the countdown kept since 2026-12-24T00:50:38.651Z: installed again, the service "
         "counts from when it first sees the vehicle off; " +
             statePath + " keeps the last action and the last run"},
        {"no countdown", R"({"off_since": null, )" + history, "", ""},
        {"a state that cannot be read", R"({"off_since": "yesterday"})", "", ""},
        {"no state", "", "", ""},
    };
    for (const auto& [what, state, installLine, uninstallLine] : cases) {
        SCOPED_TRACE(what);
        // Uninstall leaves the state file in the folder, so the previous case's file has to go
        // before this one; otherwise the row without a state would inherit it.
        DeleteFileW(folder_.Path(L"qvignition-service.state").c_str());
        if (!state.empty()) Write("qvignition-service.state", state);
        ProgramResult result = Service({"install"});
        EXPECT_EQ(result.exitCode, 0u) << result.errors;
        // With an empty installLine this seeks two line breaks in a row and expects not to find
        // them, which is to say no blank line in the output. The check below then makes sure that
        // the word countdown does not appear at all.
        EXPECT_EQ(Contains(result.output, "\n" + installLine + "\n"), !installLine.empty())
            << result.output;
        EXPECT_FALSE(Contains(result.output, "countdown") && installLine.empty()) << result.output;

        result = Service({"uninstall"});
        EXPECT_EQ(result.exitCode, 0u) << result.errors;
        const std::string removed =
            "removed the service qvignition; its configuration, state and "
            "log stay in " +
            folder_.NarrowFolder() + "\n";
        // The whole output is compared, so the line on the countdown must come after the removal,
        // and nothing else may be printed.
        EXPECT_EQ(result.output, removed + (uninstallLine.empty() ? "" : uninstallLine + "\n"));
        const std::string after = folder_.Read(L"qvignition-service.state");
        if (uninstallLine.empty()) {
            // With no countdown to end, the file must be the same byte for byte, and without a
            // file this expects none with content to appear.
            EXPECT_EQ(after, state);
        } else {
            // Only off_since may change. The comparison is between parsed values, because the file
            // may be written anew with other spacing or another order of keys.
            nlohmann::json expected = nlohmann::json::parse(state);
            expected["off_since"] = nullptr;
            // Parsing without exceptions turns a damaged file into a discarded value, so the test
            // fails with the file's text shown instead of being cut short by a throw.
            EXPECT_EQ(nlohmann::json::parse(after, nullptr, false), expected) << after;
        }
    }
}

// The service's own countdown, kept as it stops: uninstall ends it after the
// stop, and the next install counts afresh.
TEST_F(InstalledServiceTest, AfterUninstallALaterInstallDoesNotResumeTheCountdown) {
    InstallAndStart();
    // Waits until off_since holds a time, known by the 2 its year begins with, and no longer null.
    // Without this wait, install could run before the service has saved a countdown.
    ASSERT_TRUE(folder_.WaitForContent(L"qvignition-service.state", R"("off_since": "2)"));
    ProgramResult result = Service({"install"});
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    EXPECT_TRUE(Contains(result.output, "\nkept countdown: the vehicle off since "))
        << result.output;

    result = Service({"uninstall"});
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    EXPECT_TRUE(Contains(result.output, "\nended the countdown kept since ")) << result.output;
    const nlohmann::json state =
        nlohmann::json::parse(folder_.Read(L"qvignition-service.state"), nullptr, false);
    EXPECT_TRUE(state["off_since"].is_null()) << state;
    // Written by the stopping service before the countdown was ended.
    EXPECT_EQ(state["stopped"]["why"], "stop") << state;

    // The state file is still there with its history, so the silence about a countdown must come
    // from off_since being null and not from a missing file.
    result = Service({"install"});
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    EXPECT_FALSE(Contains(result.output, "countdown")) << result.output;
    // What install says is only half the proof: the service has to run again to show that it
    // starts a new countdown. Uninstall keeps the log, so lines of the first run may still be in
    // it; neither run may have written that it resumed one.
    ASSERT_EQ(Service({"start"}).exitCode, 0u);
    EXPECT_TRUE(folder_.WaitForLog("vehicle off: countdown started", 2)) << folder_.Log();
    EXPECT_FALSE(Contains(folder_.Log(), "countdown resumed")) << folder_.Log();
}

// Each object that the service would refuse, made writable for Everyone after
// the install: check-config and install name it by its path, with the fix that
// fits that object, and check-config's result line names it as the file at fault.
struct ObjectAdvice {
    // Also becomes the last part of the test's name, so it must be unique and made of letters,
    // digits and underscores only.
    const char* name;
    // The object: %SERVICE%\..., %FLEET%\... (a folder outside the service's),
    // or the identity cache's key.
    const char* path;
    const char* object;   // how the refusal names it, with %PATH%
    // Empty when the plain quiet configuration will do. The text is JSON already, with its own
    // backslashes doubled; only what is put in for %FLEET% still needs that.
    const char* members;  // a configuration key more, with %FLEET%
    const char* fix;      // with %PATH% and %SERVICE%
};

// GoogleTest finds this by its name and argument type, so it has to stay in the struct's
// namespace. Without it a failure would show the parameter as raw bytes.
void PrintTo(const ObjectAdvice& test, std::ostream* out) {
    *out << test.name;
}

// Contains no placeholder, so Expand returns it unchanged and the test can compare the path with
// it to tell the registry key from the files and folders.
constexpr char kIdentityCache[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\VELK";
constexpr char kFileFix[] =
    "let only administrators change it: icacls \"%PATH%\" /reset gives it the access of the "
    "folder it lies in";

class ObjectAdviceTest : public InstalledServiceTest,
                         public ::testing::WithParamInterface<ObjectAdvice> {
  protected:
    // Makes the objects of every case, whichever one is running, so that the cases differ only in
    // the configuration and in the object opened to Everyone.
    void SetUp() override {
        InstalledServiceTest::SetUp();
        MakeFolders(folder_.Path(L"logs"));
        MakeFolders(folder_.Path(L"scripts"));
        folder_.Write(L"scripts\\save.cmd", "@echo saved\r\n");
        folder_.Write(L"qvignition-service.state", "{}");
        folder_.Write(L"qvignition-service.log", "");
        std::ofstream(std::filesystem::path(fleet_ + L"\\save.cmd")) << "@echo saved\r\n";
    }
    void TearDown() override {
        InstalledServiceTest::TearDown();
        // The folder lies outside the service's own, so it has to be removed separately.
        RemoveTree(fleet_);
    }

    // `text` with its %NAME% parts replaced; in JSON, backslashes doubled.
    std::string Expand(std::string text, bool json = false) const {
        const auto replace = [&](const std::string& name, std::string value) {
            // A single backslash in a path would start an escape in JSON. Only the value put in is
            // doubled: the text around it is written as JSON already, and doubling that again
            // would change its meaning.
            if (json) value = Replaced(value, "\\", "\\\\");
            text = Replaced(text, name, value);
        };
        // %PATH% is left as it stands: it depends on the object, and the test replaces it after
        // this.
        replace("%SERVICE%", folder_.NarrowFolder());
        replace("%FLEET%", Narrow(fleet_));
        return text;
    }
    static std::string Replaced(std::string text, const std::string& what,
                                const std::string& with) {
        // The search goes on behind the text just put in, which keeps it from looping when that
        // text contains what is sought. Doubling the backslash of C:\a finds it at index 2, writes
        // two and continues at index 4.
        for (size_t at = text.find(what); at != std::string::npos;
             at = text.find(what, at + with.size())) {
            text.replace(at, what.size(), with);
        }
        return text;
    }

    const std::wstring fleet_ = MakeTempFolder(L"qvfleet");
};

TEST_P(ObjectAdviceTest, CheckConfigAndInstallNameTheObjectAndTheFixThatFitsIt) {
    const ObjectAdvice& test = GetParam();
    // The first character tells whether the row adds a key. The installation has to succeed with
    // everything still in order, so that the access changed below is the only thing to object to.
    InstallQuietly(*test.members ? QuietConfigWith(Expand(test.members, true)) : kQuietConfig);
    const std::string path = Expand(test.path);
    if (path == kIdentityCache) {
        // The key cannot be opened up by LetEveryoneWrite like a file, so its access is set whole:
        // SYSTEM and Administrators as after an install, and one entry more that lets Everyone
        // (WD) set values.
        SetIdentityCacheAccess(L"O:BAD:(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;;0x2;;;WD)");
    } else {
        LetEveryoneWrite(Wide(path));
    }
    const std::string object = Replaced(test.object, "%PATH%", path);
    // The advice may name both the service folder and the object, so both are filled in. The line
    // break at the end makes sure that nothing follows the advice on its line.
    const std::string mend = "; to mend it, " + Replaced(Expand(test.fix), "%PATH%", path) + "\n";

    ProgramResult result = Service({"check-config"});
    EXPECT_EQ(result.exitCode, 1u) << result.errors;
    EXPECT_TRUE(LinesBeginWith(result.output, {"fault: refused by the service: " + object + ": ",
                                               "result: 1 fault in " + path}));
    EXPECT_TRUE(Contains(result.output, mend)) << result.output << "\nexpected the fix" << mend;
    // LinesBeginWith would also accept a longer path: with the service folder as the object, a
    // result naming a file in that folder begins the same way. The line breaks on both sides
    // demand exactly this path.
    EXPECT_TRUE(Contains(result.output, "\nresult: 1 fault in " + path + "\n")) << result.output;

    // Install judges the same object by the same rule, with "refused" in place of "fault", and
    // gives the same advice. It refuses although the service is installed already.
    result = Service({"install"});
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_TRUE(LinesBeginWith(result.output, {"refused: " + object + ": "}));
    EXPECT_TRUE(Contains(result.output, mend)) << result.output << "\nexpected the fix" << mend;
    EXPECT_EQ(result.errors,
              "qvignition-cli: the service would refuse to start: mend each object above as its "
              "line says; nothing installed\n");
}

// Each row is one object with the advice that fits it, and the lambda names the test after the
// row. The rows LogFolder, ScriptFile and ScriptFolder add a key, because their objects count only
// when the configuration refers to them. LogFile needs none, as it is the default log. The two
// script rows differ in what is opened: the file itself in the first, the folder around it in the
// second, where moving the script is the first advice.
INSTANTIATE_TEST_SUITE_P(
    Cases, ObjectAdviceTest,
    ::testing::Values(
        ObjectAdvice{"Folder", "%SERVICE%", "the service folder %PATH%", "",
                     "let only administrators change %PATH%, or install the service from a "
                     "folder that only they may change, such as C:\\Program Files\\qvignition"},
        ObjectAdvice{"Program", "%SERVICE%\\qvignition-service.exe", "the service program %PATH%",
                     "", kFileFix},
        ObjectAdvice{"Configuration", "%SERVICE%\\qvignition-service.json", "the file %PATH%", "",
                     "qvignition-cli service install --config \"%PATH%\" writes it anew with an "
                     "access list that lets only SYSTEM and Administrators change it"},
        ObjectAdvice{"StateFile", "%SERVICE%\\qvignition-service.state", "the file %PATH%", "",
                     kFileFix},
        ObjectAdvice{"Library", "%SERVICE%\\qvignition.dll", "the library %PATH%", "", kFileFix},
        ObjectAdvice{"ProfileFolder", "%SERVICE%\\QvignitionProfile", "the profile folder %PATH%",
                     "",
                     "let only administrators change it and what is in it: icacls \"%PATH%\" "
                     "/reset /t gives them the access of the service folder"},
        ObjectAdvice{"Profile", "%SERVICE%\\QvignitionProfile\\QvignitionProfile[KESTREL700].json",
                     "the profile %PATH%", "", kFileFix},
        ObjectAdvice{"IdentityCache", kIdentityCache,
                     "the board identity cache %PATH% (64-bit view)", "",
                     "run qvignition-cli service install again: it gives %PATH% an access list "
                     "that lets only SYSTEM and Administrators change it"},
        ObjectAdvice{"LogFolder", "%SERVICE%\\logs", "the log's folder %PATH%",
                     R"("log_file": "logs\\service.log")",
                     "let only administrators change %PATH%, or set log_file to a file in the "
                     "service folder (the default is qvignition-service.log)"},
        ObjectAdvice{"LogFile", "%SERVICE%\\qvignition-service.log", "the log file %PATH%", "",
                     "delete it: the service makes a new one that only SYSTEM and "
                     "Administrators may change"},
        ObjectAdvice{"ScriptFile", "%SERVICE%\\scripts\\save.cmd",
                     "the file that before-action command 1 runs %PATH%",
                     R"("before_action": [{"command": "scripts\\save.cmd"}])", kFileFix},
        // A script in a folder others may change is moved, or that folder
        // tightened: the service's own folder is fine.
        ObjectAdvice{"ScriptFolder", "%FLEET%", "the folder of before-action command 1 %PATH%",
                     R"("before_action": [{"command": "%FLEET%\\save.cmd"}])",
                     "move the file that before-action command 1 runs into a folder that only "
                     "administrators may change, such as the service folder %SERVICE% or one "
                     "below it, and name it there in the configuration; or let only "
                     "administrators change %PATH%"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvignition::test
