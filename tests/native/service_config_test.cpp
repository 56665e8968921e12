// The service's configuration: every rule as a table of texts and the fault
// lines they give, the defaults, and every key read.
#include "tools/contract/service_config.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/common/encoded_text.h"

namespace qvignition::service {
namespace {

// Checks what ParseServiceConfig makes of a configuration text: the faults it reports and the
// ServiceConfig it fills beside them. FaultLines parses a text and renders its faults with
// DescribeFault in the order the parser gave them, so comparing two vectors checks number, order,
// place and wording at once; an empty vector is a clean text. It drops the parsed values, so tests
// that need them call ParseServiceConfig and look at both halves of the ConfigReading. The tests
// share no state and depend on no order.
std::vector<std::string> FaultLines(const std::string& text) {
    std::vector<std::string> lines;
    // The loop may run over a member of a temporary because faults is a data member: binding it to
    // the loop's reference keeps the whole ConfigReading alive until the loop ends. An accessor
    // function that returned a reference would not extend that life before C++23.
    for (const ConfigFault& fault : ParseServiceConfig(text).faults) {
        lines.push_back(DescribeFault(fault));
    }
    return lines;
}

// "[entry(0), entry(1), ...]" with `count` entries.
template <typename Entry>
std::string ArrayOf(size_t count, Entry entry) {
    std::string array = "[";
    // The left operand is a plain character pointer, so entry has to return a std::string for + to
    // compile; that is why the lambdas passed in wrap their literals. ArrayOf(3, InputIndex) gives
    // "[0, 1, 2]", and a count of 0 gives "[]".
    for (size_t i = 0; i < count; ++i) array += (i == 0 ? "" : ", ") + entry(i);
    return array + "]";
}

// Gives a different index for each position, so a long array built from it breaks no rule about
// repeats and the limit of 64 entries is tested alone.
std::string InputIndex(size_t index) {
    return std::to_string(index);
}

// An entry that is valid by itself: index 3 gives {"command": "step3.cmd"}, with the timeout left
// to its default. Arrays of 16 and 17 such entries therefore differ only in whether they pass the
// limit on their number.
std::string BeforeActionCommand(size_t index) {
    return "{\"command\": \"step" + std::to_string(index) + ".cmd\"}";
}

// Lines and columns count from 1, and the kind of fault decides where it points. A wrong value is
// reported at the value: in {"grace_seconds": "30"} the name fills columns 2 to 16, the colon and
// the space 17 and 18, so the fault is at 19. An unknown or repeated key is reported at its name,
// and a missing command in a before_action entry at the entry's opening brace.
TEST(ServiceConfig, EveryFaultWithItsLineAndColumn) {
    // An empty faults list means that the text must be clean, as for 64 inputs and 16 commands,
    // the largest arrays taken. The rows just beyond show one fault for the whole array in place
    // of one for each entry: 100000 entries of -1 give a single line, which also keeps the cost
    // and the output of such a text small.
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> faults;
    } cases[] = {
        {"not an object",
         "[1, 2]",
         {"line 1, column 1: the configuration must be a JSON object, but is an array"}},
        {"a fraction and an exponent are not integers",
         "{\n  \"off_delay_seconds\": 1.5,\n  \"poll_interval_ms\": 1e2\n}",
         {"line 2, column 24: off_delay_seconds must be an integer from 0 to 86400 written "
          "without a fraction or an exponent, but is 1.5",
          "line 3, column 23: poll_interval_ms must be an integer from 50 to 10000 written "
          "without a fraction or an exponent, but is 1e2"}},
        {"ranges, at both ends",
         R"({"off_delay_seconds": 86401, "poll_interval_ms": 49, "grace_seconds": -1})",
         {"line 1, column 23: off_delay_seconds must be an integer from 0 to 86400, but is 86401",
          "line 1, column 50: poll_interval_ms must be an integer from 50 to 10000, but is 49",
          "line 1, column 71: grace_seconds must be an integer from 0 to 600, but is -1"}},
        {"a number in quotes, a number too long for any integer",
         R"({"grace_seconds": "30", "poll_interval_ms": 99999999999999999999})",
         {"line 1, column 19: grace_seconds must be an integer from 0 to 600, but is \"30\"",
          "line 1, column 45: poll_interval_ms must be an integer from 50 to 10000, but is "
          "99999999999999999999"}},
        {"inputs: a word other than any",
         R"({"inputs": "all"})",
         {"line 1, column 12: inputs must be \"any\" or an array of input indexes, but is "
          "\"all\""}},
        {"inputs: none listed",
         R"({"inputs": []})",
         {"line 1, column 12: inputs must name at least one input index (or be \"any\")"}},
        {"inputs: as many as may be watched", "{\"inputs\": " + ArrayOf(64, InputIndex) + "}", {}},
        {"inputs: one more, at the array",
         "{\"inputs\": " + ArrayOf(65, InputIndex) + "}",
         {"line 1, column 12: inputs must hold at most 64 input indexes, but holds 65"}},
        {"inputs: far more is one fault, and their entries are not read",
         "{\"inputs\": " + ArrayOf(100000, [](size_t) { return std::string("-1"); }) + "}",
         {"line 1, column 12: inputs must hold at most 64 input indexes, but holds 100000"}},
        {"inputs: repeated, negative, fractional, quoted",
         R"({"inputs": [0, 1, 0, -1, 0.5, "1"]})",
         {"line 1, column 19: inputs[2] repeats input 0, already listed at line 1, column 13",
          "line 1, column 22: inputs[3] must be an integer from 0 to 2147483647, but is -1",
          "line 1, column 26: inputs[4] must be an integer from 0 to 2147483647 written without "
          "a fraction or an exponent, but is 0.5",
          "line 1, column 31: inputs[5] must be an integer from 0 to 2147483647, but is \"1\""}},
        {"an unknown action",
         R"({"action": "reboot"})",
         {"line 1, column 12: action must be \"shutdown\", \"hibernate\", \"sleep\" or "
          "\"command\", but is "
          "\"reboot\""}},
        {"the action command without its command line",
         R"({"action": "command"})",
         {"line 1, column 12: the action \"command\" needs the key \"command\" with the command "
          "line to run"}},
        {"a command line with the default action",
         R"({"command": "notify.cmd"})",
         {"line 1, column 2: command is only for the action \"command\", but the action is "
          "\"shutdown\""}},
        {"a command line with the action hibernate",
         R"({"action": "hibernate", "command": "notify.cmd"})",
         {"line 1, column 25: command is only for the action \"command\", but the action is "
          "\"hibernate\""}},
        {"a faulty action leaves the command line alone",
         R"({"action": "reboot", "command": "notify.cmd"})",
         {"line 1, column 12: action must be \"shutdown\", \"hibernate\", \"sleep\" or "
          "\"command\", but is "
          "\"reboot\""}},
        {"command lines: blank, several lines, not a string",
         "{\"action\": \"command\", \"command\": \" \",\n"
         " \"before_action\": [{\"command\": \"a\\nb\"}, {\"command\": 5}]}",
         {"line 1, column 34: command must be a command line, but is blank",
          "line 2, column 32: before_action[0].command must be one line: cmd.exe would not run "
          "what follows a line break or a NUL character",
          "line 2, column 53: before_action[1].command must be a command line (a string), but "
          "is 5"}},
        {"before_action: as many as may run",
         "{\"before_action\": " + ArrayOf(16, BeforeActionCommand) + "}",
         {}},
        {"before_action: one more, at the array",
         "{\"dry_run\": true,\n \"before_action\": " + ArrayOf(17, BeforeActionCommand) + "}",
         {"line 2, column 19: before_action must hold at most 16 commands, but holds 17"}},
        {"before_action: far more is one fault, and their entries are not read",
         "{\"before_action\": " + ArrayOf(10000, [](size_t) { return std::string("5"); }) + "}",
         {"line 1, column 19: before_action must hold at most 16 commands, but holds 10000"}},
        {"before_action not an array",
         R"({"before_action": {"command": "a"}})",
         {"line 1, column 19: before_action must be an array of {\"command\": ..., "
          "\"timeout_seconds\": ...} objects, but is an object"}},
        {"before_action entries: unknown key, no command, not an object, timeouts",
         "{\"before_action\": [\n"
         "  {\"command\": \"a\", \"retries\": 5},\n"
         "  {\"timeout_seconds\": 0},\n"
         "  \"b\",\n"
         "  {\"command\": \"c\", \"timeout_seconds\": 601},\n"
         "  {\"command\": \"d\", \"timeout_seconds\": 2.5}\n"
         "]}",
         {"line 2, column 20: unknown key \"retries\" in before_action[0] (its keys are command "
          "and timeout_seconds)",
          "line 3, column 3: before_action[1] needs a \"command\" with the command line to run",
          "line 3, column 23: before_action[1].timeout_seconds must be an integer from 1 to "
          "600, but is 0",
          "line 4, column 3: before_action[2] must be an object with \"command\" and "
          "\"timeout_seconds\", but is \"b\"",
          "line 5, column 39: before_action[3].timeout_seconds must be an integer from 1 to "
          "600, but is 601",
          "line 6, column 39: before_action[4].timeout_seconds must be an integer from 1 to 600 "
          "written without a fraction or an exponent, but is 2.5"}},
        {"log_file: blank, a control character, not a string",
         R"({"log_file": ""} )",
         {"line 1, column 14: log_file must be a path, but is blank"}},
        {"log_file with a tab",
         R"({"log_file": "a\tb.log"})",
         {"line 1, column 14: log_file must be a path, but holds a control character"}},
        {"log_file on another machine, a device, or out of the folder",
         R"({"log_file": "\\\\server\\logs\\q.log"})",
         {"line 1, column 14: log_file must be a path inside the service's folder or an absolute "
          "local path (C:\\...), but it is a network path"}},
        {"log_file through an extended or device path",
         R"({"log_file": "//?/C:/q.log"})",
         {"line 1, column 14: log_file must be a path inside the service's folder or an absolute "
          "local path (C:\\...), but it is a device or extended path (\\\\?\\, \\\\.\\)"}},
        {"log_file relative to a current folder or leading out",
         R"({"log_file": "C:q.log"})",
         {"line 1, column 14: log_file must be a path inside the service's folder or an absolute "
          "local path (C:\\...), but a drive without a folder (C:name) is relative to a current "
          "folder"}},
        {"log_file leading out of the service's folder",
         R"({"log_file": "logs/../../q.log"})",
         {"line 1, column 14: log_file must be a path inside the service's folder or an absolute "
          "local path (C:\\...), but it leads out through \"..\""}},
        {"log_file a number",
         R"({"log_file": 7})",
         {"line 1, column 14: log_file must be a path (a string), but is 7"}},
        {"dry_run not a boolean",
         R"({"dry_run": "yes", "off_delay_seconds": 10})",
         {"line 1, column 13: dry_run must be true or false, but is \"yes\""}},
        {"an unknown key, at its name",
         "{\n  \"delay\": 10\n}",
         {"line 2, column 3: unknown key \"delay\" (the keys are off_delay_seconds, inputs, "
          "poll_interval_ms, action, command, grace_seconds, before_action, log_file, "
          "dry_run, fallback_action, warn_seconds, postpone_minutes, max_hold_seconds, hold_by, "
          "start_grace_seconds, on_confirm_ms)"}},
        {"a repeated key, at the repeat",
         "{\"dry_run\": true,\n \"dry_run\": false}",
         {"line 2, column 2: key \"dry_run\" appears twice in one object; the first one is at "
          "line 1, column 2"}},
        {"a repeated key in a before_action entry",
         R"({"before_action": [{"command": "a", "command": "b"}]})",
         {"line 1, column 37: key \"command\" appears twice in one object; the first one is at "
          "line 1, column 21"}},
        {"a repeat deep inside a value that is faulty anyway",
         R"({"before_action": [{"command": {"a": 1, "a": 2}}]})",
         {"line 1, column 32: before_action[0].command must be a command line (a string), but "
          "is an object"}},
        {"deep nesting under an unknown key",
         "{\"x\": " + std::string(100000, '[') + std::string(100000, ']') + "}",
         {"line 1, column 2: unknown key \"x\" (the keys are off_delay_seconds, inputs, "
          "poll_interval_ms, action, command, grace_seconds, before_action, log_file, dry_run, "
          "fallback_action, warn_seconds, postpone_minutes, max_hold_seconds, hold_by, "
          "start_grace_seconds, on_confirm_ms)"}},
        {"faults come in the order of the text, whatever the order of the keys",
         "{\"poll_interval_ms\": 1,\n \"dry_run\": 1,\n \"action\": 1}",
         {"line 1, column 22: poll_interval_ms must be an integer from 50 to 10000, but is 1",
          "line 2, column 13: dry_run must be true or false, but is 1",
          "line 3, column 12: action must be \"shutdown\", \"hibernate\", \"sleep\" or "
          "\"command\", but is "
          "1"}},
        {"string escapes and numbers directly before a bracket keep the places right",
         "{\"x\\\"}\": [1,{\"y\":2}],\"inputs\":[1,1]}",
         {"line 1, column 2: unknown key \"x\\\"}\" (the keys are off_delay_seconds, inputs, "
          "poll_interval_ms, action, command, grace_seconds, before_action, log_file, dry_run, "
          "fallback_action, warn_seconds, postpone_minutes, max_hold_seconds, hold_by, "
          "start_grace_seconds, on_confirm_ms)",
          "line 1, column 34: inputs[1] repeats input 1, already listed at line 1, column 32"}},
    };
    // Whole lists are compared, so a surplus fault fails a row as much as a missing one. This is
    // what shows that one mistake is not told twice: an action of "reboot" next to a command gives
    // the fault of the action alone, without a second one about a command that does not fit it.
    for (const auto& c : cases) {
        EXPECT_EQ(FaultLines(c.text), c.faults) << c.name;
    }
}

// The fault of a configuration that sets only log_file, after its common
// beginning; "" when it is clean.
std::string LogFileFault(const std::string& path) {
    // The library does the escaping, so the paths in the table below are written as the service
    // would see them, with backslashes doubled for C++ alone. dump() puts no space after the
    // colon, which moves the value to column 13; the handwritten texts above, with a space there,
    // have it at 14.
    const std::string text = nlohmann::json{{"log_file", path}}.dump();
    const std::vector<std::string> faults = FaultLines(text);
    // A path that is taken has no fault to cut a prefix from, so this return must come before
    // faults[0] is used.
    if (faults.empty()) return "";
    // The beginning shared by the faults about where a log may lie. Cutting it off lets the table
    // state just the reason; a change to this wording in the parser has to be made here and in the
    // log_file rows of the table above.
    const std::string prefix =
        "line 1, column 13: log_file must be a path inside the service's folder or an absolute "
        "local path (C:\\...), but ";
    // EXPECT and not ASSERT, because the ASSERT macros leave with a plain return, which does not
    // compile in a function that returns a string.
    EXPECT_EQ(faults.size(), 1u) << path;
    // rfind with position 0 can match at the very beginning only, so this is a test for "starts
    // with" that does not search the rest of the line.
    EXPECT_EQ(faults[0].rfind(prefix, 0), 0u) << faults[0];
    return faults[0].substr(prefix.size());
}

// The parser has to recognize a name the way Windows resolves it, not as it is spelled. Letter
// case, a leading ".\", doubled separators and trailing dots and spaces do not hide the service's
// own files. A device is found by the part of a name before its first dot, without the spaces at
// its end: "aux .log" is AUX, while "console.log" and "com10.log" are ordinary files.
TEST(ServiceConfig, TheLogIsAFileOfItsOwn) {
    // The service's own file names are refused just where they would lie directly in its folder:
    // the same names under "logs\" or "C:\logs\" are taken. Device names are refused in every part
    // of a path, so "con\service.log" fails because of its folder although the file's name is
    // harmless.
    const struct {
        const char* path;
        const char* fault;  // "" for a path that is taken
    } cases[] = {
        // The service's own files, as a path relative to its folder names them.
        {"qvignition-service.json", "it is the service's configuration file"},
        {"./QVIGNITION-SERVICE.JSON", "it is the service's configuration file"},
        {".\\\\qvignition-service.json. ", "it is the service's configuration file"},
        {"qvignition-service.state", "it is the service's state file"},
        {"Qvignition-Service.State", "it is the service's state file"},
        {"logs\\qvignition-service.json", ""},
        {"C:\\logs\\qvignition-service.state", ""},
        {"qvignition-service.json.log", ""},
        // Devices, with or without an extension, in any case, anywhere in a path.
        {"CON", "the name \"CON\" is the device CON"},
        {"nul.txt", "the name \"nul.txt\" is the device NUL"},
        {"Prn.log.old", "the name \"Prn.log.old\" is the device PRN"},
        {"aux .log", "the name \"aux .log\" is the device AUX"},
        {"logs/com1.log", "the name \"com1.log\" is the device COM1"},
        {"C:\\logs\\LPT9", "the name \"LPT9\" is the device LPT9"},
        {"com\xC2\xB2.log", "the name \"com\xC2\xB2.log\" is the device COM\xC2\xB2"},
        {"conout$", "the name \"conout$\" is the device CONOUT$"},
        {"con\\service.log", "the name \"con\" is the device CON"},
        {"console.log", ""},
        {"com10.log", ""},
        {"nul_device.log", ""},
        // Folders.
        {".", "it names a folder (\".\")"},
        {"logs/.", "it names a folder (\".\")"},
        {"..", "it leads out through \"..\""},
        {"C:\\", "it ends in a separator, so it names a folder"},
        {"C:/", "it ends in a separator, so it names a folder"},
        {"logs\\", "it ends in a separator, so it names a folder"},
        {"C:\\logs/", "it ends in a separator, so it names a folder"},
        {"...", "the name \"...\" is made of dots and spaces alone"},
        {"logs\\. .\\q.log", "the name \". .\" is made of dots and spaces alone"},
        {"./logs//q.log", ""},
        // A stream of a file.
        {"q.log:hidden", "a colon after the drive names a stream of a file (name:stream)"},
        {"C:\\q.log::$DATA", "a colon after the drive names a stream of a file (name:stream)"},
        {"C:\\logs\\q.log", ""},
    };
    for (const auto& c : cases) {
        // LogFileFault returns a std::string, so this compares the characters with the literal and
        // not two pointers. A taken path yields "" on both sides.
        EXPECT_EQ(LogFileFault(c.path), c.fault) << c.path;
    }
}

// cmd.exe takes 8191 characters; the line runs inside
// "C:\Windows\system32\cmd.exe" /d /s /c "...", 41 characters more. Windows
// counts UTF-16 units: é is one, an emoji two.
TEST(ServiceConfig, ACommandLineFitsCmdExe) {
    // U+1F600: four bytes in UTF-8, one code point, two UTF-16 units. The three counts differ, so
    // a row built from it can tell which of them the parser uses.
    const std::string emoji = "\xF0\x9F\x98\x80";
    // The rows sit on both sides of the limit: 8150 + 41 = 8191 characters are taken, 8151 + 41 =
    // 8192 are not. Each fault begins with a space because the loop below puts the key's name in
    // front of it.
    const struct {
        const char* name;
        std::string line;
        const char* fault;  // after the key's name; "" for a line that is taken
    } cases[] = {
        {"at the limit", std::string(8150, 'x'), ""},
        {"one beyond", std::string(8151, 'x'),
         " is 8151 characters long, 8192 with \"C:\\Windows\\system32\\cmd.exe\" /d /s /c \"\" "
         "around it, beyond cmd.exe's limit of 8191"},
        {"two-byte characters count once",
         [] {
             // 8150 letters of two bytes each make 16300 bytes, far beyond the limit if bytes were
             // counted. The row is expected to be clean, so it fails as soon as the length is
             // taken from the UTF-8 string.
             std::string line;
             for (int i = 0; i < 8150; ++i) line += "\xC3\xA9";
             return line;
         }(),
         ""},
        {"characters beyond U+FFFF count twice",
         [&] {
             // 4076 is the smallest number of these characters that goes beyond the limit: 4076 *
             // 2 = 8152 units, 8193 with the 41 around them, whereas 4075 would give exactly 8191.
             // A count of code points would see 4076 and let the line pass.
             std::string line;
             for (int i = 0; i < 4076; ++i) line += emoji;
             return line;
         }(),
         " is 8152 characters long, 8193 with \"C:\\Windows\\system32\\cmd.exe\" /d /s /c \"\" "
         "around it, beyond cmd.exe's limit of 8191"},
    };
    for (const auto& c : cases) {
        // A command line can stand in two places, and the same limit holds in both. The label is
        // the name that the fault uses for the place, and it also chooses which configuration is
        // built.
        for (const std::string label : {"command", "before_action[0].command"}) {
            // The number of braces matters to the JSON library: a list made up of pairs that begin
            // with a string becomes an object, any other list an array. The innermost pair level
            // gives the object {"command": ...}, and the level around it the array that
            // before_action must be. With one level fewer before_action would be an object, and
            // the fault would be another one.
            const nlohmann::json config =
                label == "command" ? nlohmann::json{{"action", "command"}, {"command", c.line}}
                                   : nlohmann::json{{"before_action", {{{"command", c.line}}}}};
            const ConfigReading reading = ParseServiceConfig(config.dump());
            // Looks at the first character: the literal "" begins with its terminator, so a row
            // without a fault takes the other branch.
            if (*c.fault) {
                // ASSERT stops the test here when there is no fault, so that faults[0] in the next
                // line is not read from an empty vector.
                ASSERT_EQ(reading.faults.size(), 1u) << c.name;
                // rule is the wording without the "line, column" that DescribeFault puts in front.
                // Comparing it keeps the table free of columns, which differ between the two
                // places the command line is put in.
                EXPECT_EQ(reading.faults[0].rule, label + c.fault) << c.name;
            } else {
                // GoogleTest evaluates what is streamed after an assertion only when the assertion
                // fails. at(0) is therefore not reached for a clean reading, where it would throw
                // for want of a fault.
                EXPECT_TRUE(reading.Clean()) << c.name << ": " << reading.faults.at(0).rule;
            }
        }
    }
}

// A text must not hide anything behind its object. The NUL is the hard case, since code that takes
// it for the end of the text would accept the file and silently ignore whatever follows. It is
// named at its own place, and one fault covers the rest of the text after it.
TEST(ServiceConfig, OnlyWhiteSpaceFollowsTheObject) {
    // text is a std::string built with an explicit length because a string made from the bare
    // literal would end at its first NUL and test nothing. The row with [1] expects two faults:
    // the check of the tail is made even when the value in front of it is not an object.
    const struct {
        std::string text;
        std::vector<std::string> faults;
    } cases[] = {
        {std::string("{}\0", 3),
         {"line 1, column 3: only white space may follow the configuration's object, but a NUL "
          "character follows it here"}},
        {std::string("{\"dry_run\": true}\n \0{\"dry_run\": 1}", 32),
         {"line 2, column 2: only white space may follow the configuration's object, but a NUL "
          "character follows it here"}},
        {std::string("[1]\0x", 5),
         {"line 1, column 1: the configuration must be a JSON object, but is an array",
          "line 1, column 4: only white space may follow the configuration's object, but a NUL "
          "character follows it here"}},
        {"{} \t\r\n", {}},
    };
    for (const auto& c : cases) {
        // The text is shown on failure since these rows have no name.
        EXPECT_EQ(FaultLines(c.text), c.faults) << c.text;
    }
}

// JSON allows -0 as a number without a fraction or an exponent, so it has to count as an integer
// and be stored as a plain 0. The first half reads it through keys whose range includes 0; the
// second half checks the rules that must see the value and the messages that must show the
// spelling.
TEST(ServiceConfig, MinusZeroIsZero) {
    const ConfigReading reading =
        ParseServiceConfig(R"({"off_delay_seconds": -0, "grace_seconds": -0, "inputs": [-0, 1],)"
                           R"( "before_action": [{"command": "a", "timeout_seconds": 7}]})");
    ASSERT_TRUE(reading.Clean()) << DescribeFault(reading.faults[0]);
    EXPECT_EQ(reading.config.offDelaySeconds, 0);
    EXPECT_EQ(reading.config.graceSeconds, 0);
    // inputs is empty or holds a vector, and the comparison is true only if it holds exactly these
    // values. The -0 written in the text has become 0 here.
    EXPECT_EQ(reading.config.inputs, (std::vector<int32_t>{0, 1}));
    // The repeat is found by value: -0 at column 16 equals the 0 at column 13, and the message
    // speaks of input 0. A range fault, in contrast, quotes the number as it was written, "-0".
    // The last one, -0.0, is zero as well but is refused for its form, because it is written with
    // a fraction.
    EXPECT_EQ(
        FaultLines(R"({"inputs": [0, -0], "poll_interval_ms": -0, "off_delay_seconds": -0.0})"),
        (std::vector<std::string>{
            "line 1, column 16: inputs[1] repeats input 0, already listed at line 1, "
            "column 13",
            "line 1, column 41: poll_interval_ms must be an integer from 50 to 10000, but "
            "is -0",
            "line 1, column 66: off_delay_seconds must be an integer from 0 to 86400 "
            "written without a fraction or an exponent, but is -0.0"}));
}

// As long as the limit is read; one byte more is one fault without a place,
// whatever the text holds.
TEST(ServiceConfig, ATextLongerThanTheLimitIsNotParsed) {
    std::string text = "{\"dry_run\": true}";
    // The object takes 17 bytes and spaces fill the rest up to the limit. White space after the
    // object is allowed, so the text has no other reason to be refused and its length alone is
    // tested.
    text.resize(kConfigSizeLimit, ' ');
    const ConfigReading atLimit = ParseServiceConfig(text);
    EXPECT_TRUE(atLimit.Clean());
    EXPECT_TRUE(atLimit.config.dryRun);

    // The added x would be a fault of its own, text after the object. That it is not reported, and
    // that the length is the sole fault, shows that the check of the size comes before any
    // parsing.
    const ConfigReading beyond = ParseServiceConfig(text + "x");
    ASSERT_EQ(beyond.faults.size(), 1u);
    EXPECT_EQ(DescribeFault(beyond.faults[0]),
              "the configuration is longer than 1048576 bytes (1 MB), far beyond any real one: "
              "it is not read");
    // The text says true. The default false shows that no value was taken from a text that is too
    // long.
    EXPECT_FALSE(beyond.config.dryRun);
}

// Just under the limit, a fault on every line: each at its own line.
TEST(ServiceConfig, EveryFaultOfALargeTextAtItsLine) {
    std::string text = "{\n";
    size_t keys = 0;
    // The 100 bytes held back leave room for what is still to come. With a limit of 1048576 there
    // are fewer than 100000 lines, so a line takes at most 49 + 5 = 54 bytes; the last one may
    // start just under the mark, and the closing line adds 13. The text ends below the limit and
    // is parsed.
    while (text.size() < kConfigSizeLimit - 100) {
        // Each round adds one line with one unknown key of a different name. Equal names would be
        // reported as repeats, and the count of faults below would no longer follow from the count
        // of lines.
        text += "\"k" + std::to_string(keys++) + "\": \"" + std::string(40, 'x') + "\",\n";
    }
    text += "\"dry_run\": 2}";
    const ConfigReading reading = ParseServiceConfig(text);
    // One fault for each unknown key and one for the value 2 of dry_run. The reading holds them
    // all, many thousands; the cut to a hundred belongs to ShownFaults and must not move into the
    // parser.
    ASSERT_EQ(reading.faults.size(), keys + 1);
    for (size_t key = 0; key < keys; ++key) {
        ASSERT_EQ(reading.faults[key].line, static_cast<int>(key + 2));
        ASSERT_EQ(reading.faults[key].column, 1);
    }
    // The last line follows the keys, hence keys + 2. The name with its quotes takes columns 1 to
    // 9, the colon 10 and the space 11, so the value stands at 12.
    EXPECT_EQ(DescribeFault(reading.faults.back()),
              "line " + std::to_string(keys + 2) +
                  ", column 12: dry_run must be true or false, but is 2");
}

TEST(ServiceConfig, AtMostTheFirstHundredFaultsAreShown) {
    // Builds numbered lines so that the comparisons also show which faults are kept and in what
    // order, not just how many.
    const auto lines = [](size_t count) {
        std::vector<std::string> faults;
        for (size_t i = 0; i < count; ++i) faults.push_back("fault " + std::to_string(i));
        return faults;
    };
    // Exactly a hundred lines come back unchanged, with no closing line about others.
    EXPECT_EQ(ShownFaults(lines(100)), lines(100));
    // The result for more than a hundred: the first hundred as they were and one line that counts
    // the rest. For 101 faults this saves no line, 100 + 1 come back, but it keeps the rule
    // simple; the wording is singular for one fault.
    std::vector<std::string> shown = lines(100);
    shown.push_back("... and 1 more fault");
    EXPECT_EQ(ShownFaults(lines(101)), shown);
    // The vector is used again with its last line replaced: 250 - 100 = 150 faults are left out,
    // and now the plural is expected.
    shown.back() = "... and 150 more faults";
    EXPECT_EQ(ShownFaults(lines(250)), shown);
    // No faults give no lines at all, so a clean configuration does not get a line that counts
    // nothing.
    EXPECT_EQ(ShownFaults({}), std::vector<std::string>());
}

// A syntax error is one fault, at the place where the JSON library stops, in
// the configuration's own words; the keys read before it are not kept.
TEST(ServiceConfig, EachSyntaxErrorIsOneFaultInPlainWords) {
    // The place is where the reader had to give up, which need not be where the mistake begins. In
    // {"dry_run": tru} the word starts at column 13, but the brace at 16 is what shows it to be
    // cut short. A missing comma is noticed once the next key has been read, so the fault is at
    // that key's closing quote. Where the text ends too early the column is one beyond its last
    // character.
    const struct {
        const char* name;
        std::string text;
        const char* fault;
    } cases[] = {
        {"an empty file", "",
         "line 1, column 1: the configuration is empty; it must be a JSON "
         "object, at least {}"},
        {"white space alone", " \n ",
         "line 2, column 2: the configuration is empty; it must be a "
         "JSON object, at least {}"},
        {"a comma after the last member", "{\n  \"dry_run\": true,\n}",
         "line 3, column 1: a comma must be followed by another key; remove the comma before "
         "\"}\""},
        {"a comma after the last element", "{\n  \"inputs\": [0,]\n}",
         "line 2, column 16: a comma must be followed by another value; remove the comma before "
         "\"]\""},
        {"no value after the colon", "{\"off_delay_seconds\": }",
         "line 1, column 23: a value is missing here, before \"}\""},
        {"no value after the colon, before a bracket", "{\"inputs\": ]}",
         "line 1, column 12: a value is missing here, before \"]\""},
        {"two commas in an array", "{\"inputs\": [0,,1]}",
         "line 1, column 15: a value is missing here, before \",\""},
        {"no comma between two members", "{\n  \"dry_run\": true\n  \"grace_seconds\": 5\n}",
         "line 3, column 17: a comma is missing before this key"},
        {"no comma between two elements", "{\"inputs\": [0 1]}",
         "line 1, column 15: a comma is missing before this value"},
        {"no colon after a key", "{\"dry_run\" true}",
         "line 1, column 15: a colon (:) is missing after the key"},
        {"a string that the text ends in", "{\"log_file\": \"q.log",
         "line 1, column 20: a string is not closed: the text ends inside it"},
        {"a string not closed on its line", "{\"log_file\": \"q.log,\r\n \"dry_run\": true}",
         "line 1, column 21: a string is not closed before the end of its line (a line break "
         "inside a string is written \\n)"},
        {"an object not closed", "{\n  \"dry_run\": true\n",
         "line 3, column 1: the object opened at line 1, column 1 is not closed: the text ends "
         "before its \"}\""},
        // Brackets and escaped quotes inside a string open nothing.
        {"an array not closed", "{\"before_action\": [{\"command\": \"echo \\\"{[\\\"\"}",
         "line 1, column 46: the array opened at line 1, column 19 is not closed: the text ends "
         "before its \"]\""},
        {"an array closed as an object", "{\"inputs\": [0, 1}}",
         "line 1, column 17: the array opened at line 1, column 12 must be closed with \"]\" "
         "before this \"}\""},
        {"an object closed as an array", "{\"inputs\": [0], \"dry_run\": true]",
         "line 1, column 32: the object opened at line 1, column 1 must be closed with \"}\" "
         "before this \"]\""},
        {"one closing brace too many", "{\"dry_run\": true}}",
         "line 1, column 18: this \"}\" closes nothing"},
        {"a second value", "{} {}",
         "line 1, column 4: only white space may follow the configuration's object, but more "
         "text follows it here"},
        {"a literal in capitals", "{\"dry_run\": True}",
         "line 1, column 13: this is not JSON: True (write true, false or null, in lower case)"},
        {"a literal cut short", "{\"dry_run\": tru}",
         "line 1, column 16: this is not JSON: tru (write true, false or null, in lower case)"},
        {"a word without quotes", "{\"action\": shutdown}",
         "line 1, column 12: a string must be in double quotes: write \"shutdown\", not shutdown"},
        {"a key without quotes", "{dry_run: true}",
         "line 1, column 2: a key must be in double quotes: write \"dry_run\", not dry_run"},
        {"a key that is no string", "{\"dry_run\": true, 5: 1}",
         "line 1, column 19: a key must be a string in double quotes, such as \"dry_run\""},
        {"single quotes", "{'dry_run': true}",
         "line 1, column 2: a string is written in double quotes (\"), not single quotes (')"},
        {"typographic quotes", "{\"action\": \xE2\x80\x9Csleep\xE2\x80\x9D}",
         "line 1, column 12: a string is written in plain double quotes (\"), not typographic "
         "ones (\xE2\x80\x9C \xE2\x80\x9D)"},
        {"a comment", "{\n  // after the ignition\n  \"dry_run\": true\n}",
         "line 2, column 3: JSON has no comments; remove this one"},
        {"a tab in a string", "{\"command\": \"a\tb\"}",
         "line 1, column 15: a string holds the control character U+0009 (HT); write it as "
         "\\u0009 or \\t"},
        {"a control character outside a string", "{\"dry_run\": \x01}",
         "line 1, column 13: this is not JSON: the control character U+0001"},
        {"a backslash that begins no escape", "{\"log_file\": \"C:\\logs\\q.log\"}",
         "line 1, column 18: a backslash in a string begins an escape such as \\n or \\\"; write "
         "a backslash itself as \\\\ (as in \"C:\\\\logs\")"},
        {"\\u with three digits", "{\"command\": \"\\u00e\"}",
         "line 1, column 19: \\u in a string must be followed by 4 hexadecimal digits"},
        {"the first half of a character alone", "{\"command\": \"\\uD83Dx\"}",
         "line 1, column 20: an escape \\uD800..\\uDBFF (the first half of a character) must be "
         "followed by an escape \\uDC00..\\uDFFF (its second half)"},
        {"the second half of a character alone", "{\"command\": \"\\uDE00\"}",
         "line 1, column 19: an escape \\uDC00..\\uDFFF (the second half of a character) must "
         "follow an escape \\uD800..\\uDBFF (its first half)"},
        {"a leading zero", "{\"grace_seconds\": 01}",
         "line 1, column 20: this is not a number JSON can read: 01 (write numbers like 5, -1, "
         "0.5 or 1e3)"},
        {"a point without digits after it", "{\"grace_seconds\": 1.}",
         "line 1, column 21: this is not a number JSON can read: 1. (write numbers like 5, -1, "
         "0.5 or 1e3)"},
        {"a plus sign", "{\"grace_seconds\": +5}",
         "line 1, column 19: this is not a number JSON can read: +5 (write numbers like 5, -1, "
         "0.5 or 1e3)"},
        {"a hexadecimal number", "{\"grace_seconds\": 0x1F}",
         "line 1, column 20: this is not a number JSON can read: 0x1F (write numbers like 5, -1, "
         "0.5 or 1e3)"},
        // The library stops after the number.
        {"a number too large for any number type", "{\"a\": 1e400}",
         "line 1, column 11: the number 1e400 is too large"},
        {"bytes that are not UTF-8 outside a string", "{\"dry_run\": \xFF}",
         "line 1, column 13: a byte here is not UTF-8; the configuration must be UTF-8 (with or "
         "without a BOM) or UTF-16 with a BOM"},
        {"a broken byte-order mark", "\xEF\xBB{}",
         "line 1, column 3: the text begins with a broken byte-order mark; a UTF-8 one is the "
         "bytes EF BB BF"},
        {"a NUL character in place of a value", std::string("{\"dry_run\": \0}", 14),
         "line 1, column 13: this is not JSON: a NUL character"},
        {"any other word", "{\"dry_run\": @}", "line 1, column 13: this is not JSON: @"},
    };
    for (const auto& c : cases) {
        const ConfigReading reading = ParseServiceConfig(c.text);
        // Exactly one fault: after a syntax error the rest of the text has no reliable meaning, so
        // nothing more may be reported from it. ASSERT also guards the access to faults[0] in the
        // next line.
        ASSERT_EQ(reading.faults.size(), 1u) << c.name;
        EXPECT_EQ(DescribeFault(reading.faults[0]), c.fault) << c.name;
        // Several rows set dry_run to true before the place of the error, such as the one with a
        // comma after the last member. The default expected here proves that values read up to
        // that point are thrown away and not returned as half a configuration.
        EXPECT_FALSE(reading.config.dryRun) << c.name;
    }
}

// An unknown key close to a known one names it: a typo, two letters swapped,
// the unit left out or another one, another case. Of two as close, the first
// in the table of keys; with none close, every key is listed.
TEST(ServiceConfig, AnUnknownKeyNamesTheKeyItIsCloseTo) {
    // The tail of the message when no key is close enough. It follows the order of the parser's
    // table, so a key added or moved there changes this text and the rows in the other tests that
    // spell the list out.
    const std::string everyKey =
        " (the keys are off_delay_seconds, inputs, poll_interval_ms, action, command, "
        "grace_seconds, before_action, log_file, dry_run, fallback_action, warn_seconds, "
        "postpone_minutes, max_hold_seconds, hold_by, start_grace_seconds, on_confirm_ms)";
    // How many edits are forgiven depends on the length of the key: "inpu" is two from the six
    // letters of inputs and still names it, and three are accepted against the twelve of
    // warn_seconds but four are not. Two neighbouring letters swapped count as one edit: "atcino"
    // holds two swaps and stays within the limit, while counting each as two changes would make it
    // four.
    const struct {
        const char* key;
        const char* close;  // "" for none
    } keys[] = {
        {"poll_intervall_ms", "poll_interval_ms"},   // one letter too many
        {"grace_secnds", "grace_seconds"},           // one letter missing
        {"inpu", "inputs"},                          // two letters missing: at the limit
        {"inp", ""},                                 // three letters missing
        {"actoin", "action"},                        // two letters swapped
        {"atcino", "action"},                        // two pairs swapped
        {"poll_interval", "poll_interval_ms"},       // the unit left out
        {"off_delay_ms", "off_delay_seconds"},       // another unit
        {"Off_Delay_Seconds", "off_delay_seconds"},  // another case
        {"DRYRUN", "dry_run"},
        {"warning_seconds", "warn_seconds"},  // three edits: a quarter of 12 letters
        {"hold_seconds", ""},                 // four edits from warn_seconds and max_hold_seconds
        {"wace_seconds", "grace_seconds"},    // two edits from grace_seconds and warn_seconds
        {"delay", ""},
        {"cmd", ""},
        {"timeout", ""},  // a key of before_action's entries
    };
    for (const auto& k : keys) {
        const std::string unknown = "unknown key \"" + std::string(k.key) + "\"";
        // A suggestion replaces the list of keys: the message has one or the other. The first
        // character of close decides, and it is the terminator for "".
        const std::string rule =
            *k.close ? unknown + ": did you mean \"" + k.close + "\"?" : unknown + everyKey;
        // The value 1 plays no part. An unknown key has no rule for its value, so the one fault is
        // the name, at column 2.
        EXPECT_EQ(FaultLines("{\"" + std::string(k.key) + "\": 1}"),
                  std::vector<std::string>{"line 1, column 2: " + rule});
    }

    // Inside an entry the candidates are the two keys of an entry, not those of the configuration.
    // So "timeout" finds timeout_seconds here while at the top level it finds nothing, and
    // "action", a valid key one level up, is unknown here and gets no suggestion.
    const struct {
        const char* key;
        const char* close;  // "" for none
    } entryKeys[] = {
        {"timeout", "timeout_seconds"},
        {"timout_seconds", "timeout_seconds"},
        {"Command", "command"},
        {"retries", ""},
        {"action", ""},  // a key of the configuration itself
    };
    for (const auto& k : entryKeys) {
        const std::string unknown =
            "unknown key \"" + std::string(k.key) + "\" in before_action[0]";
        const std::string rule = *k.close ? unknown + ": did you mean \"" + k.close + "\"?"
                                          : unknown + " (its keys are command and timeout_seconds)";
        // The entry has a valid command, since without one a second fault about the missing
        // command would appear. The text in front of the tested key is 36 characters long, which
        // puts its name at column 37.
        EXPECT_EQ(FaultLines("{\"before_action\": [{\"command\": \"a\", \"" + std::string(k.key) +
                             "\": 5}]}"),
                  std::vector<std::string>{"line 1, column 37: " + rule});
    }
}

// The defaults are written out here as numbers and words, not taken from the code's own table, so
// a default changed by accident fails. The keys missing from this list have theirs checked in
// TheKeysOfTheHardMomentsReadAndCheck.
TEST(ServiceConfig, AnEmptyObjectGivesTheDefaults) {
    const ConfigReading reading = ParseServiceConfig("{}");
    ASSERT_TRUE(reading.Clean());
    const ServiceConfig& config = reading.config;
    EXPECT_EQ(config.offDelaySeconds, 300);
    // No list at all, which is also how the word "any" is read. An empty list cannot come from a
    // text, because the parser refuses [] as a fault.
    EXPECT_FALSE(config.inputs);
    EXPECT_EQ(config.pollIntervalMs, 200);
    EXPECT_EQ(config.action, ServiceAction::Shutdown);
    EXPECT_EQ(config.command, "");
    EXPECT_EQ(config.graceSeconds, 30);
    EXPECT_TRUE(config.beforeAction.empty());
    EXPECT_EQ(config.logFile, "qvignition-service.log");
    EXPECT_FALSE(config.dryRun);
}

// Each value differs from its default, so a key that was accepted but not stored would show. The
// numbers also lie on an end of their ranges. The keys that this text leaves out are read in the
// next test.
TEST(ServiceConfig, EveryKeyIsRead) {
    // With a byte-order mark, as Windows editors save it.
    const ConfigReading reading = ParseServiceConfig(
        "\xEF\xBB\xBF{\"off_delay_seconds\": 0, \"inputs\": [2, 0], \"poll_interval_ms\": 10000,"
        " \"action\": \"command\", \"command\": \"notify.cmd off\", \"grace_seconds\": 600,"
        " \"before_action\": [{\"command\": \"save.cmd\"},"
        " {\"command\": \"sync.cmd\", \"timeout_seconds\": 600}],"
        " \"log_file\": \"logs\\\\ignition.log\", \"dry_run\": true}");
    ASSERT_TRUE(reading.Clean()) << DescribeFault(reading.faults[0]);
    const ServiceConfig& config = reading.config;
    EXPECT_EQ(config.offDelaySeconds, 0);
    // The order of the text is kept: [2, 0] is not sorted on the way.
    EXPECT_EQ(config.inputs, (std::vector<int32_t>{2, 0}));
    EXPECT_EQ(config.pollIntervalMs, 10000);
    EXPECT_EQ(config.action, ServiceAction::Command);
    EXPECT_EQ(config.command, "notify.cmd off");
    EXPECT_EQ(config.graceSeconds, 600);
    ASSERT_EQ(config.beforeAction.size(), 2u);
    EXPECT_EQ(config.beforeAction[0].command, "save.cmd");
    // The first entry gives no timeout and gets 60, while the second one has its own 600. The
    // default is filled in for each entry separately.
    EXPECT_EQ(config.beforeAction[0].timeoutSeconds, 60);
    EXPECT_EQ(config.beforeAction[1].command, "sync.cmd");
    EXPECT_EQ(config.beforeAction[1].timeoutSeconds, 600);
    // The backslash is escaped twice in the source, once for C++ and once for JSON: four there,
    // two in the text that is parsed, one in the path.
    EXPECT_EQ(config.logFile, "logs\\ignition.log");
    EXPECT_TRUE(config.dryRun);

    // "any" is a word and not a list, so it must leave inputs unset, the same as an absent key.
    // Code that reads the configuration then has one case to handle, not two.
    EXPECT_FALSE(ParseServiceConfig(R"({"inputs": "any"})").config.inputs);
    EXPECT_EQ(ParseServiceConfig(R"({"action": "hibernate"})").config.action,
              ServiceAction::Hibernate);
}

TEST(ServiceConfig, TheKeysOfTheHardMomentsReadAndCheck) {
    // Again no value equals its default. Together they also satisfy the rules between keys: a
    // postponement needs a warning and a budget for holds, and 240 minutes are 14400 seconds, well
    // within the 86400 allowed.
    const ConfigReading reading = ParseServiceConfig(
        R"({"action": "sleep", "fallback_action": "none", "warn_seconds": 3600,)"
        R"( "postpone_minutes": 240, "max_hold_seconds": 86400, "hold_by": "administrators",)"
        R"( "start_grace_seconds": 0, "on_confirm_ms": 60000})");
    ASSERT_TRUE(reading.Clean()) << DescribeFault(reading.faults[0]);
    const ServiceConfig& config = reading.config;
    EXPECT_EQ(config.action, ServiceAction::Sleep);
    EXPECT_EQ(config.fallbackAction, FallbackAction::None);
    EXPECT_EQ(config.warnSeconds, 3600);
    EXPECT_EQ(config.postponeMinutes, 240);
    EXPECT_EQ(config.maxHoldSeconds, 86400);
    EXPECT_EQ(config.holdBy, HoldBy::Administrators);
    EXPECT_EQ(config.startGraceSeconds, 0);
    EXPECT_EQ(config.onConfirmMs, 60000);

    // postpone_minutes is 0 by default, which is why neither rule about postponing can be broken
    // by a configuration that does not mention it.
    const ServiceConfig defaults = ParseServiceConfig("{}").config;
    EXPECT_EQ(defaults.fallbackAction, FallbackAction::Shutdown);
    EXPECT_EQ(defaults.warnSeconds, 60);
    EXPECT_EQ(defaults.postponeMinutes, 0);
    EXPECT_EQ(defaults.maxHoldSeconds, 1800);
    EXPECT_EQ(defaults.holdBy, HoldBy::Users);
    EXPECT_EQ(defaults.startGraceSeconds, 60);
    EXPECT_EQ(defaults.onConfirmMs, 0);

    // A fault between two keys has no single wrong value to point to, so it is placed at the name
    // of postpone_minutes, column 2, and not at its value, column 22. The message names the other
    // key and what its value means.
    const struct {
        const char* text;
        std::vector<std::string> faults;
    } cases[] = {
        {R"({"fallback_action": "hibernate", "hold_by": "everyone"})",
         {"line 1, column 21: fallback_action must be \"shutdown\" or \"none\", but is "
          "\"hibernate\"",
          "line 1, column 45: hold_by must be \"users\" or \"administrators\", but is "
          "\"everyone\""}},
        {R"({"warn_seconds": 3601, "on_confirm_ms": -1, "max_hold_seconds": 86401})",
         {"line 1, column 18: warn_seconds must be an integer from 0 to 3600, but is 3601",
          "line 1, column 41: on_confirm_ms must be an integer from 0 to 60000, but is -1",
          "line 1, column 65: max_hold_seconds must be an integer from 0 to 86400, but is 86401"}},
        {R"({"postpone_minutes": 5, "warn_seconds": 0})",
         {"line 1, column 2: postpone_minutes is offered in the warning, but warn_seconds is 0 "
          "(no warning)"}},
        {R"({"postpone_minutes": 5, "max_hold_seconds": 0})",
         {"line 1, column 2: postpone_minutes holds the action back, but max_hold_seconds is 0 "
          "(holds are refused)"}},
    };
    for (const auto& c : cases) EXPECT_EQ(FaultLines(c.text), c.faults) << c.text;
}

// What the manual promises of each integer key: both ends of its range are
// read, one beyond either end is a fault at the value that keeps the default.
TEST(ServiceConfig, EachIntegerKeyTakesItsRangeAndNoMore) {
    // The ranges and defaults are repeated here on purpose, apart from the parser's table, so both
    // have to be changed together. A pointer to member lets one loop check keys that are stored in
    // different fields.
    const struct {
        std::string key;
        int32_t ServiceConfig::*member;
        int64_t min;
        int64_t max;
        int32_t byDefault;
    } keys[] = {
        {"off_delay_seconds", &ServiceConfig::offDelaySeconds, 0, 86400, 300},
        {"poll_interval_ms", &ServiceConfig::pollIntervalMs, 50, 10000, 200},
        {"grace_seconds", &ServiceConfig::graceSeconds, 0, 600, 30},
        {"warn_seconds", &ServiceConfig::warnSeconds, 0, 3600, 60},
        {"postpone_minutes", &ServiceConfig::postponeMinutes, 0, 240, 0},
        {"max_hold_seconds", &ServiceConfig::maxHoldSeconds, 0, 86400, 1800},
        {"start_grace_seconds", &ServiceConfig::startGraceSeconds, 0, 3600, 60},
        {"on_confirm_ms", &ServiceConfig::onConfirmMs, 0, 60000, 0},
    };
    for (const auto& k : keys) {
        // An empty object gives the default before any value is tried. The last check of the loop
        // relies on the same number.
        EXPECT_EQ(ParseServiceConfig("{}").config.*k.member, k.byDefault) << k.key;
        const std::string before = "{\"" + k.key + "\": ";
        // Both ends belong to the range. Each key stands alone in its text, and the defaults of
        // the others satisfy the rules between keys: warn_seconds 0 is clean because nothing is
        // postponed, and postpone_minutes 240 because a warning and a budget exist by default.
        for (const int64_t value : {k.min, k.max}) {
            const ConfigReading reading = ParseServiceConfig(before + std::to_string(value) + "}");
            EXPECT_TRUE(reading.Clean()) << k.key << " " << value;
            EXPECT_EQ(reading.config.*k.member, value) << k.key;
        }
        // The nearest values outside, such as -1 and 601 for grace_seconds. A comparison that is
        // off by one at either end fails either here or in the loop above.
        for (const int64_t value : {k.min - 1, k.max + 1}) {
            const std::string shown = std::to_string(value);
            const ConfigReading reading = ParseServiceConfig(before + shown + "}");
            ASSERT_EQ(reading.faults.size(), 1u) << k.key << " " << value;
            // The value begins right after the text in front of it: for grace_seconds that text is
            // 18 characters long, so the column is 19. Building the expected line from the row
            // keeps it correct for names of any length.
            EXPECT_EQ(DescribeFault(reading.faults[0]),
                      "line 1, column " + std::to_string(before.size() + 1) + ": " + k.key +
                          " must be an integer from " + std::to_string(k.min) + " to " +
                          std::to_string(k.max) + ", but is " + shown);
            // A number out of range is not moved to the nearest end: 601 for grace_seconds leaves
            // 30, not 600.
            EXPECT_EQ(reading.config.*k.member, k.byDefault) << k.key;
        }
    }
}

// Each word of each word key stands for its own value, and names it back.
TEST(ServiceConfig, EachWordKeyTakesItsWords) {
    // The last two rows leave out one of the keys, fallback_action and then hold_by, and expect
    // the default for it. The row for "command" also carries a command line, because that action
    // is a fault without one.
    const struct {
        const char* text;
        ServiceAction action;
        FallbackAction fallback;
        HoldBy holdBy;
    } cases[] = {
        {R"({"action": "shutdown", "fallback_action": "shutdown", "hold_by": "users"})",
         ServiceAction::Shutdown, FallbackAction::Shutdown, HoldBy::Users},
        {R"({"action": "hibernate", "fallback_action": "none", "hold_by": "administrators"})",
         ServiceAction::Hibernate, FallbackAction::None, HoldBy::Administrators},
        {R"({"action": "sleep", "hold_by": "users"})", ServiceAction::Sleep,
         FallbackAction::Shutdown, HoldBy::Users},
        {R"({"action": "command", "command": "a", "fallback_action": "none"})",
         ServiceAction::Command, FallbackAction::None, HoldBy::Users},
    };
    for (const auto& c : cases) {
        const ConfigReading reading = ParseServiceConfig(c.text);
        // Stops at a text with a fault, since the fields compared below would then hold defaults
        // and could match by chance.
        ASSERT_TRUE(reading.Clean()) << c.text;
        EXPECT_EQ(reading.config.action, c.action) << c.text;
        EXPECT_EQ(reading.config.fallbackAction, c.fallback) << c.text;
        EXPECT_EQ(reading.config.holdBy, c.holdBy) << c.text;
    }
    // The way back from a value to its word. The functions return character pointers, so STREQ is
    // needed to compare the text; EXPECT_EQ would compare addresses.
    EXPECT_STREQ(ActionName(ServiceAction::Shutdown), "shutdown");
    EXPECT_STREQ(ActionName(ServiceAction::Hibernate), "hibernate");
    EXPECT_STREQ(ActionName(ServiceAction::Command), "command");
    EXPECT_STREQ(ActionName(ServiceAction::Sleep), "sleep");
    EXPECT_STREQ(FallbackName(FallbackAction::Shutdown), "shutdown");
    EXPECT_STREQ(FallbackName(FallbackAction::None), "none");
    EXPECT_STREQ(HoldByName(HoldBy::Users), "users");
    EXPECT_STREQ(HoldByName(HoldBy::Administrators), "administrators");
}

// The rules between keys judge the values read: a faulty key keeps its default
// there, and of the two postponement faults only the first is told.
TEST(ServiceConfig, RulesBetweenKeysJudgeTheValuesRead) {
    // The rows follow a faulty key through the rules. postpone_minutes 241 is out of range and
    // counts as 0, so warn_seconds 0 next to it is no second fault. warn_seconds "0" is no integer
    // and counts as 60, so a postponement of 5 minutes still has its warning. The value 5 for
    // command gets one fault about its type and none that says the command line is missing.
    const struct {
        const char* text;
        std::vector<std::string> faults;
    } cases[] = {
        {R"({"postpone_minutes": 5, "warn_seconds": 0, "max_hold_seconds": 0})",
         {"line 1, column 2: postpone_minutes is offered in the warning, but warn_seconds is 0 "
          "(no warning)"}},
        {R"({"postpone_minutes": 0, "warn_seconds": 0, "max_hold_seconds": 0})", {}},
        {R"({"warn_seconds": 0, "max_hold_seconds": 0})", {}},
        {R"({"postpone_minutes": 241, "warn_seconds": 0})",
         {"line 1, column 22: postpone_minutes must be an integer from 0 to 240, but is 241"}},
        {R"({"postpone_minutes": 5, "warn_seconds": "0"})",
         {"line 1, column 41: warn_seconds must be an integer from 0 to 3600, but is \"0\""}},
        {R"({"action": "sleep", "command": "a"})",
         {"line 1, column 21: command is only for the action \"command\", but the action is "
          "\"sleep\""}},
        {R"({"action": "command", "command": 5})",
         {"line 1, column 34: command must be a command line (a string), but is 5"}},
        {R"({"action": 1})",
         {"line 1, column 12: action must be \"shutdown\", \"hibernate\", \"sleep\" or "
          "\"command\", but is 1"}},
    };
    for (const auto& c : cases) EXPECT_EQ(FaultLines(c.text), c.faults) << c.text;
}

// A postponement beyond max_hold_seconds is no fault, but a warning: the
// warning then offers the budget only.
TEST(ServiceConfig, APostponementBeyondTheBudgetIsWarnedOf) {
    // What is offered is the smaller of the postponement in seconds and max_hold_seconds. 10
    // minutes against 600 is exactly equal and gives no warning; 240 minutes are 14400 s, cut to
    // 600; 1 minute is 60 s, cut to 59.
    const struct {
        const char* text;
        int32_t postponeSeconds;
        std::vector<std::string> warnings;
    } cases[] = {
        {R"({"postpone_minutes": 10, "max_hold_seconds": 600})", 600, {}},
        {R"({"postpone_minutes": 10, "max_hold_seconds": 601})", 600, {}},
        {R"({"postpone_minutes": 240, "max_hold_seconds": 600})",
         600,
         {"warning: postpone_minutes 240 (14400 s) is more than max_hold_seconds 600, the most "
          "that holds keep the action waiting: the warning offers to postpone by 10 minutes only"}},
        {R"({"postpone_minutes": 1, "max_hold_seconds": 59})",
         59,
         {"warning: postpone_minutes 1 (60 s) is more than max_hold_seconds 59, the most that "
          "holds keep the action waiting: the warning offers to postpone by 59 seconds only"}},
        {R"({"postpone_minutes": 0, "max_hold_seconds": 10})", 0, {}},
    };
    for (const auto& [text, postponeSeconds, warnings] : cases) {
        const ConfigReading reading = ParseServiceConfig(text);
        // A warning leaves the reading clean, and ConfigWarnings works from the finished
        // configuration, not from the text. Code that looks at the faults alone will not see it.
        EXPECT_TRUE(reading.Clean()) << text;
        EXPECT_EQ(PostponeSeconds(reading.config), postponeSeconds) << text;
        EXPECT_EQ(ConfigWarnings(reading.config), warnings) << text;
    }
    // Whole minutes are written as minutes, with a singular for one, and 14400 / 60 = 240 stays in
    // minutes and does not become hours. 90 is not a multiple of 60 and is shown in seconds, since
    // rounding would promise a wrong time.
    EXPECT_EQ(PostponeText(60), "1 minute");
    EXPECT_EQ(PostponeText(14400), "240 minutes");
    EXPECT_EQ(PostponeText(90), "90 seconds");
}

// All four combinations. The second argument decides only under HoldBy::Administrators; with
// HoldBy::Users the answer is yes for either value.
TEST(ServiceConfig, WhoMayHold) {
    EXPECT_TRUE(MayHold(HoldBy::Users, false));
    EXPECT_TRUE(MayHold(HoldBy::Users, true));
    EXPECT_FALSE(MayHold(HoldBy::Administrators, false));
    EXPECT_TRUE(MayHold(HoldBy::Administrators, true));
}

TEST(ServiceConfig, AFaultyKeyKeepsItsDefault) {
    const ConfigReading reading = ParseServiceConfig(
        R"({"off_delay_seconds": 1.5, "inputs": [0, 0], "before_action": [{"command": ""}],)"
        R"( "grace_seconds": 10})");
    // Three keys are wrong in three ways: a fraction, a repeated entry and a blank command. One
    // fault does not stop the others from being found, nor the last key from being read.
    EXPECT_EQ(reading.faults.size(), 3u);
    EXPECT_EQ(reading.config.offDelaySeconds, 300);
    // A list with one bad entry is dropped as a whole: [0, 0] does not become [0]. The key then
    // reads as if it were absent, which stands for any input, so a caller must look at the faults
    // before it uses the values.
    EXPECT_FALSE(reading.config.inputs);
    EXPECT_TRUE(reading.config.beforeAction.empty());
    // A correct key behind the faulty ones is still read, so the configuration returned with
    // faults is a mix of values from the text and defaults.
    EXPECT_EQ(reading.config.graceSeconds, 10);
}

// One configuration with a fault after a character of two UTF-8 bytes, written
// once for every encoding: its column counts bytes in UTF-8, characters in UTF-16.
#define CONFIG_WITH_A_FAULT \
    "{\n  \"dry_run\": true,\n  \"log_file\": \"\u00e9.log\", \"grace_seconds\": 601\n}"

TEST(ServiceConfig, EachEncodingIsReadOrNamed) {
    using test::ByteOrder;
    using test::Utf16;
    using test::Utf32;
    // A prefixed literal joined with one that has no prefix takes the prefix for the whole. The
    // empty literals thus turn the one macro into three encodings, and the escape for the accented
    // letter is encoded anew in each of them.
    const std::string utf8 = u8"" CONFIG_WITH_A_FAULT;
    const std::u16string utf16 = u"" CONFIG_WITH_A_FAULT;
    const std::u32string utf32 = U"" CONFIG_WITH_A_FAULT;
    const std::string inUtf8 =
        "line 3, column 42: grace_seconds must be an integer from 0 to 600, but is 601";
    const std::string inUtf16 =
        "line 3, column 41: grace_seconds must be an integer from 0 to 600, but is 601";
    const std::string mustBe = "; it must be UTF-8 (with or without a BOM) or UTF-16 with a BOM";
    // Wrong encodings are to be recognized and named, not reported as broken JSON. The UTF-32 LE
    // row with a BOM guards the order of the checks: its mark FF FE 00 00 begins with the FF FE of
    // UTF-16 LE, so the longer one has to be tried first.
    const struct {
        const char* what;
        std::string bytes;
        std::string fault;
        // The value of dry_run tells how far the parser got, since a range fault later in the same
        // text leaves it true while a text that cannot be decoded or parsed gives the defaults. In
        // the row with broken UTF-8 dry_run is read before the bad byte and is still expected to
        // be false.
        bool read;  // read to the end: dry_run is true
    } cases[] = {
        {"UTF-8", utf8, inUtf8, true},
        {"UTF-8 with a BOM", "\xEF\xBB\xBF" + utf8, inUtf8, true},
        {"UTF-16 LE with a BOM", Utf16(utf16, ByteOrder::Little), inUtf16, true},
        {"UTF-16 BE with a BOM", Utf16(utf16, ByteOrder::Big), inUtf16, true},
        {"UTF-16 LE without a BOM", Utf16(utf16, ByteOrder::Little, false),
         "line 1, column 1: the configuration looks like UTF-16 LE without a BOM (a NUL byte "
         "after each of its first characters)" +
             mustBe,
         false},
        {"UTF-16 BE without a BOM", Utf16(utf16, ByteOrder::Big, false),
         "line 1, column 1: the configuration looks like UTF-16 BE without a BOM (a NUL byte "
         "before each of its first characters)" +
             mustBe,
         false},
        {"UTF-32 LE with a BOM", Utf32(utf32, ByteOrder::Little),
         "line 1, column 1: the configuration is UTF-32 LE with a BOM" + mustBe, false},
        {"UTF-32 LE without a BOM", Utf32(utf32, ByteOrder::Little, false),
         "line 1, column 1: the configuration looks like UTF-32 LE without a BOM (three NUL "
         "bytes after each of its first characters)" +
             mustBe,
         false},
        {"UTF-32 BE with a BOM", Utf32(utf32, ByteOrder::Big),
         "line 1, column 1: the configuration is UTF-32 BE with a BOM" + mustBe, false},
        {"broken UTF-8 at its place", "{\n  \"dry_run\": true,\n  \"log_file\": \"\xC3.log\"}",
         "line 3, column 17: a byte here is not UTF-8; the configuration must be UTF-8 (with or "
         "without a BOM) or UTF-16 with a BOM",
         false},
        {"an unpaired surrogate at its place",
         Utf16(u"{\n  \"log_file\": \"\xD800.log\"}", ByteOrder::Little),
         "line 2, column 16: the configuration is UTF-16 LE with a BOM, but the high surrogate "
         "0xD800 is not followed by a low one (0xDC00..0xDFFF): it is no character",
         false},
        {"half a character at the end", Utf16(u"{}", ByteOrder::Big) + "\n",
         "line 1, column 3: the configuration is UTF-16 BE with a BOM, but the text ends in a "
         "single byte, half a UTF-16 character",
         false},
    };
    for (const auto& c : cases) {
        const ConfigReading reading = ParseServiceConfig(c.bytes);
        // One fault for each row, also for an encoding that is refused: its bytes must not be
        // parsed after that, which would add faults about NUL characters and the like.
        ASSERT_EQ(reading.faults.size(), 1u) << c.what;
        EXPECT_EQ(DescribeFault(reading.faults[0]), c.fault) << c.what;
        EXPECT_EQ(reading.config.dryRun, c.read) << c.what;
    }
}
#undef CONFIG_WITH_A_FAULT

// Every place named in a UTF-16 file counts characters: a syntax error, a value,
// a name, and the earlier place a rule points to.
TEST(ServiceConfig, PlacesInAUtf16FileCountCharacters) {
    using test::ByteOrder;
    using test::Utf16;
    const struct {
        std::u16string text;
        std::vector<std::string> faults;
    } cases[] = {
        {u"{\"\u00e9\u00e9\": 1,\n \"\U0001F600\": }",
         {"line 2, column 7: a value is missing here, before \"}\""}},
        {u"{\"\u00e9\u00e9\": [1,\n \"\U0001F600\", {\"\u00e9\": 2}",
         {"line 2, column 15: the array opened at line 1, column 8 is not closed: the text ends "
          "before its \"]\""}},
        {u"{\"inputs\": [\"\u20ac\", 0, 0],\n \"\u00e9\": 1, \"\u00e9\": 2}",
         {"line 1, column 13: inputs[0] must be an integer from 0 to 2147483647, but is "
          "\"\xE2\x82\xAC\"",
          "line 1, column 21: inputs[2] repeats input 0, already listed at line 1, column 18",
          "line 2, column 2: unknown key \"\xC3\xA9\" (the keys are off_delay_seconds, inputs, "
          "poll_interval_ms, action, command, grace_seconds, before_action, log_file, dry_run, "
          "fallback_action, warn_seconds, postpone_minutes, max_hold_seconds, hold_by, "
          "start_grace_seconds, on_confirm_ms)",
          "line 2, column 10: key \"\xC3\xA9\" appears twice in one object; the first one is at "
          "line 2, column 2"}},
    };
    for (const auto& c : cases) {
        // The messages themselves stay UTF-8 whatever the file's encoding: the euro sign read from
        // UTF-16 is quoted as the bytes E2 82 AC.
        EXPECT_EQ(FaultLines(Utf16(c.text, ByteOrder::Little)), c.faults);
    }
}

// The limit counts the file's bytes, not those of the text converted.
TEST(ServiceConfig, TheLimitCountsTheBytesOfAUtf16File) {
    using test::ByteOrder;
    using test::Utf16;
    std::u16string text = u"{\"dry_run\": true}";
    // Half the limit minus one is 524287 units, or 1048574 bytes, and the BOM adds two to make
    // 1048576. Converted to UTF-8 the same text takes 524287 bytes, about half the limit.
    text.resize(kConfigSizeLimit / 2 - 1, u' ');  // with the BOM: the limit exactly
    const ConfigReading atLimit = ParseServiceConfig(Utf16(text, ByteOrder::Little));
    EXPECT_TRUE(atLimit.Clean());
    EXPECT_TRUE(atLimit.config.dryRun);
    // One more space adds two bytes to the file. A limit applied after the conversion would see
    // 524288 bytes and accept it, so this reading fails only if the bytes of the file are counted.
    const ConfigReading beyond = ParseServiceConfig(Utf16(text + u" ", ByteOrder::Little));
    ASSERT_EQ(beyond.faults.size(), 1u);
    // Lines count from 1, so 0 marks a fault without a place; DescribeFault writes the fault about
    // the size without a line and a column in front.
    EXPECT_EQ(beyond.faults[0].line, 0);
}

}  // namespace
}  // namespace qvignition::service
