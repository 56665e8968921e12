// The hello, the first line to every event client: why the vehicle is unknown.
#include <gtest/gtest.h>

#include "tests/native/engine_timeline.h"

namespace qvignition::service::timeline {
namespace {

// The hello says why the vehicle is unknown, whatever the reason.
TEST(ServiceEngine, TheHelloSaysWhyTheVehicleIsUnknown) {
    ServiceConfig beyond = Config(300);
    // The board has three inputs, as the three characters of its poll show, so 7 lies beyond the
    // valid range of 0 to 2. The engine then stays disarmed and the vehicle unknown, although
    // every input reads off.
    beyond.inputs = std::vector<int32_t>{7};
    // Each character of a poll is one input, from 0 up. One input on is enough for the vehicle to
    // be on, so 0x1 is on despite the failed read, while 0x0 is unknown, as the unread input might
    // be on. Only 000 is off: the countdown of 300 s begun at 3 ends at 303, and its budget at
    // 2103.
    const Timeline timelines[] = {
        {"not read yet, the library not ready, inputs that cannot be read",
         Config(300),
         {{0,
           "hello",
           {"hello - unknown armed [idle] unknown_because=the inputs have not been read yet"}},
          {0,
           "unready qvignition.dll cannot be loaded",
           {"pipe - | - unknown armed [idle] unknown_because=qvignition.dll cannot be loaded"}},
          {0, "unready qvignition.dll cannot be loaded", {}},  // told once
          {0, "poll 0x1", {"log *", "pipe *", "log *", "pipe *", "log *", "pipe *", "keep *"}},
          {0, "hello", {"hello 0x1 on armed [idle]"}},  // an input on makes the vehicle on
          {1, "poll 0x0", {"log input 2: off", "pipe input index=2 state=off *"}},
          {1,
           "hello",
           {"hello 0x0 unknown armed [idle] unknown_because=input 1 cannot be read: a read that "
            "fails counts as unknown, and nothing acts"}},
          {2, "poll xx0", {"log input 0: unknown", "pipe input index=0 state=unknown *"}},
          {2,
           "hello",
           {"hello xx0 unknown armed [idle] unknown_because=inputs 0, 1 cannot be read: a read "
            "that fails counts as unknown, and nothing acts"}},
          {3,
           "poll 000",
           {"log *", "pipe *", "log *", "pipe *", "info 106 *", "pipe countdown *", "keep *"}},
          {3, "hello", {"hello 000 off armed [counting down] shutdown_at=303 budget_until=2103"}}}},
        {"a watched input beyond the board's",
         beyond,
         {{0,
           "poll 000",
           {"log *", "pipe *", "log *", "pipe *", "log *", "pipe *",
            "error 305 cannot watch input 7: the board has 3 inputs (0 to 2); no action is taken",
            "pipe - *", "keep *"}},
          {0,
           "hello",
           {"hello 000 unknown disarmed [idle] cannot_watch unknown_because=cannot watch input 7: "
            "the board has 3 inputs "
            "(0 to 2); no action is taken"}}}},
    };
    // The reason appears only while the vehicle is unknown, and a repeated unready with the same
    // reason sends nothing more.
    for (const Timeline& timeline : timelines) Replay(timeline);
}

}  // namespace
}  // namespace qvignition::service::timeline
