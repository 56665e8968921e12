// The service's engine as a timeline of steps on a made-up clock: what happens
// (a poll, a command that ends, the acting call, a control request, an answer
// to the warning, a restart from the kept state) and what the engine asks for,
// each step described in words and matched exactly.
//
// What happens at a step, by its first word:
//   "poll 01x"                 a poll: input 0 off, input 1 on, input 2 fails to read
//   "wait"                     WaitFrom: "wait MS"
//   "hello"                    the hello as of now: "hello " and the hello's view
//   "ended exit N" / "ended timed out" / "ended refused"   a before-action command's end
//   "announce"                 the acting call announced, as "Call()"
//   "done" / "done failed" / "done exit N" / "done refused"  the acting call ended
//   "resume", "stop", "stop shutdown"
//   "restart" / "reboot"       a new engine on the state last kept, in the same
//                              boot or in a boot that began at the step's time;
//                              what Start says
//   "hold@C SECONDS REASON"    a hold asked on control connection C: "reply ..."
//                              (the reply's JSON) first, then the steps
//   "release@C ID", "bad@C"    a release, a refused line; "close@C" the connection closed
//   "gone@C"                   the process that opened connection C ended, the connection open
//   "connect@C USER" / "connect@C USER admin"   control connection C of USER (an
//                              administrator or not) came; its requests are then
//                              USER's (without it, connection C is PC\userC's)
//   "answer listed N"          the warning goes to N sessions (0: nobody is signed in)
//   "answer yes" / "answer no" / "answer timeout" / "answer unreachable" /
//   "answer shown"             session 1's answer to the warning; "answer yes admin"
//                              the yes of a session whose user is an administrator
//   "aborted" / "aborted failed"     how the abort asked for ended
//   "unready WHY"              the library cannot be read, because WHY
//
// What the engine asks for, one text each:
//   "log TEXT", "info 106 TEXT", "warn 208 TEXT", "error 306 TEXT"   a log line, by
//       level and event ID
//   "pipe EVENT key=value ... | HELLO"   an event line (its time is checked to be
//       the step's and left out; "pipe -" for none) and the hello that goes with it
//   HELLO: "01x off armed shutdown_at=10 warned_at=5 warned_sessions=2 holds=1,2
//       hold_count=3 last_run=stopped" (hold_count only when it is not the holds listed):
//       the inputs, the vehicle, armed or disarmed, then what is set of the rest,
//       "unknown_because=WHY" last
//   "keep off 0 last shutdown at 10 [exit 0] result exit 3 failed: why fallback
//       aborted at 25 stopped stop budget 40 waiting shutdown since 10 grace 40
//       warned 5 alive 30 previous run stopped, alive at 4"
//       the state kept, each part only when set, alive_at always
//   "warn sessions of shutdown at 100 for 30 s, postpone 600 s capped by administrators"
//       (capped: the offer cut to max_hold_seconds; by administrators: asked of theirs only)
//   "line C JSON"              a line unasked for to control connection C
//   "abort", "run ROLE COMMAND for 30 s: LOG", "call shutdown dry run after 10"
//   "close C" / "close C: LINE"   close control connection C, after LINE (without its "\n")
//   "guard commands", "release commands"   the commands' files held from the
//       countdown's beginning, and let go at its end
// Moments are in seconds from the timeline's start.
//
// An expected text matches exactly, except that each "*" in it stands for any
// run of characters: "*" for a step that is not the point of the row, "log *"
// for any line of the service's own log, "pipe countdown *" for any countdown line.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/service/service_engine.h"

namespace qvignition::service::timeline {

struct Step {
    double t;
    std::string input;
    std::vector<std::string> expected;
};

struct Timeline {
    std::string name;
    ServiceConfig config;
    std::vector<Step> steps;
    std::string keptAtStart = "";  // the state file's text, "" for none
};

// The steps of a timeline that begins as `first` does, then goes on with `then`.
std::vector<Step> Then(std::vector<Step> first, const std::vector<Step>& then);

// For a configuration that runs commands: their files are guarded from the
// countdown's beginning.
constexpr bool kGuardsCommands = true;

// The first poll at 0 sees the vehicle off, and the countdown starts.
Step CountdownStarts(bool guardsCommands = false);
// The first poll at 0 sees the vehicle off with a delay of 0: the action
// begins at once, and asks for `call` last ("call shutdown after 0").
Step DueAtOnce(const std::string& call, bool guardsCommands = false);

// The configuration with `delay`, the action (the action "command" runs
// "act.cmd") and its before-action commands (30 s each). No warning, no start
// grace and no shutdown grace: each is set where it is shown.
ServiceConfig Config(int delay, ServiceAction action = ServiceAction::Shutdown,
                     std::vector<std::string> beforeAction = {}, bool dryRun = false);

// One engine, restarted on what it kept, that the steps of a timeline drive.
class EngineRun {
  public:
    EngineRun(ServiceConfig config, const std::string& keptAtStart);

    // Carries out `input` at `t` and describes what the engine asked for.
    std::vector<std::string> Do(double t, const std::string& input);

    const ServiceEngine& engine() const { return *engine_; }
    // The state last kept, as the file would hold it.
    const std::string& kept() const { return kept_; }
    // What the last step asked for, as the engine gave it.
    const EngineSteps& steps() const { return steps_; }

    // For the steps' handlers: the engine, and the engine started again on the
    // state last kept, in a boot that began at `bootTime` (or the same boot).
    ServiceEngine& engine() { return *engine_; }
    void StartAgain(std::optional<TimePoint> bootTime);
    // Who is at the other end of control connection `connection`.
    ControlPeer PeerOf(uint64_t connection) const;
    void SetPeer(const ControlPeer& peer) { peers_[peer.connection] = peer; }

  private:
    ServiceConfig config_;
    TimePoint bootTime_;
    std::string kept_;
    EngineSteps steps_;
    std::optional<ServiceEngine> engine_;
    std::map<uint64_t, ControlPeer> peers_;
};

// "EVENT key=value ... | HELLO", as "pipe" describes a line and its hello.
std::string DescribePipe(const std::string& hello, const std::optional<std::string>& event,
                         TimePoint now);

// Whether `described` is what `expected` says, "*" standing for any run of characters.
bool Matches(const std::string& expected, const std::string& described);

// Replays every step, expecting what each asks for (a failure names the
// timeline, the step and what it asked for).
void Replay(const Timeline& timeline);

}  // namespace qvignition::service::timeline
