/*
 * Drives a service engine through scripted steps on a made-up clock and turns what it asks for
 * into short texts that a test can compare. Replay builds one EngineRun and hands it the steps in
 * turn; Do splits a step's input into verb, connection and words, finds the verb's handler, and
 * the handler calls the engine. The engine steps that come back are described one by one, in
 * order. The state text the engine asks to keep is stored in the run, and a restart builds the
 * next engine from it. Because run, state and known peers carry over between steps, the order of
 * the steps matters.
 */
#include "tests/native/engine_timeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

namespace qvignition::service::timeline {

namespace {

using json = nlohmann::ordered_json;
using std::chrono::milliseconds;

// Moments in the descriptions are counted from here, so expected texts can say "10" instead of a
// full date. The dereference relies on ParseUtc accepting this very text, and it runs during
// static initialization, before any test.
const TimePoint kStart = *ParseUtc("2024-05-01T12:00:00Z");

TimePoint At(double secondsFromStart) {
    // Rounds to the nearest millisecond instead of cutting off: 1.005 * 1000 comes out just below
    // 1005 in floating point, and truncation would give 1004 ms.
    return kStart + milliseconds(std::llround(secondsFromStart * 1000));
}

// A moment as seconds from kStart: "300", "-0.5".
std::string Seconds(TimePoint moment) {
    std::ostringstream text;
    // Dividing by 1000.0 keeps the fraction, and the stream's default format drops trailing zeros:
    // 300000 ms prints as "300", -500 ms as "-0.5". That format holds six significant digits, so
    // 1234567 ms prints as "1234.57".
    text << std::chrono::duration_cast<milliseconds>(moment - kStart).count() / 1000.0;
    return text.str();
}

// A moment of an event line or the state file, as seconds from kStart; null as "-".
std::string Moment(const json& value) {
    if (value.is_null()) return "-";
    const std::optional<TimePoint> moment = ParseUtc(value.get<std::string>());
    // A text that does not parse is recorded as a failure but does not end the test; the raw text
    // is returned below, so the description still shows what was there.
    EXPECT_TRUE(moment) << value;
    return moment ? Seconds(*moment) : value.get<std::string>();
}

// --- What the engine asks for, in words ---

std::string Describe(const LogLine& line) {
    // "info 106 vehicle off: ...": the level and the event ID of the line's kind.
    const char* level[] = {"log ", "info ", "warn ", "error "};
    // Indexed by the numeric value of the level, so the order of the array must follow the
    // enumerators of LevelOf's result, starting at 0. The trailing spaces separate the level from
    // what follows.
    std::string described = level[static_cast<int>(LevelOf(line.kind))];
    // A line of kind None carries no event ID: it reads "log TEXT", where others read like "info
    // 106 TEXT".
    if (line.kind != LogKind::None) described += std::to_string(EventIdOf(line.kind)) + " ";
    return described + line.text;
}

std::string Describe(const CommandResult& result) {
    // Just the outcome and the exit code reach the text; a result's error and timeout do not, so a
    // timeline cannot tell two refusals apart here. NotStarted leaves the switch for the return
    // below it.
    switch (result.outcome) {
        case CommandResult::Outcome::Exited:
            return "exit " + std::to_string(result.exitCode);
        case CommandResult::Outcome::TimedOut:
            return "timed out";
        case CommandResult::Outcome::NotStarted:
            break;
    }
    return "not started";
}

// "01x off armed [counting down] shutdown_at=10 budget_until=70 warned_at=5
// warned_sessions=2 holds=1,2 last_run=stopped", " cannot_watch" when it says
// so (as the vehicle unknown says why), and unknown_because=WHY last when the
// vehicle is unknown.
std::string DescribeHello(const std::string& line) {
    // Fields are read with at(), which throws when a key is missing, so a hello that lacks a field
    // fails the test even where a null would be left out of the text.
    const json hello = json::parse(line);
    EXPECT_EQ(hello.at("event"), "hello") << line;
    // Must be the same version text that StartAgain gives the engine.
    EXPECT_EQ(hello.at("version"), "1.0.0") << line;
    std::string inputs;
    for (const json& input : hello.at("inputs")) {
        // Anything other than "on" or "off" becomes 'x', so inputs of off, on and unreadable give
        // "01x".
        inputs += input == "on" ? '1' : input == "off" ? '0' : 'x';
    }
    // With no inputs a "-" takes their place, so the vehicle is still the second word.
    std::string described = (inputs.empty() ? "-" : inputs) + " " +
                            hello.at("vehicle").get<std::string>() +
                            (hello.at("armed").get<bool>() ? " armed" : " disarmed") + " [" +
                            hello.at("phase").get<std::string>() + "]";
    // The order of this list is the order in the text, and expected texts depend on it.
    for (const char* moment : {"shutdown_at", "budget_until", "warned_at"}) {
        if (!hello.at(moment).is_null())
            described += std::string(" ") + moment + "=" + Moment(hello.at(moment));
    }
    if (!hello.at("warned_sessions").is_null()) {
        // A count of warned sessions makes sense just beside the time of the warning, so the one
        // without the other is a failure.
        EXPECT_FALSE(hello.at("warned_at").is_null()) << line;
        described += " warned_sessions=" + hello.at("warned_sessions").dump();
    }
    std::string holds;
    for (const json& hold : hello.at("holds")) {
        holds += (holds.empty() ? "" : ",") + std::to_string(hold.at("id").get<uint64_t>());
    }
    if (!holds.empty()) described += " holds=" + holds;
    // The count of every hold, beside those listed: all of them for an administrator.
    if (hello.at("hold_count") != hello.at("holds").size()) {
        // Shown when the two differ: two holds listed with a count of 3 give " holds=1,2
        // hold_count=3", while two listed with a count of 2 give " holds=1,2".
        described += " hold_count=" + hello.at("hold_count").dump();
    }
    if (!hello.at("last_run").is_null()) {
        described += " last_run=" + hello.at("last_run").at("ending").get<std::string>();
    }
    if (!hello.at("cannot_watch").is_null()) {
        // The reason must be the same in both fields; that is why a bare flag is enough here and
        // the reason itself is written once, by unknown_because below.
        EXPECT_EQ(hello.at("cannot_watch"), hello.at("unknown_because")) << line;
        described += " cannot_watch";
    }
    if (!hello.at("unknown_because").is_null()) {
        described += " unknown_because=" + hello.at("unknown_because").get<std::string>();
    }
    return described;
}

// "countdown seconds_left=10 shutdown_at=10": the event and its fields in
// order, moments in seconds; its time, always `now`, is checked and left out,
// and so is the count of holds, checked to be the hello's.
std::string DescribeEvent(const std::string& line, TimePoint now, const std::string& hello) {
    const json event = json::parse(line);
    std::string described = event.at("event").get<std::string>();
    // The JSON type used here keeps keys in the order they were written, so the description also
    // pins the field order of the event line.
    for (const auto& [key, value] : event.items()) {
        if (key == "event") continue;
        if (key == "time") {
            EXPECT_EQ(Moment(value), Seconds(now)) << line;
            continue;
        }
        if (key == "hold_count") {
            // The event and its hello must agree on the number of holds. Once that is checked the
            // count can be left out, and expected events need not repeat it.
            EXPECT_EQ(value, json::parse(hello).at("hold_count")) << line << hello;
            continue;
        }
        std::string text;
        if (value.is_string()) {
            const std::string string = value.get<std::string>();
            // Whether a string is a moment is decided by its content and not by its key:
            // "2024-05-01T12:00:10Z" under shutdown_at gives "shutdown_at=10", while a string
            // ParseUtc rejects is shown as it stands.
            text = ParseUtc(string) ? Moment(value) : string;
        } else {
            // Numbers, booleans and null are written as JSON, so an unset field reads "key=null"
            // here, unlike in the hello, where it is left out.
            text = value.dump();
        }
        described += " " + key + "=" + text;
    }
    return described;
}

}  // namespace

// Stands outside the unnamed namespace because the header declares it for other tests. Both lines
// must end in a newline; the hello is required, and a missing event is written as "-".
std::string DescribePipe(const std::string& hello, const std::optional<std::string>& event,
                         TimePoint now) {
    EXPECT_TRUE(!hello.empty() && hello.back() == '\n');
    EXPECT_TRUE(!event || (!event->empty() && event->back() == '\n'));
    return (event ? DescribeEvent(*event, now, hello) : std::string("-")) + " | " +
           DescribeHello(hello);
}

namespace {

// As administrators read it.
std::string Describe(const PipeLine& pipe, TimePoint now) {
    return "pipe " + DescribePipe(pipe.hello, pipe.event, now);
}

// "keep off 0 last command at 10 [exit 0, not started] result exit 3 failed: ...
// stopped stop budget 40 waiting shutdown since 10 grace 40 warned 5 alive 12
// previous run stopped, alive at 4".
std::string DescribeState(const std::string& text) {
    // Reads the text with the same parser StartAgain uses, so the description shows what a
    // restarted engine would be given, and a state that cannot be read back is a failure at the
    // step that kept it.
    const StateReading reading = ParseServiceState(text);
    EXPECT_EQ(reading.fault, "") << text;
    const ServiceState& state = reading.state;
    std::string described =
        "keep off " + (state.offSince ? Seconds(*state.offSince) : std::string("-")) + " last ";
    if (!state.lastAction) {
        described += "-";
    } else {
        const LastAction& action = *state.lastAction;
        described += std::string(ActionName(action.action)) + (action.dryRun ? " dry run" : "") +
                     " at " + Seconds(action.time);
        // The results of the before-action commands in the order they are stored, as in "[exit 0,
        // not started]"; the brackets are left out when there are none.
        if (!action.beforeAction.empty()) {
            described += " [";
            for (size_t i = 0; i < action.beforeAction.size(); ++i) {
                described += (i ? ", " : "") + Describe(action.beforeAction[i]);
            }
            described += "]";
        }
        if (action.commandResult) described += " result " + Describe(*action.commandResult);
        if (!action.failure.empty()) described += " failed: " + action.failure;
        // The fallback is mentioned once it is set, and " failed" follows when it left an error
        // text.
        if (action.fallback) {
            described += " fallback" + std::string(action.fallbackFailure.empty() ? "" : " failed");
        }
        if (action.abortedAt) described += " aborted at " + Seconds(*action.abortedAt);
    }
    if (state.stopped) described += std::string(" stopped ") + StopWhyName(state.stopped->why);
    if (state.budgetUntil) described += " budget " + Seconds(*state.budgetUntil);
    if (state.waitingForHolds) described += " waiting";
    if (state.shutdown) {
        // A shutdown without an end of its grace still shows "grace -", so the two parts come
        // together.
        described += " shutdown since " + Seconds(state.shutdown->since) + " grace " +
                     (state.shutdown->graceEnd ? Seconds(*state.shutdown->graceEnd) : "-");
    }
    if (state.warnedAt) described += " warned " + Seconds(*state.warnedAt);
    // Written even when unset, as "-", so it is always present after the optional parts.
    described += " alive " + (state.aliveAt ? Seconds(*state.aliveAt) : std::string("-"));
    // The state reader leaves last_run unread (it is for others): read it here.
    const json document = json::parse(text);
    const json& lastRun = document.at("last_run");
    if (!lastRun.is_null()) {
        described += " previous run " + lastRun.at("ending").get<std::string>() + ", alive at " +
                     Moment(lastRun.at("alive_at"));
    }
    return described;
}

std::string Describe(const EngineStep& step, TimePoint now) {
    // Tries the step's alternatives one after the other. The last, CallAction, is taken with
    // std::get, which throws for any alternative not handled above, so a new kind of step needs a
    // branch of its own here.
    if (const auto* line = std::get_if<LogLine>(&step)) return Describe(*line);
    if (const auto* pipe = std::get_if<PipeLine>(&step)) return Describe(*pipe, now);
    if (const auto* state = std::get_if<KeepState>(&step)) return DescribeState(state->text);
    if (const auto* warn = std::get_if<WarnSessions>(&step)) {
        return "warn sessions of " + std::string(ActionName(warn->action)) + " at " +
               Seconds(warn->actionAt) + " for " + std::to_string(warn->timeoutSeconds) +
               " s, postpone " + std::to_string(warn->postponeSeconds) + " s" +
               (warn->postponeCapped ? " capped" : "") +
               (warn->postponeByAdministrators ? " by administrators" : "");
    }
    if (const auto* line = std::get_if<ControlLine>(&step)) {
        EXPECT_TRUE(!line->line.empty() && line->line.back() == '\n') << line->line;
        // Drops the newline that was just checked, so expected texts need not contain it.
        return "line " + std::to_string(line->connection) + " " +
               line->line.substr(0, line->line.size() - 1);
    }
    if (std::holds_alternative<AbortShutdown>(step)) return "abort";
    if (const auto* close = std::get_if<CloseConnection>(&step)) {
        std::string described = "close " + std::to_string(close->connection);
        // An empty line means the connection is closed without a last word, and the text is then
        // just "close C".
        if (!close->line.empty()) {
            EXPECT_EQ(close->line.back(), '\n') << close->line;
            described += ": " + close->line.substr(0, close->line.size() - 1);
        }
        return described;
    }
    if (const auto* guard = std::get_if<GuardCommandFiles>(&step)) {
        return guard->guard ? "guard commands" : "release commands";
    }
    if (const auto* command = std::get_if<RunBeforeAction>(&step)) {
        // The log line that announces the command is part of this step and is described inside it,
        // after the colon, instead of as a text of its own.
        return "run " + command->role + " " + command->commandLine + " for " +
               std::to_string(command->timeout.count()) + " s: " + Describe(command->starting);
    }
    const auto& call = std::get<CallAction>(step);
    return std::string("call ") + ActionName(call.action) + (call.dryRun ? " dry run" : "") +
           " after " + std::to_string(call.offForSeconds);
}

// --- What happens at a step ---

// "hold@2 600 uploading": the verb "hold", connection 2, the words "600 uploading".
struct Input {
    std::string verb;
    uint64_t connection = 0;
    std::string words;
};

Input Parse(const std::string& input) {
    Input parsed;
    const size_t space = input.find(' ');
    // With no space, find gives npos and substr takes the whole input, so "resume" is all head and
    // the words are empty.
    const std::string head = input.substr(0, space);
    parsed.words = space == std::string::npos ? "" : input.substr(space + 1);
    // Just the head is searched, so an "@" in a hold's reason is not taken for a connection.
    // Without one the connection stays 0.
    const size_t at = head.find('@');
    parsed.verb = head.substr(0, at);
    if (at != std::string::npos) parsed.connection = std::stoull(head.substr(at + 1));
    return parsed;
}

// What a step asked for: texts of its own (a reply, a wait) before the steps.
struct Asked {
    std::vector<std::string> texts;
    EngineSteps steps;
};

using Handler = std::function<Asked(EngineRun&, TimePoint, const Input&)>;

// "01x": input 0 off, input 1 on, input 2 fails to read.
std::vector<int32_t> Readings(const std::string& text) {
    std::vector<int32_t> readings;
    // Any character other than '1' and '0' becomes -1, a failed read; "01x" gives {0, 1, -1}. An
    // empty text gives no readings at all.
    for (const char state : text) readings.push_back(state == '1' ? 1 : state == '0' ? 0 : -1);
    return readings;
}

// "exit 2", "timed out", "refused".
std::optional<CommandResult> Ended(const std::string& how) {
    CommandResult result;
    result.command = "x";
    // True when the text begins with "exit ". This branch sets the code and leaves the outcome at
    // its default; "exit 2" gives exit code 2, and a code that is not a number makes stoul throw.
    if (how.rfind("exit ", 0) == 0) {
        result.exitCode = static_cast<uint32_t>(std::stoul(how.substr(5)));
    } else if (how == "timed out") {
        result.outcome = CommandResult::Outcome::TimedOut;
        result.timeoutSeconds = 30;
    } else if (how == "refused") {
        result.outcome = CommandResult::Outcome::NotStarted;
        result.error = "refused";
    } else {
        // Tells the caller that the words are not understood, so it can report the step through
        // Unknown.
        return std::nullopt;
    }
    return result;
}

ControlPeer Peer(uint64_t connection) {
    ControlPeer peer;
    peer.connection = connection;
    peer.user = "PC\\user" + std::to_string(connection);
    peer.processId = 100;
    peer.image = "C:\\app.exe";
    return peer;
}

Asked Control(EngineRun& run, TimePoint now, const Input& input, const ControlRequest& request) {
    // Requests carry the peer that PeerOf knows, so a "connect" step for this connection must come
    // earlier if its user or administrator rights matter.
    ControlOutcome outcome = run.engine().Control(now, run.PeerOf(input.connection), request);
    EXPECT_TRUE(!outcome.reply.empty() && outcome.reply.back() == '\n');
    outcome.reply.pop_back();
    // The reply becomes the first text, ahead of the steps, without its newline. Expected lists
    // rely on that place.
    return {{"reply " + outcome.reply}, std::move(outcome.steps)};
}

Asked Unknown(const Input& input) {
    // Marks the test as failed and goes on with nothing asked for, so a misspelled step in a
    // timeline cannot pass unnoticed.
    ADD_FAILURE() << "unknown step " << input.verb << " " << input.words;
    return {};
}

const std::map<std::string, Handler>& Handlers() {
    using Kind = SessionAnswer::Kind;
    // Function-local statics are built on the first call and reused; being static, kAnswers can be
    // used by the "answer" lambda without a capture.
    static const std::map<std::string, Kind> kAnswers = {{"yes", Kind::Yes},
                                                         {"no", Kind::No},
                                                         {"timeout", Kind::NotAnswered},
                                                         {"unreachable", Kind::NotReachable},
                                                         {"shown", Kind::Shown}};
    static const std::map<std::string, Handler> kHandlers = {
        {"poll",
         [](EngineRun& run, TimePoint now, const Input& input) -> Asked {
             return {{}, run.engine().Poll(now, Readings(input.words))};
         }},
        {"wait",
         [](EngineRun& run, TimePoint now, const Input&) -> Asked {
             return {{"wait " + std::to_string(run.engine().WaitFrom(now).count())}, {}};
         }},
        {"hello",
         [](EngineRun& run, TimePoint, const Input&) -> Asked {
             return {{"hello " + DescribeHello(run.engine().Hello())}, {}};
         }},
        {"ended",
         [](EngineRun& run, TimePoint now, const Input& input) -> Asked {
             const std::optional<CommandResult> result = Ended(input.words);
             if (!result) return Unknown(input);
             return {{}, run.engine().CommandEnded(now, *result)};
         }},
        {"announce",
         [](EngineRun& run, TimePoint now, const Input&) -> Asked {
             return {{}, run.engine().ActionAnnounced(now, "Call()")};
         }},
        {"done",
         [](EngineRun& run, TimePoint now, const Input& input) -> Asked {
             // With no words the end stays as constructed, with no failure, refusal or command
             // result set by the step.
             ActionEnd end;
             if (input.words == "failed") {
                 end.failure = "access denied";
             } else if (input.words == "refused") {
                 end.refused = "refused: the file";
             } else if (input.words.rfind("exit ", 0) == 0) {
                 // Just the "exit " form gets here, so Ended returns a result; "done timed out"
                 // falls through to Unknown.
                 end.command = Ended(input.words);
             } else if (!input.words.empty()) {
                 return Unknown(input);
             }
             return {{}, run.engine().ActionEnded(now, end)};
         }},
        {"resume",
         [](EngineRun& run, TimePoint now, const Input&) -> Asked {
             return {{}, run.engine().Resume(now)};
         }},
        {"stop",
         [](EngineRun& run, TimePoint now, const Input& input) -> Asked {
             if (!input.words.empty() && input.words != "shutdown") return Unknown(input);
             EngineSteps steps =
                 run.engine().Stop(now, input.words.empty() ? StopWhy::Stop : StopWhy::Shutdown);
             // Checked right after each stop, whichever reason was given, so timelines need no
             // step of their own for it.
             EXPECT_TRUE(run.engine().stopped());
             return {{}, std::move(steps)};
         }},
        {"restart",
         [](EngineRun& run, TimePoint, const Input&) -> Asked {
             // No boot time is passed, so the new engine sees the same boot as the one before.
             // Start must be called after StartAgain, since that call replaces the engine.
             run.StartAgain(std::nullopt);
             return {{}, run.engine().Start()};
         }},
        {"reboot",
         [](EngineRun& run, TimePoint now, const Input&) -> Asked {
             // The step's own time becomes the boot time and stays so for later restarts.
             run.StartAgain(now);
             return {{}, run.engine().Start()};
         }},
        {"hold",
         [](EngineRun& run, TimePoint now, const Input& input) -> Asked {
             // The first space divides seconds from reason, so the reason may contain spaces: "600
             // uploading the log" asks for 600 s with the reason "uploading the log".
             const size_t space = input.words.find(' ');
             return Control(run, now, input,
                            HoldAsked{input.words.substr(space + 1),
                                      std::stoll(input.words.substr(0, space))});
         }},
        {"release",
         [](EngineRun& run, TimePoint now, const Input& input) -> Asked {
             return Control(run, now, input, ReleaseAsked{std::stoull(input.words)});
         }},
        {"bad",
         [](EngineRun& run, TimePoint now, const Input& input) -> Asked {
             return Control(run, now, input, RequestRefused{"not JSON"});
         }},
        {"close",
         [](EngineRun& run, TimePoint now, const Input& input) -> Asked {
             // The engine is told of the end, but the run keeps the peer, so a later request on
             // the same number is still made as that user.
             return {{}, run.engine().Disconnected(now, input.connection)};
         }},
        {"gone",
         [](EngineRun& run, TimePoint now, const Input& input) -> Asked {
             return {{}, run.engine().ProcessEnded(now, input.connection)};
         }},
        {"connect",
         [](EngineRun& run, TimePoint now, const Input& input) -> Asked {
             ControlPeer peer = Peer(input.connection);
             const size_t space = input.words.find(' ');
             peer.user = input.words.substr(0, space);
             // A second word is what makes the peer an administrator, and the check below accepts
             // only "admin" for it. The user name therefore cannot contain a space.
             peer.administrator = space != std::string::npos;
             if (peer.administrator && input.words.substr(space + 1) != "admin") {
                 return Unknown(input);
             }
             // Stored before the engine hears of the connection, so that later requests on it come
             // from this user and not from the default one.
             run.SetPeer(peer);
             return {{}, run.engine().Connected(now, peer)};
         }},
        {"answer",
         [](EngineRun& run, TimePoint now, const Input& input) -> Asked {
             SessionAnswer answer;
             const std::string listed = "listed ";
             if (input.words.rfind(listed, 0) == 0) {
                 answer.sessions =
                     static_cast<uint32_t>(std::stoul(input.words.substr(listed.size())));
                 // This form reports how many sessions the warning went to and returns before any
                 // session, user or kind is filled in.
                 return {{}, run.engine().SessionAnswered(now, answer)};
             }
             const std::string admin = " admin";
             const bool administrator =
                 input.words.size() > admin.size() &&
                 input.words.compare(input.words.size() - admin.size(), admin.size(), admin) == 0;
             const auto kind = kAnswers.find(
                 administrator ? input.words.substr(0, input.words.size() - admin.size())
                               : input.words);
             if (kind == kAnswers.end()) return Unknown(input);
             answer.session = 1;
             answer.user = "PC\\driver";
             answer.administrator = administrator;
             answer.kind = kind->second;
             if (answer.kind == Kind::NotReachable) answer.error = "the session is gone";
             return {{}, run.engine().SessionAnswered(now, answer)};
         }},
        {"aborted",
         [](EngineRun& run, TimePoint now, const Input& input) -> Asked {
             if (!input.words.empty() && input.words != "failed") return Unknown(input);
             // An empty text tells the engine that the abort succeeded; anything else is the
             // reason it failed.
             return {{}, run.engine().AbortEnded(now, input.words.empty() ? "" : "access denied")};
         }},
        {"unready",
         [](EngineRun& run, TimePoint, const Input& input) -> Asked {
             return {{}, run.engine().LibraryNotReady(input.words)};
         }},
    };
    return kHandlers;
}

}  // namespace

std::vector<Step> Then(std::vector<Step> first, const std::vector<Step>& then) {
    // The times in `then` are used as they are, not shifted, so they must be written as seconds
    // from the start of the whole timeline.
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

Step CountdownStarts(bool guardsCommands) {
    Step step{0, "poll 0", {"log *", "pipe *", "info 106 *", "pipe countdown *"}};
    // Texts are matched by position, so the guard has to go in exactly here, after the countdown
    // line and before the state is kept.
    if (guardsCommands) step.expected.push_back("guard commands");
    step.expected.push_back("keep off 0 last - alive 0");
    return step;
}

Step DueAtOnce(const std::string& call, bool guardsCommands) {
    Step step{0,
              "poll 0",
              {"log *", "pipe *", "info 106 *", "pipe countdown *", "info 109 *", "pipe action *"}};
    if (guardsCommands) step.expected.push_back("guard commands");
    step.expected.push_back("keep off 0 last - alive 0");
    // The state is kept before the action is asked for, which is why it still reads "last -" above
    // and the call comes after it.
    step.expected.push_back(call);
    return step;
}

ServiceConfig Config(int delay, ServiceAction action, std::vector<std::string> beforeAction,
                     bool dryRun) {
    ServiceConfig config;
    config.offDelaySeconds = delay;
    config.action = action;
    // The command is filled in for this one action; for the others it keeps its default.
    if (action == ServiceAction::Command) config.command = "act.cmd";
    for (const std::string& command : beforeAction) config.beforeAction.push_back({command, 30});
    config.dryRun = dryRun;
    config.warnSeconds = 0;
    config.startGraceSeconds = 0;
    config.graceSeconds = 0;
    return config;
}

EngineRun::EngineRun(ServiceConfig config, const std::string& keptAtStart)
    : config_(std::move(config)), bootTime_(At(-3600)), kept_(keptAtStart) {
    // Needs the three members initialized above. The boot is placed an hour before the timeline
    // starts, so the first engine joins one already running. Start is not called here; its steps
    // show up at a "restart" or "reboot".
    StartAgain(std::nullopt);
}

void EngineRun::StartAgain(std::optional<TimePoint> bootTime) {
    if (bootTime) bootTime_ = *bootTime;
    ServiceState kept;
    // Without kept text the engine begins from a default ServiceState, as on a first run.
    if (!kept_.empty()) {
        const StateReading reading = ParseServiceState(kept_);
        EXPECT_EQ(reading.fault, "") << kept_;
        kept = reading.state;
    }
    // Destroys the previous engine and builds the new one in its place, so whatever was not in the
    // kept text is lost, just as in a real restart. Known peers live in the run and survive.
    engine_.emplace(config_, kept, bootTime_, "1.0.0");
}

ControlPeer EngineRun::PeerOf(uint64_t connection) const {
    const auto known = peers_.find(connection);
    return known == peers_.end() ? Peer(connection) : known->second;
}

std::vector<std::string> EngineRun::Do(double t, const std::string& text) {
    const TimePoint now = At(t);
    const Input input = Parse(text);
    const auto handler = Handlers().find(input.verb);
    // Runs the handler before any state of this step is stored, so a "restart" works from what
    // earlier steps kept.
    Asked asked = handler == Handlers().end() ? Unknown(input) : handler->second(*this, now, input);
    std::vector<std::string> described = std::move(asked.texts);
    for (const EngineStep& step : asked.steps) {
        described.push_back(Describe(step, now));
        // If a step keeps the state more than once, the last text wins, as it would in a file that
        // is overwritten.
        if (const auto* state = std::get_if<KeepState>(&step)) kept_ = state->text;
    }
    // Moved after the loop, which still reads the steps. It replaces the previous step's list even
    // when this one is empty.
    steps_ = std::move(asked.steps);
    return described;
}

bool Matches(const std::string& expected, const std::string& described) {
    const size_t first = expected.find('*');
    if (first == std::string::npos) return described == expected;
    // The text before the first "*" begins it, the text after the last ends it,
    // and each text between two "*"s comes in turn between them.
    const size_t last = expected.rfind('*');
    const std::string head = expected.substr(0, first);
    const std::string tail = expected.substr(last + 1);
    // The length is tested first because the subtraction below would wrap otherwise. It also stops
    // head and tail from sharing characters: "a*a" does not match "a".
    if (described.size() < head.size() + tail.size() ||
        described.compare(0, head.size(), head) != 0 ||
        described.compare(described.size() - tail.size(), tail.size(), tail) != 0) {
        return false;
    }
    const size_t end = described.size() - tail.size();
    size_t at = head.size();
    // Takes the pieces between stars from left to right, each at its earliest place, which leaves
    // the most room for the rest. With "a*b*c" and "axbyc", "b" is found at 2, and the tail begins
    // at 4. With a single star, `from` is already past `last` and nothing is left to check.
    for (size_t from = first + 1; from <= last;) {
        const size_t star = expected.find('*', from);
        const std::string piece = expected.substr(from, star - from);
        const size_t found = described.find(piece, at);
        // A piece must end before the tail begins: "a*c*c" does not match "abc", whose single "c"
        // already belongs to the tail.
        if (found == std::string::npos || found + piece.size() > end) return false;
        at = found + piece.size();
        from = star + 1;
    }
    return true;
}

void Replay(const Timeline& timeline) {
    EngineRun run(timeline.config, timeline.keptAtStart);
    for (const Step& step : timeline.steps) {
        const std::vector<std::string> described = run.Do(step.t, step.input);
        std::string all;
        for (const std::string& text : described) all += "\n  " + text;
        const std::string where =
            timeline.name + ", t=" + Seconds(At(step.t)) + " " + step.input + ": asked for" + all;
        // Returns from Replay when the counts differ, both because the loop below indexes
        // `expected` by the position in `described` and because later steps would build on a run
        // that has already strayed.
        ASSERT_EQ(described.size(), step.expected.size()) << where;
        for (size_t i = 0; i < described.size(); ++i) {
            // Does not end the replay, so one run reports each text that differs.
            EXPECT_TRUE(Matches(step.expected[i], described[i]))
                << where << "\nexpected " << step.expected[i];
        }
    }
}

}  // namespace qvignition::service::timeline
